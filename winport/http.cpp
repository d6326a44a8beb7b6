/*
 * Offers WinINet-style calls on top of libcurl. A session only stores settings; opening an address
 * copies them into a transfer of its own, which runs until headers or data arrive. After that the
 * transfer moves on only inside InternetReadFile, through Drive, while the callbacks fill the
 * buffer that reads are served from. Handles are raw pointers, looked up in the set of their kind
 * before use, and must be closed with InternetCloseHandle.
 */
#include "winport/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "Basekit/handles.h"

namespace winport {
namespace {

// Guards g_limits alone.
std::mutex g_mutex;
HttpLimits g_limits;

struct Session {
  std::string agent;
  uint32_t accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  std::string bypass;
};

// One transfer with a multi handle to itself, so driving it never advances another. The unread
// bytes are those of `data` from `readPos` on.
struct UrlFile {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string data;  // received, not yet read
  size_t readPos = 0;
  bool headersDone = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  // libcurl does not copy this list, so it must live until the easy handle is gone.
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

// Handles handed out and not closed yet, by kind.
basekit::HandleSet<Session>& sessions() {
  static basekit::HandleSet<Session> s;
  return s;
}
basekit::HandleSet<UrlFile>& files() {
  static basekit::HandleSet<UrlFile> s;
  return s;
}

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnBody(char* ptr, size_t size, size_t n, void* user) {
  auto* f = static_cast<UrlFile*>(user);
  // Nothing may be thrown through libcurl: a failure to keep the data ends
  // the transfer as a write error instead.
  try {
    // Appending may throw when memory runs out; returning 0 for a non-empty block makes libcurl
    // stop with a write error.
    f->data.append(ptr, size * n);
  } catch (...) {
    return 0;
  }
  return size * n;
}

size_t OnHeader(char* ptr, size_t size, size_t n, void* user) {
  auto* f = static_cast<UrlFile*>(user);
  const size_t len = size * n;
  // The blank line that ends a header block; with redirects there are several.
  if (len <= 2 && (len == 0 || ptr[0] == '\r' || ptr[0] == '\n')) f->headersDone = true;
  // Any other count than the one received would abort the transfer.
  return len;
}

// Lets the transfer run until the wanted state; curl's own limits end it.
template <typename Pred>
void Drive(UrlFile* f, Pred enough) {
  // Asked before any network work, so a request the buffer can already satisfy returns at once,
  // and a finished transfer is not driven again.
  while (!f->done && !enough()) {
    int running = 0;
    if (curl_multi_perform(f->multi, &running) != CURLM_OK) {
      f->done = true;
      f->result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(f->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        f->done = true;
        f->result = msg->data.result;
      }
    }
    // Tested again before polling, so data that has just arrived is not held back by a wait of up
    // to 100 ms.
    if (f->done || enough()) break;
    // Nothing runs any more and no end was reported: without this the loop would go on polling.
    if (running == 0) {
      f->done = true;
      break;
    }
    curl_multi_poll(f->multi, nullptr, 0, 100, nullptr);
  }
}

void FreeFile(UrlFile* f) {
  // The order matters: the easy handle leaves the multi handle before either is destroyed, and the
  // header list goes last. The null tests let a half-built transfer be freed here too.
  if (f->multi && f->easy) curl_multi_remove_handle(f->multi, f->easy);
  if (f->easy) curl_easy_cleanup(f->easy);
  if (f->multi) curl_multi_cleanup(f->multi);
  curl_slist_free_all(f->headers);
  delete f;
}

}  // namespace

HttpLimits GetHttpLimits() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_limits;
}

HttpLimits SetHttpLimits(const HttpLimits& limits) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The former limits are handed back so a caller can restore them. Transfers already open keep
  // the limits they started with.
  HttpLimits old = g_limits;
  g_limits = limits;
  return old;
}

HINTERNET InternetOpenA(const char* agent, uint32_t accessType, const char* proxyName, const char* proxyBypass,
                        uint32_t /*flags*/) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY)
    return nullptr;
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxyName || !*proxyName)) return nullptr;
  EnsureCurl();
  auto* s = new Session;
  s->agent = agent ? agent : "";
  s->accessType = accessType;
  if (proxyName) s->proxy = proxyName;
  if (proxyBypass) s->bypass = proxyBypass;
  if (!sessions().add(s)) {
    delete s;
    return nullptr;
  }
  return s;
}

HINTERNET InternetOpenUrlA(HINTERNET internet, const char* url, const char* headers, uint32_t headersLength,
                           uint32_t /*flags*/, uintptr_t /*context*/) {
  if (!url) return nullptr;
  const auto* s = static_cast<const Session*>(internet);
  // The pointer is only compared with the known ones before anything is read through it, so a
  // closed handle or one for a file is refused.
  if (!sessions().has(s)) return nullptr;
  const HttpLimits limits = GetHttpLimits();

  auto* f = new UrlFile;
  f->easy = curl_easy_init();
  f->multi = curl_multi_init();
  if (!f->easy || !f->multi) {
    FreeFile(f);
    return nullptr;
  }
  CURL* e = f->easy;
  curl_easy_setopt(e, CURLOPT_URL, url);
  curl_easy_setopt(e, CURLOPT_USERAGENT, s->agent.c_str());
  // The schemes WinINet opens by address; redirects stay within them.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which does not mix with threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limits.totalMs);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl counts this in whole seconds, so milliseconds are rounded up: 1500 gives 2, 1000 gives
  // 1. The minimum of 1 matters because 0 would switch the stall check off.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, (limits.stallMs + 999) / 1000));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, f->error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, f);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, f);
  // Preconfigured: libcurl reads http_proxy, https_proxy and no_proxy itself.
  if (s->accessType == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  } else if (s->accessType == INTERNET_OPEN_TYPE_PROXY) {
    curl_easy_setopt(e, CURLOPT_PROXY, s->proxy.c_str());
    if (!s->bypass.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, s->bypass.c_str());
  }
  curl_slist*& extra = f->headers;
  if (headers && *headers) {
    // A length of 0 or 0xFFFFFFFF means the text ends at its NUL; otherwise exactly that many
    // characters are taken.
    std::string all =
        headersLength == 0xFFFFFFFFu || headersLength == 0 ? std::string(headers) : std::string(headers, headersLength);
    size_t start = 0;
    // One list entry per line, empty lines skipped. "A: 1\r\nB: 2" gives characters 0 to 3, goes
    // on at 6, takes the rest up to 10 and stops at 12.
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      if (end == std::string::npos) end = all.size();
      if (end > start) extra = curl_slist_append(extra, all.substr(start, end - start).c_str());
      start = end + 2;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, extra);
  }
  curl_multi_add_handle(f->multi, e);
  // Waiting for the first sign of an answer lets a failed connection show up here as a null
  // handle.
  Drive(f, [f] { return f->headersDone || !f->data.empty(); });
  // If data came before the failure, the handle is still given out: the bytes can be read first,
  // and the error follows.
  if (f->done && f->result != CURLE_OK && f->data.empty()) {
    FreeFile(f);
    return nullptr;
  }
  if (!files().add(f)) {
    FreeFile(f);
    return nullptr;
  }
  return f;
}

bool InternetReadFile(HINTERNET file, void* buffer, uint32_t toRead, uint32_t* read) {
  if (read) *read = 0;
  auto* f = static_cast<UrlFile*>(file);
  if (!files().has(f)) return false;
  // Waits for the full amount, so fewer bytes than asked for mean that the transfer has ended.
  Drive(f, [f, toRead] { return f->data.size() - f->readPos >= toRead; });
  const size_t available = f->data.size() - f->readPos;
  // With nothing left, a failed transfer gives false, while a completed one gives true with 0
  // bytes read, which marks the end.
  if (available == 0 && f->done && f->result != CURLE_OK) return false;
  const size_t n = std::min<size_t>(available, toRead);
  if (n > 0 && buffer) std::memcpy(buffer, f->data.data() + f->readPos, n);
  f->readPos += n;
  // Drops consumed bytes only when they outnumber the unread ones, so little is moved each time:
  // with 200000 held and 110000 read, 90000 move to the front.
  if (f->readPos > 65536 && f->readPos * 2 > f->data.size()) {
    f->data.erase(0, f->readPos);
    f->readPos = 0;
  }
  if (read) *read = static_cast<uint32_t>(n);
  return true;
}

bool InternetCloseHandle(HINTERNET handle) {
  // Taken out of the set before it is deleted, so closing the same handle twice finds nothing and
  // returns false. Files opened from a session stay usable, as libcurl keeps copies of its
  // strings.
  if (sessions().remove(static_cast<Session*>(handle))) {
    delete static_cast<Session*>(handle);
    return true;
  }
  if (files().remove(static_cast<UrlFile*>(handle))) {
    FreeFile(static_cast<UrlFile*>(handle));
    return true;
  }
  return false;
}

}  // namespace winport
