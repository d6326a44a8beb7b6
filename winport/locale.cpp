/*
 * Maps Windows language ids to abbreviations and display names, turns POSIX locale names into
 * those ids, and formats dates in a named locale. Lookups scan constant tables from the top and
 * return the first match, so nothing has to be set up first. GetUserDefaultLangID picks one
 * environment variable and hands it to LangIdFromPosixLocale, which tries language and country,
 * then the language alone, then 1033. TimeLocaleName returns the raw name in the form
 * LocaleDateTime takes, and that one asks the system's installed locales, not these tables.
 */
#include "winport/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace winport {
namespace {

// Ids, the platform's abbreviations and English display names; the POSIX
// locale that names the same language and country, where there is one.
constexpr LocaleEntry kLocales[] = {
    {1025, "ARA", "Arabic (Saudi Arabia)", "ar_SA"},
    {1026, "BGR", "Bulgarian (Bulgaria)", "bg_BG"},
    {1027, "CAT", "Catalan (Catalan)", "ca_ES"},
    {1028, "CHT", "Chinese (Traditional, Taiwan)", "zh_TW"},
    {1029, "CSY", "Czech (Czech Republic)", "cs_CZ"},
    {1030, "DAN", "Danish (Denmark)", "da_DK"},
    {1031, "DEU", "German (Germany)", "de_DE"},
    {1032, "ELL", "Greek (Greece)", "el_GR"},
    {1033, "ENU", "English (United States)", "en_US"},
    {1034, "ESP", "Spanish (Spain, Traditional Sort)", nullptr},
    {1035, "FIN", "Finnish (Finland)", "fi_FI"},
    {1036, "FRA", "French (France)", "fr_FR"},
    {1037, "HEB", "Hebrew (Israel)", "he_IL"},
    {1038, "HUN", "Hungarian (Hungary)", "hu_HU"},
    {1039, "ISL", "Icelandic (Iceland)", "is_IS"},
    {1040, "ITA", "Italian (Italy)", "it_IT"},
    {1041, "JPN", "Japanese (Japan)", "ja_JP"},
    {1042, "KOR", "Korean (Korea)", "ko_KR"},
    {1043, "NLD", "Dutch (Netherlands)", "nl_NL"},
    {1044, "NOR", "Norwegian, Bokm\xC3\xA5l (Norway)", "nb_NO"},
    {1045, "PLK", "Polish (Poland)", "pl_PL"},
    {1046, "PTB", "Portuguese (Brazil)", "pt_BR"},
    {1048, "ROM", "Romanian (Romania)", "ro_RO"},
    {1049, "RUS", "Russian (Russia)", "ru_RU"},
    {1050, "HRV", "Croatian (Croatia)", "hr_HR"},
    {1051, "SKY", "Slovak (Slovakia)", "sk_SK"},
    {1053, "SVE", "Swedish (Sweden)", "sv_SE"},
    {1054, "THA", "Thai (Thailand)", "th_TH"},
    {1055, "TRK", "Turkish (Turkey)", "tr_TR"},
    {1057, "IND", "Indonesian (Indonesia)", "id_ID"},
    {1058, "UKR", "Ukrainian (Ukraine)", "uk_UA"},
    {1060, "SLV", "Slovenian (Slovenia)", "sl_SI"},
    {1061, "ETI", "Estonian (Estonia)", "et_EE"},
    {1062, "LVI", "Latvian (Latvia)", "lv_LV"},
    {1063, "LTH", "Lithuanian (Lithuania)", "lt_LT"},
    {1066, "VIT", "Vietnamese (Vietnam)", "vi_VN"},
    {1081, "HIN", "Hindi (India)", "hi_IN"},
    {2052, "CHS", "Chinese (Simplified, PRC)", "zh_CN"},
    {2055, "DES", "German (Switzerland)", "de_CH"},
    {2057, "ENG", "English (United Kingdom)", "en_GB"},
    {2058, "ESM", "Spanish (Mexico)", "es_MX"},
    {2060, "FRB", "French (Belgium)", "fr_BE"},
    {2064, "ITS", "Italian (Switzerland)", "it_CH"},
    {2067, "NLB", "Dutch (Belgium)", "nl_BE"},
    {2068, "NON", "Norwegian, Nynorsk (Norway)", "nn_NO"},
    {2070, "PTG", "Portuguese (Portugal)", "pt_PT"},
    {2077, "SVF", "Swedish (Finland)", "sv_FI"},
    {3076, "ZHH", "Chinese (Traditional, Hong Kong S.A.R.)", "zh_HK"},
    {3079, "DEA", "German (Austria)", "de_AT"},
    {3081, "ENA", "English (Australia)", "en_AU"},
    {3082, "ESN", "Spanish (Spain, International Sort)", "es_ES"},
    {3084, "FRC", "French (Canada)", "fr_CA"},
    {4100, "ZHI", "Chinese (Simplified, Singapore)", "zh_SG"},
    {4103, "DEL", "German (Luxembourg)", "de_LU"},
    {4105, "ENC", "English (Canada)", "en_CA"},
    {4106, "ESG", "Spanish (Guatemala)", "es_GT"},
    {4108, "FRS", "French (Switzerland)", "fr_CH"},
    {5127, "DEC", "German (Liechtenstein)", "de_LI"},
    {5129, "ENZ", "English (New Zealand)", "en_NZ"},
    {5130, "ESC", "Spanish (Costa Rica)", "es_CR"},
    {5132, "FRL", "French (Luxembourg)", "fr_LU"},
    {6153, "ENI", "English (Ireland)", "en_IE"},
    {6154, "ESA", "Spanish (Panama)", "es_PA"},
    {7177, "ENS", "English (South Africa)", "en_ZA"},
    {7178, "ESD", "Spanish (Dominican Republic)", "es_DO"},
    {8202, "ESV", "Spanish (Venezuela)", "es_VE"},
    {9226, "ESO", "Spanish (Colombia)", "es_CO"},
    {10250, "ESR", "Spanish (Peru)", "es_PE"},
    {11274, "ESS", "Spanish (Argentina)", "es_AR"},
    {12298, "ESF", "Spanish (Ecuador)", "es_EC"},
    {13322, "ESL", "Spanish (Chile)", "es_CL"},
    {14346, "ESY", "Spanish (Uruguay)", "es_UY"},
    {15370, "ESZ", "Spanish (Paraguay)", "es_PY"},
    {16393, "ENN", "English (India)", "en_IN"},
    {16394, "ESB", "Spanish (Bolivia)", "es_BO"},
    {17418, "ESE", "Spanish (El Salvador)", "es_SV"},
    {18442, "ESH", "Spanish (Honduras)", "es_HN"},
    {19466, "ESI", "Spanish (Nicaragua)", "es_NI"},
    {20490, "ESU", "Spanish (Puerto Rico)", "es_PR"},
    {21514, "EST", "Spanish (United States)", "es_US"},
};

// A language without a known country takes its main country's id.
struct LanguageDefault {
  // Must be lower case: it is compared after the name's language part has been folded.
  const char* lang;
  uint16_t id;
};
// Reached only when no full name matched, so "de_BE" ends here as "de" and gives 1031. Spanish
// takes 3082, the id that "es_ES" has above, and both "nb" and "no" lead to 1044.
constexpr LanguageDefault kLanguageDefaults[] = {
    {"ar", 1025}, {"bg", 1026}, {"ca", 1027}, {"zh", 2052}, {"cs", 1029}, {"da", 1030}, {"de", 1031}, {"el", 1032},
    {"en", 1033}, {"es", 3082}, {"fi", 1035}, {"fr", 1036}, {"he", 1037}, {"hu", 1038}, {"is", 1039}, {"it", 1040},
    {"ja", 1041}, {"ko", 1042}, {"nl", 1043}, {"nb", 1044}, {"no", 1044}, {"nn", 2068}, {"pl", 1045}, {"pt", 1046},
    {"ro", 1048}, {"ru", 1049}, {"hr", 1050}, {"sk", 1051}, {"sv", 1053}, {"th", 1054}, {"tr", 1055}, {"id", 1057},
    {"uk", 1058}, {"sl", 1060}, {"et", 1061}, {"lv", 1062}, {"lt", 1063}, {"vi", 1066}, {"hi", 1081},
};

// Not a subset of kLocales: ENX (33801) has no entry there, and 3076 is ZHT here but ZHH there. A
// code from this table can therefore fail in FindLocaleByAbbrev, and its id in FindLocale.
constexpr LanguageCodeRow kCodes[] = {
    {"ENX", 33801}, {"ENU", 1033},  {"ENG", 2057},  {"ENA", 3081},  {"ENC", 4105},  {"ENZ", 5129}, {"ENI", 6153},
    {"DEU", 1031},  {"DES", 2055},  {"DEA", 3079},  {"DEL", 4103},  {"DEC", 5127},  {"ESP", 1034}, {"ESM", 2058},
    {"ESN", 3082},  {"ESG", 4106},  {"ESC", 5130},  {"ESA", 6154},  {"ESD", 7178},  {"ESV", 8202}, {"ESO", 9226},
    {"ESR", 10250}, {"ESS", 11274}, {"ESH", 18442}, {"ESI", 19466}, {"ESU", 20490}, {"FRA", 1036}, {"FRB", 2060},
    {"FRC", 3084},  {"FRS", 4108},  {"FRL", 5132},  {"ITA", 1040},  {"ITS", 2064},  {"JPN", 1041}, {"NLD", 1043},
    {"NLB", 2067},  {"NOR", 1044},  {"NON", 2068},  {"PTB", 1046},  {"PTG", 2070},  {"CHT", 1028}, {"ZHT", 3076},
    {"CHS", 2052},  {"ZHI", 4100},
};

}  // namespace

// The span views a constant array, so it stays valid for the whole run.
std::span<const LanguageCodeRow> LanguageCodeRows() { return kCodes; }

// The result points into the constant table and must not be freed. The id is compared as a full
// 32-bit value, so a negative one or one above 65535 matches nothing instead of being cut to 16
// bits.
const LocaleEntry* FindLocale(int32_t langId) {
  for (const auto& e : kLocales)
    if (e.id == langId) return &e;
  return nullptr;
}

const LocaleEntry* FindLocaleByAbbrev(std::string_view abbrev) {
  for (const auto& e : kLocales)
    if (abbrev == e.abbrev) return &e;
  return nullptr;
}

std::optional<std::string> LocaleAbbrevLangName(int32_t langId) {
  const LocaleEntry* e = FindLocale(langId);
  if (!e) return std::nullopt;
  return std::string(e->abbrev);
}

// Unlike LocaleAbbrevLangName, an unknown id gives an empty string here, not nullopt.
std::string VerLanguageName(int32_t langId) {
  const LocaleEntry* e = FindLocale(langId);
  return e ? std::string(e->name) : std::string();
}

uint16_t LangIdFromPosixLocale(std::string_view name) {
  // Drops the codeset and modifier: "de_DE.UTF-8" and "de_DE@euro" both become "de_DE". This comes
  // before the test for "C", so "C.UTF-8" also gives 1033.
  size_t cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return 1033;
  std::string n(name);
  // Language in lower case, country in upper case, as locale names are written.
  size_t us = n.find_first_of("_-");
  // Folds ASCII letters by hand, so the result does not depend on the process's own locale. The
  // first separator becomes "_": "EN-gb" turns into "en_GB" and gives 2057. Later separators stay,
  // so "zh-hant-tw" becomes "zh_HANT-TW", matches no full name and falls back to "zh", 2052.
  for (size_t i = 0; i < n.size(); ++i) {
    char& c = n[i];
    if (us == std::string::npos || i < us)
      c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    else if (i > us)
      c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    else
      c = '_';
  }
  if (n == "no_NO") n = "nb_NO";
  // Entries with a null posix name are skipped, so 1034 is never returned from here.
  for (const auto& e : kLocales)
    if (e.posix && n == e.posix) return e.id;
  // Without a separator us is npos and substr takes the whole name, so a bare "fr" is looked up as
  // it is.
  std::string lang = n.substr(0, us);
  for (const auto& d : kLanguageDefaults)
    if (lang == d.lang) return d.id;
  return 1033;
}

uint16_t GetUserDefaultLangID() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable set to an empty string counts as unset. The first non-empty one decides even if
    // its name is unknown: LC_ALL=xx with LANG=de_DE gives 1033, not 1031.
    if (v && *v) return LangIdFromPosixLocale(v);
  }
  return 1033;
}

std::string TimeLocaleName() {
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(var);
    // Returned with its codeset, since the system may know the locale only by its full name, such
    // as "de_DE.UTF-8".
    if (v && *v) return v;
  }
  return "C";
}

std::optional<std::string> LocaleDateTime(const std::string& localeName, const std::tm& when) {
  // Makes a separate locale object for the time category, so the process's global locale stays
  // untouched.
  locale_t loc = ::newlocale(LC_TIME_MASK, localeName.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return std::nullopt;
  // Copied into a string because the returned text belongs to the locale object and the loop below
  // edits it.
  std::string dateFormat = ::nl_langinfo_l(D_FMT, loc);
  // Widens two-digit years: "%m/%d/%y" becomes "%m/%d/%Y", so 9 March 2024 shows as 03/09/2024.
  // The search resumes behind each replaced pair.
  for (size_t p = dateFormat.find("%y"); p != std::string::npos; p = dateFormat.find("%y", p + 2))
    dateFormat[p + 1] = 'Y';
  char date[128] = {0}, time[128] = {0};
  ::strftime_l(date, sizeof date, dateFormat.c_str(), &when, loc);
  ::strftime_l(time, sizeof time, "%X", &when, loc);
  ::freelocale(loc);
  return std::string(date) + " " + time;
}

}  // namespace winport
