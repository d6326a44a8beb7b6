/*
 * Finds the program's texts by number, in the open language pack first and then in the English
 * catalogue built into the program. InitalizeLanguages drives the rest: it settles
 * CurrentLanguageId, turns it into a code that has a file beside the program, opens that pack,
 * refills LanguageCodes and finally runs the hook. The id, the code list, the pack and the hook
 * are shared state without a lock. Lookups work before any pack is open and then give English.
 */
#include "modLocalize.h"

#include <cctype>
#include <exception>
#include <memory>

#include "winport/app.h"
#include "winport/error.h"
#include "winport/fs.h"
#include "winport/locale.h"
#include "winport/msgbox.h"
#include "winport/pack_source.h"
#include "winport/pe_strings.h"

// The English catalogue's text source, carried in the program (generated at build time).
extern const unsigned char kBuiltinCatalogueSource[];
extern const size_t kBuiltinCatalogueSourceSize;

namespace {

// Null while no pack is open, which sends mymyLoadString straight to the built-in texts.
std::unique_ptr<winport::PeStringTable> g_pack;

// Parsed on the first call and kept until the program ends, so the pointers BuiltinCatalogueText
// hands out stay valid.
const std::map<uint16_t, std::string>& Builtin() {
  static const std::map<uint16_t, std::string> texts =
      winport::ParsePackSource(
          std::string_view(reinterpret_cast<const char*>(kBuiltinCatalogueSource), kBuiltinCatalogueSourceSize))
          .texts;
  return texts;
}

// Folds ASCII letters only; the bytes of other UTF-8 characters pass unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The language id of the telephone-device texts, which no locale table knows.
constexpr int32_t kTelephoneLanguageId = 33801;

// Being a local static, the hook exists as soon as it is asked for, so another file can set it
// while its own globals are still being initialised.
std::function<void()>& languageAppliedHook() {
  static std::function<void()> hook;
  return hook;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap round for a name shorter than the
  // suffix.
  return s.size() >= suffix.size() && StartsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

void ReportInitError(const std::exception& e) {
  const auto* vb = dynamic_cast<const winport::VbError*>(&e);
  winport::MsgBox("Error in InitalizeLanguages: " + (vb ? vb->Description() : std::string(e.what())));
}

}  // namespace

int32_t CurrentLanguageId = 0;
std::vector<std::string> LanguageCodes;

const char* BuiltinCatalogueText(int32_t id) {
  if (id < 0 || id >= kCatalogueSize) return nullptr;
  auto it = Builtin().find(static_cast<uint16_t>(id));
  return it == Builtin().end() ? nullptr : it->second.c_str();
}

std::string mymyLoadString(int32_t id) {
  if (g_pack && id >= 0 && id <= 0xFFFF) {
    char16_t buf[1200];
    int n = g_pack->LoadString(static_cast<uint32_t>(id), buf, 1200);
    // A count of zero falls through to the English text, so a pack may lack some ids.
    if (n > 0) return winport::Utf16ToUtf8(std::u16string_view(buf, static_cast<size_t>(n)));
  }
  if (const char* text = BuiltinCatalogueText(id)) return text;
  winport::MsgBox("error in mymyLoadString: Resource with identifier '" + std::to_string(id) + "' not found",
                  winport::vbOKOnly, winport::AppTitle());
  return std::string();
}

std::string LanguagePackPath(const std::string& code) {
  return winport::AppPath() + "\\" + winport::AppExeName() + "_" + code + ".dll";
}

bool OpenLanguagePack(const std::string& code) {
  CloseLanguagePack();
  std::string path = winport::MapPath(LanguagePackPath(code));
  if (!winport::FileExists(path)) {
    // File names are matched without regard to case, as on the platform the packs come from.
    std::string want = Lower(path.substr(path.rfind('/') + 1));
    try {
      // If the listing fails or nothing matches, path stays as it was and is still tried below.
      for (const auto& name : winport::ListFiles(winport::AppPath()))
        if (Lower(name) == want) path = winport::AppPath() + "/" + name;
    } catch (const std::exception&) {
    }
  }
  g_pack = winport::PeStringTable::LoadFile(path);
  return g_pack != nullptr;
}

void CloseLanguagePack() { g_pack.reset(); }
bool LanguagePackIsOpen() { return g_pack != nullptr; }

int32_t LanguageCodeToId(const std::string& code) {
  for (const auto& row : winport::LanguageCodeRows())
    if (code == row.code) return row.id;
  // An unknown code counts as US English; the comparison above is case-sensitive.
  return 1033;
}

std::string LanguageIdToCode(int32_t langId) {
  if (langId == kTelephoneLanguageId) return "ENX";
  auto abbrev = winport::LocaleAbbrevLangName(langId);
  if (!abbrev) return "ERR";
  // Blanks are trimmed after the cut to three characters, so "EN " becomes "EN" and an all-blank
  // abbreviation becomes empty.
  std::string s = abbrev->substr(0, 3);
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string LanguageIdToName(int32_t langId) {
  if (langId == kTelephoneLanguageId) return "English (TDD/TTY)";
  std::string name = winport::VerLanguageName(langId);
  return name.empty() ? std::string("(error)") : name;
}

std::string LanguageCodeToName(const std::string& code) { return LanguageIdToName(LanguageCodeToId(code)); }

std::string InstalledLanguageCode(int32_t langId, const std::string& suffix) {
  const std::string own = LanguageIdToCode(langId);
  std::vector<std::string> names;
  try {
    names = winport::ListFiles(winport::AppPath());
  } catch (const std::exception&) {
    return own;
  }
  const std::string prefix = Lower(winport::AppExeName() + "_");
  auto installed = [&](const std::string& code) {
    const std::string want = prefix + Lower(code + suffix);
    for (const auto& name : names)
      if (Lower(name) == want) return true;
    return false;
  };
  if (installed(own)) return own;
  // A country of a shipped language (es_MX, fr_CA, de_AT) reads that language's file.
  const int32_t primary = langId & 0x3FF;
  // The low ten bits hold the primary language: es_MX 0x080A and es_ES 0x040A both give 0x0A.
  // Table order decides when several files fit.
  for (const auto& row : winport::LanguageCodeRows())
    if ((row.id & 0x3FF) == primary && installed(row.code)) return row.code;
  return own;
}

const std::vector<std::string>& LanguageCodeTable() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> v;
    for (const auto& row : winport::LanguageCodeRows()) v.push_back(row.code);
    return v;
  }();
  return codes;
}

void InitalizeLanguages() {
  try {
    // A language already chosen is kept, which lets SwitchLanguage set the id before calling here.
    if (CurrentLanguageId == 0) CurrentLanguageId = winport::GetUserDefaultLangID();
  } catch (const std::exception& e) {
    ReportInitError(e);
  }
  try {
    OpenLanguagePack(InstalledLanguageCode(CurrentLanguageId, ".dll"));
  } catch (const std::exception& e) {
    ReportInitError(e);
  }
  try {
    LanguageCodes.clear();
    const std::string prefix = winport::AppExeName() + "_";
    for (const std::string& name : winport::ListFiles(winport::AppPath())) {
      if (StartsWithNoCase(name, prefix) && EndsWithNoCase(name, "DLL") && name.size() >= 7)
        LanguageCodes.push_back(name.substr(name.size() - 7, 3));
    }
  } catch (const std::exception& e) {
    ReportInitError(e);
  }
  // Runs last because the hook set by the windows asks whether a pack is open.
  if (languageAppliedHook()) languageAppliedHook()();
}

std::function<void()> SetLanguageAppliedHook(std::function<void()> hook) {
  auto previous = std::move(languageAppliedHook());
  languageAppliedHook() = std::move(hook);
  return previous;
}
