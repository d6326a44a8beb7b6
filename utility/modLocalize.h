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
constexpr int32_t kCatalogueSize = 84;  // ids 0 to kTextRegistryFileRead

// The catalogue's texts by name (Velmora_ENU.txt holds each id with its text).
// The ones only the run and the restore show (1, 3, 12, 16, 20, 48 to 53, 56,
// 63 to 78) are named beside them, in RunCore.h.
enum : int32_t {
  kTextBuild = 0,
  kTextAbout = 2,
  kTextBackupOriginalPromptsTitle = 4,
  kTextBrowse = 5,
  kTextChangeLanguage = 6,
  kTextCompanyName = 7,
  kTextCopyingPrompts = 8,
  kTextCopyright = 9,
  kTextBackupError = 10,
  kTextFormLoadError = 11,
  kTextLoadProcedureError = 13,
  kTextExit = 14,
  kTextFile = 15,
  kTextHelp = 17,
  kTextNewWavFormat = 18,
  kTextNoBackupTarget = 19,
  kTextNoPromptFiles = 21,
  kTextOK = 22,
  kTextOverwriteExistingFiles = 23,
  kTextProgress = 24,
  kTextRestoreBackedUpPrompts = 25,
  kTextCompanyCity = 26,
  kTextSaveOriginalsTo = 27,
  kTextSelectAll = 28,
  kTextSelectLanguage = 29,
  kTextSelectPrompts = 30,
  kTextSetSpeedAdjustment = 31,
  kTextSqlSyncFailed = 32,
  kTextSqlSyncing = 33,
  kTextBackupHoldsPrompts = 34,
  kTextRemoteSession = 35,
  kTextVersionTooOld = 36,
  kTextCompanyCountry = 37,
  kTextUnselectAll = 38,
  kTextTrademarks = 39,
  kTextVersion = 40,
  kTextNoLanguagesLoaded = 41,
  kTextFileName = 42,
  kTextDirectorySyncFailed = 43,
  kTextHomePageUnreachable = 44,
  kTextUpToDate = 45,
  kTextUpdateAvailable = 46,
  kTextG729Selected = 47,
  kTextNoActiveLanguages = 54,
  kTextServerOnline = 55,
  kTextSelectPromptSet = 57,
  kTextTitle = 58,
  kTextSelect = 59,
  kTextCheckForUpdate = 60,
  kTextBackupOriginalPrompts = 61,
  kTextAdjustPromptSpeed = 62,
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
