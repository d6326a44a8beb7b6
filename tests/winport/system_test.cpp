// Settings store, file system, locale table, message boxes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/error.h"
#include "winport/events.h"
#include "winport/fs.h"
#include "winport/locale.h"
#include "winport/msgbox.h"
#include "winport/settings.h"

using namespace winport;
using namespace testsupport;

// Each save goes to an ini file in a fresh configuration folder, and reads with other spellings of
// section and key must find the same entry.
TEST(Settings, KeysAndSectionsIgnoreCaseAndOtherValuesStay) {
  TempDir home;
  ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
  EXPECT_EQ(SettingsFilePath("Velmora"), home / "Velmora/Velmora.ini");
  EXPECT_EQ(GetSetting("Velmora", "Settings", "FormTop", "1200"), "1200");
  SaveSetting("Velmora", "Settings", "BackupPath", "E:\\Backup\\");
  SaveSetting("Velmora", "Settings", "FormTop", "2400");
  SaveSetting("Velmora", "Other", "FormTop", "9");
  SaveSetting("Velmora", "settings", "FORMTOP", "3600");  // replaces, not adds
  EXPECT_EQ(GetSetting("Velmora", "Settings", "Formtop"), "3600");
  EXPECT_EQ(GetSetting("Velmora", "SETTINGS", "backuppath"), "E:\\Backup\\");
  // The same key in another section is a separate value, untouched by the three saves to
  // "Settings".
  EXPECT_EQ(GetSetting("Velmora", "Other", "FormTop"), "9");
  EXPECT_EQ(GetSetting("Velmora", "Settings", "FormLeft", "d"), "d");
  // Blanks at both ends belong to the value and must survive the trip through the file.
  SaveSetting("Velmora", "Settings", "BackupPath", " E:\\with blanks\\ ");
  EXPECT_EQ(GetSetting("Velmora", "Settings", "BackupPath"), " E:\\with blanks\\ ");
  // A stored empty value is not a missing one: the read gives "" and not the default "d".
  SaveSetting("Velmora", "Settings", "BackupPath", "");
  EXPECT_EQ(GetSetting("Velmora", "Settings", "BackupPath", "d"), "");
  std::string ini = ReadFile(SettingsFilePath("Velmora"));
  // Reading back 3600 would also work with two lines in the file; this shows that the old line is
  // really gone.
  EXPECT_EQ(ini.find("FormTop=2400"), std::string::npos);
}

// Without XDG_CONFIG_HOME the store lies in .config under HOME. The exact bytes are compared, so a
// change of the file's layout shows here.
TEST(Settings, HomeIsTheFallbackAndUnwritableStoreRaises) {
  TempDir home;
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv h("HOME", home.path().c_str());
  SaveSetting("App", "S", "K", "v");
  EXPECT_EQ(ReadFile(home / ".config/App/App.ini"), "[S]\nK=v\n");
  // A plain file where a folder is needed stops root too, which taking away write permission would
  // not.
  WriteFile(home / "blocker", "");
  ScopedEnv xdg2("XDG_CONFIG_HOME", (home / "blocker").c_str());
  EXPECT_THROW(SaveSetting("App", "S", "K", "v"), VbError);
}

TEST(FileSystem, BackslashPathsReachTheFiles) {
  TempDir d;
  // Only the separators change; the drive letter stays in the path.
  EXPECT_EQ(MapPath("C:\\a\\b.txt"), "C:/a/b.txt");
  std::string win = d.path() + "\\logs";
  EXPECT_FALSE(FolderExists(win));
  CreateFolder(win);
  EXPECT_TRUE(FolderExists(win));
  EXPECT_FALSE(FileExists(win));
  // Written with a forward slash and listed through the backslash path, so both spellings must
  // reach the same folder.
  WriteFile(d / "logs/a.wav", "A");
  CreateFolder(win + "\\sub");
  EXPECT_EQ(ListFiles(win), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(ListSubFolders(win), std::vector<std::string>{"sub"});
  EXPECT_TRUE(FileExists(win + "\\a.wav"));
  // The parent "missing" does not exist, and CreateFolder makes one level only.
  EXPECT_THROW(CreateFolder(d.path() + "\\missing\\deeper"), VbError);
  EXPECT_THROW(ListFiles(d.path() + "\\missing"), VbError);
}

TEST(FileSystem, CopyAndDeleteOverrideReadOnly) {
  TempDir d;
  WriteFile(d / "src", "new");
  WriteFile(d / "dst", "old content");
  ::chmod((d / "dst").c_str(), 0444);
  // The target is read-only at this point, and so it is again before the delete below.
  CopyFileOverwrite(d / "src", d / "dst");
  EXPECT_EQ(ReadFile(d / "dst"), "new");
  ::chmod((d / "dst").c_str(), 0444);
  DeleteFileForce(d / "dst");
  EXPECT_FALSE(FileExists(d / "dst"));
  try {
    CopyFileOverwrite(d / "nothing", d / "dst");
    FAIL();
  } catch (const VbError& e) {
    // 53 is Visual Basic's "File not found".
    EXPECT_EQ(e.Number(), 53);
  }
  EXPECT_THROW(DeleteFileForce(d / "nothing"), VbError);
  SetDateLastModified(d / "src", 1103738493);
  EXPECT_EQ(DateLastModified(d / "src"), 1103738493);
}

// Checks the mapping from POSIX locale names to Windows ids. The low ten bits of an id are the
// language and the rest the region: 1031 is 1 * 1024 + 7, 3079 is 3 * 1024 + 7, both German.
TEST(Locale, PosixNamesGiveWindowsIds) {
  struct Case {
    const char* posix;
    uint16_t id;
  };
  // An unknown region falls back to the language's main id (de_XX gives 1031), an unknown language
  // or an empty name to 1033. Encoding and modifier after the dot are ignored.
  const Case cases[] = {
      {"de_DE.UTF-8", 1031},
      {"de_AT", 3079},
      {"de", 1031},
      {"de_XX", 1031},
      {"en_GB.UTF-8@euro", 2057},
      {"en_US.UTF-8", 1033},
      {"C", 1033},
      {"POSIX", 1033},
      {"C.UTF-8", 1033},
      {"", 1033},
      {"xx_YY", 1033},
      {"es_ES", 3082},
      {"es_MX", 2058},
      {"pt_BR", 1046},
      {"pt_PT", 2070},
      {"zh_TW", 1028},
      {"zh_CN.GB2312", 2052},
      {"ko_KR", 1042},
      {"ja_JP", 1041},
      {"no_NO", 1044},
      {"nn_NO", 2068},
      {"fr_CA", 3084},
      {"it_CH", 2064},
      {"nl_BE", 2067},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posix);
    EXPECT_EQ(LangIdFromPosixLocale(c.posix), c.id);
  }
}

// The variables are set from the weakest to the strongest while the earlier ones stay, so each
// step shows that LC_MESSAGES beats LANG and LC_ALL beats both.
TEST(Locale, DefaultFollowsTheFirstSetVariable) {
  ScopedEnv all("LC_ALL", nullptr), msg("LC_MESSAGES", nullptr), lang("LANG", nullptr);
  EXPECT_EQ(GetUserDefaultLangID(), 1033);
  lang.Set("fr_FR.UTF-8");
  EXPECT_EQ(GetUserDefaultLangID(), 1036);
  msg.Set("de_DE.UTF-8");
  EXPECT_EQ(GetUserDefaultLangID(), 1031);
  all.Set("ja_JP.UTF-8");
  EXPECT_EQ(GetUserDefaultLangID(), 1041);
}

TEST(Locale, AbbreviationsAndNames) {
  EXPECT_EQ(LocaleAbbrevLangName(1031).value_or(""), "DEU");
  EXPECT_EQ(VerLanguageName(1031), "German (Germany)");
  EXPECT_EQ(LocaleAbbrevLangName(1042).value_or(""), "KOR");
  // An unknown id gives no abbreviation at all, but an empty string as its name.
  EXPECT_FALSE(LocaleAbbrevLangName(12345).has_value());
  EXPECT_EQ(VerLanguageName(12345), "");
}

TEST(MessageBox, AnswererSeesTitleAndDefaultAnswersFirstButton) {
  struct Box {
    std::string text, title;
    int32_t buttons;
  };
  std::vector<Box> boxes;
  {
    // Active for this block only; the boxes at the end of the test run without it.
    const ScopeExit answerer =
        ScopedReplace(SetMsgBoxAnswerer, [&](const std::string& t, int32_t b, const std::string& title) {
          boxes.push_back({t, title, b});
          return vbNo;
        });
    EXPECT_EQ(MsgBox("q", vbYesNo | vbQuestion), vbNo);
    // The answer is passed on as it is: No comes back even from a box that has only an OK button.
    EXPECT_EQ(MsgBox("i", vbOKOnly, "Own"), vbNo);
  }
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Velmora");
  EXPECT_EQ(boxes[0].buttons, vbYesNo | vbQuestion);
  EXPECT_EQ(boxes[1].title, "Own");
  struct Case {
    int32_t buttons, answer;
  };
  // With no answerer the first button of each set is the answer, so a run without a screen does
  // not wait.
  for (Case c : {Case{vbOKOnly, vbOK}, Case{vbOKCancel, vbOK}, Case{vbYesNo | vbExclamation, vbYes},
                 Case{vbYesNoCancel, vbYes}, Case{vbRetryCancel, vbRetry}, Case{vbAbortRetryIgnore, vbAbort}})
    EXPECT_EQ(MsgBox("headless", c.buttons), c.answer);
}

TEST(PendingEvents, HookRunsWhenInstalled) {
  DoEvents();  // no hook: nothing happens
  int calls = 0;
  {
    // Counts the calls while installed; leaving the block takes the hook out again, so the
    // DoEvents after it must not count.
    const ScopeExit hook = ScopedReplace(SetDoEventsHook, [&] { ++calls; });
    DoEvents();
    DoEvents();
  }
  DoEvents();
  EXPECT_EQ(calls, 2);
}
