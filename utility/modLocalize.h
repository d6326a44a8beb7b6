// Text catalogue lookup, the open language pack and the language codes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The text of the current language; built-in English when no pack has it.
std::string mymyLoadString(int32_t id);

// The built-in English text, nullptr outside the catalogue.
const char* BuiltinCatalogueText(int32_t id);
constexpr int32_t kCatalogueSize = 84;

// Texts of the window's own: progress, the way out mid-run, the log viewer,
// a start without a display, the version gate's registry file.
enum : int32_t {
  kTextPromptOfTotal = 79,
  kTextRunStillWorking = 80,
  kTextLogNotOpened = 81,
  kTextNoDisplay = 82,
  kTextRegistryFileRead = 83,
};

// The program directory, "\", the executable name, "_", the code, ".dll".
std::string LanguagePackPath(const std::string& code);
// Releases the open pack, then opens the code's pack; false (no pack open) when
// the file is missing, damaged or holds no string table.
bool OpenLanguagePack(const std::string& code);
void CloseLanguagePack();
bool LanguagePackIsOpen();

// The user-interface language: 0 until the first InitalizeLanguages takes the
// user's default.
extern int32_t CurrentLanguageId;
// Codes of the packs beside the program, in directory order.
extern std::vector<std::string> LanguageCodes;
// Takes the user's default language when none is chosen, opens its pack (or
// its primary language's), lists the installed packs, then runs the hook
// below. A failing step is reported ("Error in InitalizeLanguages: ") and the
// next one still runs.
void InitalizeLanguages();
// What a language taken up changes beyond the texts (the windows' fonts, the
// toolkit's own texts); returns the previous.
std::function<void()> SetLanguageAppliedHook(std::function<void()> hook);

// Language codes and names.
int32_t LanguageCodeToId(const std::string& code);
std::string LanguageIdToCode(int32_t langId);
std::string LanguageIdToName(int32_t langId);
std::string LanguageCodeToName(const std::string& code);
// The code under which a file "<exe>_<code><suffix>" of this language lies in the
// program directory: the language's own code, else the first code of the table
// with the same primary language; the own code when neither is there.
std::string InstalledLanguageCode(int32_t langId, const std::string& suffix);
// The 44 codes in the order they are tried.
const std::vector<std::string>& LanguageCodeTable();
