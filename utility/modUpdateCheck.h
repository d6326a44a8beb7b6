// The update check against the tool's home page, and the optional local
// script run at the end of start-up.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The page that names the tool's current version: "http://", the web host,
// "/App_Velmora.htm".
std::string UpdatePageAddress();
// Points the check elsewhere (tests, a local mirror); empty returns to the built-in address.
void SetUpdatePageAddress(const std::string& address);

void CheckForUpdatedVersion();
std::string GetPostedVersion(const std::string& address, bool secondMarker);
// The version a fetched page posts, padded; empty when it posts none.
std::string PostedVersionFromPage(const std::string& page, bool secondMarker);
// The page's body, read no further than its first MiB.
std::string GetUrlText(const std::string& address, int32_t accessType);
std::string PadVersionString(const std::string& version);
void RunTestScript();

// Opens an address with the desktop's default handler; true when it was handed
// over. The windowed program installs its toolkit's call; returns the previous.
using OpenDocumentFn = std::function<bool(const std::string& address)>;
OpenDocumentFn SetOpenDocumentHook(OpenDocumentFn hook);
