// Windows language ids with their three-letter abbreviation and English name
// (what GetLocaleInfoA/LOCALE_SABBREVLANGNAME and VerLanguageNameA answer).
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace winport {

struct LocaleEntry {
  uint16_t id;
  const char* abbrev;  // "DEU"
  const char* name;    // "German (Germany)"
  const char* posix;   // "de_DE"; nullptr when no POSIX locale names it
};

// The language codes of the host's prompt sets, the language packs and the
// help pages, with their ids, in the order they are tried. ENX is a private id.
struct LanguageCodeRow {
  const char* code;
  int32_t id;
};
std::span<const LanguageCodeRow> LanguageCodeRows();

const LocaleEntry* FindLocale(int32_t langId);
// The entry whose abbreviation is the given code ("DEU"), matched exactly.
const LocaleEntry* FindLocaleByAbbrev(std::string_view abbrev);
// The abbreviated language name; nullopt when the id is unknown.
std::optional<std::string> LocaleAbbrevLangName(int32_t langId);
// The language's display name; empty when the id is unknown.
std::string VerLanguageName(int32_t langId);

// The id that a POSIX locale name ("de_DE.UTF-8", "fr", "C") stands for;
// 1033 for "C", "POSIX", empty and unknown names.
uint16_t LangIdFromPosixLocale(std::string_view localeName);
// The user's default language id from LC_ALL, LC_MESSAGES, LANG (first set wins).
uint16_t GetUserDefaultLangID();

// The locale that dates and times are shown in: LC_ALL, LC_TIME, LANG (first
// set wins), else "C".
std::string TimeLocaleName();
// A time as the locale shows a short date and a time, the date's year with
// four digits, as the platform's general date form; nullopt when the locale
// is not installed.
std::optional<std::string> LocaleDateTime(const std::string& localeName, const std::tm& when);

}  // namespace winport
