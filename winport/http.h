// The few WinINet calls the update check makes, on libcurl. Handles are
// opaque; a null handle means the call failed.
#pragma once
#include <cstdint>
#include <string>

namespace winport {

using HINTERNET = void*;

// Access types of InternetOpenA.
constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the environment's proxy settings
constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;     // no proxy at all
constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;      // the proxy named in the call

// WinINet waits 60 s for a connection and 30 s for each receive; a fetch here
// also ends once it has run for 120 s in total, so the window never hangs for good.
struct HttpLimits {
  long connectMs = 60000;
  long stallMs = 30000;  // no byte received for this long ends the transfer
  long totalMs = 120000;
};
HttpLimits GetHttpLimits();
// Tests shorten the limits; returns the previous ones.
HttpLimits SetHttpLimits(const HttpLimits& limits);

HINTERNET InternetOpenA(const char* agent, uint32_t accessType, const char* proxyName, const char* proxyBypass,
                        uint32_t flags);
// Returns once the response has begun (an HTTP error page is still a page, as
// with WinINet); null when no connection or no answer came within the limits.
HINTERNET InternetOpenUrlA(HINTERNET internet, const char* url, const char* headers, uint32_t headersLength,
                           uint32_t flags, uintptr_t context);
// Reads up to toRead bytes of the body; *read is 0 at its end. False when the
// transfer failed before the requested bytes or the end arrived.
bool InternetReadFile(HINTERNET file, void* buffer, uint32_t toRead, uint32_t* read);
bool InternetCloseHandle(HINTERNET handle);

}  // namespace winport
