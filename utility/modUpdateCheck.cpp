#include "modUpdateCheck.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "VantrelVersion.h"
#include "modLocalize.h"
#include "winport/error.h"
#include "winport/http.h"
#include "winport/msgbox.h"
#include "winport/process.h"

namespace {

std::string g_address;  // empty: the built-in address

// The version marker sits near the top of the page; reading stops here, so an
// endless or huge answer cannot take the program's memory.
constexpr size_t kMaxPageBytes = 1u << 20;

OpenDocumentFn& OpenHook() {
  static OpenDocumentFn hook;
  return hook;
}

// Without a window toolkit the desktop's opener takes the address, started
// directly (no shell), so the address stays one argument.
bool OpenWithDesktop(const std::string& address) {
  try {
    if (OpenHook()) return OpenHook()(address);
    std::string quoted = "\"";
    for (char c : address) {
      if (c == '"') return false;  // cannot be passed as one argument
      quoted += c;
    }
    quoted += '"';
    winport::ReapWhenEnded(winport::Shell("xdg-open " + quoted, winport::vbNormalFocus));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// 1-based position of needle in hay at or after start, ignoring case; 0 when absent.
size_t InStrNoCase(size_t start, const std::string& hay, const std::string& needle) {
  if (start < 1) start = 1;
  if (needle.empty() || hay.size() < needle.size()) return 0;
  for (size_t i = start - 1; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && Lower(hay[i + k]) == Lower(needle[k])) ++k;
    if (k == needle.size()) return i + 1;
  }
  return 0;
}

// Positions are 16-bit: one that does not fit fails its step, which is skipped.
bool FitsPosition(size_t p) { return p <= 32767; }

std::string FormatComponent(const std::string& part) {
  if (part.empty()) return part;
  for (char c : part)
    if (!std::isdigit(static_cast<unsigned char>(c))) return part;
  size_t first = part.find_first_not_of('0');
  std::string digits = first == std::string::npos ? "0" : part.substr(first);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

}  // namespace

std::string UpdatePageAddress() {
  if (!g_address.empty()) return g_address;
  return "http://" + AppWebHost() + "/App_Velmora.htm";
}

void SetUpdatePageAddress(const std::string& address) { g_address = address; }

OpenDocumentFn SetOpenDocumentHook(OpenDocumentFn hook) {
  OpenDocumentFn old = std::move(OpenHook());
  OpenHook() = std::move(hook);
  return old;
}

std::string PadVersionString(const std::string& version) {
  if (version.size() < 4) return std::string();
  try {
    if (version.find('.') == std::string::npos) throw winport::VbError(5, "Invalid procedure call or argument");
    std::string out;
    size_t start = 0;
    while (true) {
      size_t dot = version.find('.', start);
      out += FormatComponent(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      out += '.';
      start = dot + 1;
    }
    return out;
  } catch (const winport::VbError& e) {
    winport::MsgBox("(error):" + std::to_string(e.Number()) + " (" + e.Description() +
                    ") in procedure PadVersionString of Module modUpdateCheck");
    return std::string();
  }
}

std::string GetUrlText(const std::string& address, int32_t accessType) {
  using namespace winport;
  std::string result;
  HINTERNET internet = InternetOpenA("HTTP Generic", static_cast<uint32_t>(accessType), nullptr, nullptr, 0);
  HINTERNET url = nullptr;
  if (internet) url = InternetOpenUrlA(internet, address.c_str(), nullptr, 0, 0, 0);
  if (url) {
    char buffer[1000];
    while (result.size() < kMaxPageBytes) {
      uint32_t got = 0;
      const auto want = static_cast<uint32_t>(std::min(sizeof buffer, kMaxPageBytes - result.size()));
      if (!InternetReadFile(url, buffer, want, &got)) got = 0;
      std::string chunk(buffer, got);
      result += chunk;
      // A read of nothing, or of blanks only, ends the page.
      if (chunk.find_first_not_of(' ') == std::string::npos) break;
    }
  }
  if (url) InternetCloseHandle(url);
  if (internet) InternetCloseHandle(internet);
  return result;
}

std::string GetPostedVersion(const std::string& address, bool secondMarker) {
  return PostedVersionFromPage(GetUrlText(address, 0), secondMarker);
}

std::string PostedVersionFromPage(const std::string& page, bool secondMarker) {
  if (page.size() < 10) return std::string();
  size_t p = 0;
  if (size_t q = InStrNoCase(1, page, ">version<"); FitsPosition(q)) p = q;
  if (secondMarker) {
    if (size_t q = InStrNoCase(p + 1, page, ">version<"); FitsPosition(q)) p = q;
  }
  if (p != 0) {
    if (size_t q = InStrNoCase(p, page, "Helvetica"); FitsPosition(q)) p = q;
  }
  std::string found;
  for (size_t i = p + 11; i >= 1 && i <= page.size(); ++i) {
    const char c = page[i - 1];
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') break;
    found += c;
  }
  return PadVersionString(found);
}

void CheckForUpdatedVersion() {
  // A menu handler: whatever fails here (memory included) ends the check, never the program.
  bool answered = false;
  try {
    const std::string posted = GetPostedVersion(UpdatePageAddress(), false);
    const std::string own = PadVersionString(AppVersionText());
    if (posted.empty()) {
      answered = true;
      winport::MsgBox(mymyLoadString(kTextHomePageUnreachable), winport::vbOKOnly);
    } else if (own < posted) {
      answered = true;
      if (winport::MsgBox(mymyLoadString(kTextUpdateAvailable), winport::vbOKCancel, "Updated version is available") ==
          winport::vbOK)
        OpenWithDesktop(UpdatePageAddress());
    } else {
      answered = true;
      winport::MsgBox(mymyLoadString(kTextUpToDate), winport::vbOKOnly);
    }
  } catch (...) {
    // Before an answer the check found no version, as with an unreadable page.
    if (!answered) {
      try {
        winport::MsgBox(mymyLoadString(kTextHomePageUnreachable), winport::vbOKOnly);
      } catch (...) {
      }
    }
  }
}

void RunTestScript() {
  try {
    winport::ReapWhenEnded(
        winport::Shell("test.bat " + AppVersionText() + " " + UpdatePageAddress(), winport::vbMinimizedFocus));
  } catch (...) {
    // The script is optional: a missing one is no failure.
  }
}
