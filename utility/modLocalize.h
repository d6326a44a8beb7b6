// Text catalogue lookup, the open language pack and the language codes.
#pragma once
#include <cstdint>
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
