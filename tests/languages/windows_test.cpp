// The about and help windows, window fonts and the language switch, under
// QT_QPA_PLATFORM=offscreen with real language packs in a program directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frmAbout.h"
#include "frmHelp.h"
#include "frmMain.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "pe_writer.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/msgbox.h"
#include "winport/pack_source.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// The shipped translation of a text id, straight from its source.
std::string Translated(const std::string& code, int id) {
  // The text file is parsed anew on each call, so the expected value never passes through a pack
  // or the code under test. An id the source lacks makes at() throw, which fails the test.
  auto src = winport::ParsePackSource(ReadFile(fs::path(VELMORA_RESOURCES_DIR) / ("Velmora_" + code + ".txt")));
  return src.texts.at(static_cast<uint16_t>(id));
}

// Language id, open pack and top-level windows are global to the process, so the fixture resets
// them around each test. Message boxes are answered with OK and their texts collected in boxes_,
// which lets a test assert that none came up.
class LanguageWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrentLanguageId = 0;
    CloseLanguagePack();
  }
  // Windows go first, while the pack and language id they were opened under are still in place;
  // only then is the language state reset.
  void TearDown() override {
    // Windows own their pop-ups, so only ownerless ones are deleted, each once.
    QList<QPointer<QWidget>> windows;
    // topLevelWidgets() also lists windows that have a parent. Those are deleted by the parent, so
    // deleting them here too would be a double delete.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!w->parentWidget()) windows.append(w);
    // Deleting one window can take another in the list with it. Its QPointer then reads null, and
    // deleting null does nothing.
    for (const QPointer<QWidget>& w : windows) delete w.data();
    // No event loop runs here, so deletions requested with deleteLater() would otherwise stay
    // queued into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CloseLanguagePack();
    CurrentLanguageId = 0;
  }

  // A real pack, built from the shipped text source by the pack writer.
  void WritePack(const std::string& fileName, const std::string& code, uint16_t langId) {
    // The three arguments are independent: code picks the texts, langId is the language stamped on
    // the string table, and fileName is what a directory scan sees. A failed ASSERT leaves only
    // this helper, so the calling test would go on without a pack.
    auto src = winport::ParsePackSource(ReadFile(fs::path(VELMORA_RESOURCES_DIR) / ("Velmora_" + code + ".txt")));
    ASSERT_TRUE(src.errors.empty());
    mkpack::PackOptions options;
    options.language = langId;
    auto bytes = mkpack::BuildStringTableDll(src.texts, options);
    // The qualification is needed: the member WriteFile below hides the namespace function of the
    // same name.
    testsupport::WriteFile(dir_ / fileName, bytes);
  }
  // The default content serves tests where only the file's name counts. An existing file is
  // overwritten.
  void WriteFile(const std::string& name, const std::string& content = "x") {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  TempDir temp_;
  // Initialised from temp_, so it has to be declared after it.
  const fs::path dir_ = temp_.path();
  // Declared before answerer_, whose lambda writes into it. Members are destroyed in reverse
  // order, so the list outlives the answerer.
  std::vector<std::string> boxes_;
  ScopeExit appPath_ = ScopedSetting(winport::SetAppPath, temp_.path(), "");
  ScopeExit exeName_ = ScopedSetting(winport::SetAppExeName, "Velmora", "");
  // Tests that need another default language call Set on it before InitalizeLanguages.
  ScopedEnv lcAll_{"LC_ALL", "en_US.UTF-8"};
  ScopeExit answerer_ =
      ScopedReplace(winport::SetMsgBoxAnswerer, [this](const std::string& t, int32_t, const std::string&) {
        boxes_.push_back(t);
        return winport::vbOK;
      });
};

TEST_F(LanguageWindows, TranslationsCoverEveryCatalogueId) {
  for (const std::string code : {"DEU", "FRA", "ESP"}) {
    auto src = winport::ParsePackSource(ReadFile(fs::path(VELMORA_RESOURCES_DIR) / ("Velmora_" + code + ".txt")));
    EXPECT_TRUE(src.errors.empty()) << code;
    for (int id = 0; id < kCatalogueSize; ++id) {
      // ASSERT rather than EXPECT, because at() on the next line would throw for a missing id.
      ASSERT_TRUE(src.texts.count(static_cast<uint16_t>(id))) << code << " " << id;
      const std::string& text = src.texts.at(static_cast<uint16_t>(id));
      EXPECT_FALSE(text.empty()) << code << " " << id;
      // Prefixes that a description follows keep their closing blank.
      const std::string english = BuiltinCatalogueText(id);
      EXPECT_EQ(english.back() == ' ', text.back() == ' ') << code << " " << id;
    }
    // Each id below kCatalogueSize was found above, so an equal count proves that the source has
    // no ids beyond the catalogue.
    EXPECT_EQ(src.texts.size(), static_cast<size_t>(kCatalogueSize)) << code;
  }
}

// Two of the five names qualify, and their codes keep the spelling of the file name: "deu" and
// "FRA". The others lack a code, have the wrong extension or the wrong prefix. The files hold a
// single "x", so listing must go by name without complaining about the content.
TEST_F(LanguageWindows, PackFilesAreFoundByNameWithoutRegardToCase) {
  for (const char* name : {"velmora_deu.DLL", "VELMORA_FRA.dll", "Velmora.dll", "Velmora_DEU.txt", "Other_DEU.dll"})
    WriteFile(name);
  InitalizeLanguages();
  std::set<std::string> codes(LanguageCodes.begin(), LanguageCodes.end());
  EXPECT_EQ(codes, (std::set<std::string>{"deu", "FRA"}));
  // The set above would hide a code listed twice, so the list's own length is checked as well.
  EXPECT_EQ(LanguageCodes.size(), 2u);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LanguageWindows, AboutMenuListsThePacks) {
  struct Case {
    std::vector<std::pair<std::string, uint16_t>> packs;  // code, language
    std::map<int32_t, std::string> expected;              // id carried -> caption
  } cases[] = {
      {{}, {{1033, BuiltinCatalogueText(41)}}},
      // English, built in, is always offered beside the packs; each language under its own name.
      {{{"DEU", 1031}}, {{1033, "English"}, {1031, "Deutsch"}}},
      {{{"DEU", 1031}, {"FRA", 1036}, {"ESP", 1034}},
       {{1033, "English"}, {1031, "Deutsch"}, {1036, "Français"}, {1034, "Español"}}},
      {{{"KOR", 1042}}, {{1033, "English"}}},  // a code outside the table: English, once
  };
  for (const Case& c : cases) {
    // All cases share the fixture's directory, so packs of the previous case must go first.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    // The KOR pack borrows the German texts, since that case turns only on its code and language
    // id.
    for (const auto& [code, lang] : c.packs) WritePack("Velmora_" + code + ".dll", code == "KOR" ? "DEU" : code, lang);
    CurrentLanguageId = 1033;
    auto* about = new frmAbout;
    // Called directly, so the menu is filled without the window being shown.
    about->Form_Load();
    std::map<int32_t, std::string> got;
    for (QAction* a : about->mnuLanguageList) got[a->data().toInt()] = a->text().toStdString();
    EXPECT_EQ(got, c.expected) << c.packs.size();
    // The map merges entries that carry the same id. Comparing the number of actions catches a
    // language offered twice, such as a second English entry in the KOR case.
    EXPECT_EQ(about->mnuLanguageList.size(), static_cast<int>(c.expected.size()));
    // Picking the last entry switches to the language it carries, and English brings English back.
    about->mnuLanguageList_Click(static_cast<int>(about->mnuLanguageList.size() - 1));
    // The expected id is read from the entry itself, so the test does not depend on the order of
    // the packs. With English alone, the last entry is also entry 0.
    EXPECT_EQ(CurrentLanguageId, about->mnuLanguageList.back()->data().toInt());
    about->mnuLanguageList_Click(0);
    EXPECT_EQ(CurrentLanguageId, 1033);
    EXPECT_EQ(about->cmdOK->text().toStdString(), BuiltinCatalogueText(22));
    delete about;
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LanguageWindows, AboutShowsVersionAndStaysLoadedAfterOk) {
  WritePack("Velmora_DEU.dll", "DEU", 1031);
  CurrentLanguageId = 1033;
  // ShowModal returns only once the window is dismissed, so the click is queued beforehand and
  // runs from the modal loop. The lambda looks the window up then, because it does not exist yet
  // at this point.
  QTimer::singleShot(0, [] { frmAbout::Loaded()->cmdOK->click(); });
  frmAbout::ShowModal(nullptr);
  frmAbout* about = frmAbout::Loaded();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->lblVersion->text().toStdString(), "1.0 Build 8");
  EXPECT_EQ(about->windowTitle().toStdString(), BuiltinCatalogueText(31));
  EXPECT_FALSE(about->isVisible());
  EXPECT_FALSE(about->picVantrelLogo->pixmap().isNull());
  EXPECT_FALSE(about->picNorvaneLogo->pixmap().isNull());

  // A pack added while the window stays loaded is not listed on the next opening.
  WritePack("Velmora_FRA.dll", "FRA", 1036);
  QTimer::singleShot(0, [] { frmAbout::Loaded()->cmdOK->click(); });
  frmAbout::ShowModal(nullptr);
  // The same object is used again, which is why its menu still has the two entries from the first
  // opening.
  EXPECT_EQ(frmAbout::Loaded(), about);
  EXPECT_EQ(about->mnuLanguageList.size(), 2);  // English and German

  // Closing any other way unloads it.
  QTimer::singleShot(0, [] { frmAbout::Loaded()->reject(); });
  frmAbout::ShowModal(nullptr);
  // The window is deleted through a posted event, so Loaded() turns null only after that event has
  // been delivered.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(frmAbout::Loaded(), nullptr);
}

TEST_F(LanguageWindows, FontTableByLanguage) {
  struct Case {
    int32_t lang;
    int charset;
    QString face;
  } cases[] = {
      {1041, 128, QString::fromUtf16(u"\uFF2D\uFF33\u0020\uFF30\u30B4\u30B7\u30C3\u30AF")},
      {1042, 129, QString::fromUtf16(u"\uAD74\uB9BC")},
      {1031, 1, QString()},
  };
  for (const Case& c : cases) {
    CurrentLanguageId = c.lang;
    // A new window for each case, so no font property is left over from the previous language.
    frmAbout about;
    LocalizeFormFonts(&about);
    int controls = 0;
    for (QWidget* w : about.findChildren<QWidget*>()) {
      // Unnamed widgets and those named "qt_..." are internals that Qt creates inside its own
      // controls, not controls of the form.
      if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;
      ++controls;
      EXPECT_EQ(w->property("Charset").toInt(), c.charset) << w->objectName().toStdString();
      EXPECT_EQ(w->property("FontName").toString(), c.face) << w->objectName().toStdString();
      if (!c.face.isEmpty()) {
        EXPECT_EQ(w->font().families().value(0), c.face) << w->objectName().toStdString();
      }
    }
    // Guards against a filter that skips everything, which would let the loop pass without
    // checking a control.
    EXPECT_GT(controls, 10);
    // Menu items have no font of their own and are skipped.
    EXPECT_FALSE(about.mnuLanguageList[0]->property("Charset").isValid());
  }
}

// The locale alone decides the language id. Without a pack the id is still 1031, but the texts are
// the built-in ones; once the pack exists, the same start yields the German texts.
TEST_F(LanguageWindows, DefaultLocaleOpensItsPackOrFallsBackToEnglish) {
  lcAll_.Set("de_DE.UTF-8");
  InitalizeLanguages();
  EXPECT_EQ(CurrentLanguageId, 1031);
  EXPECT_EQ(mymyLoadString(17), BuiltinCatalogueText(17));

  WritePack("Velmora_DEU.dll", "DEU", 1031);
  // A nonzero id counts as a language already chosen. Resetting it makes the second start consult
  // the locale again, so the check of 1031 does not pass on the leftover value.
  CurrentLanguageId = 0;
  InitalizeLanguages();
  EXPECT_EQ(CurrentLanguageId, 1031);
  EXPECT_EQ(mymyLoadString(17), Translated("DEU", 17));
  EXPECT_EQ(mymyLoadString(10), Translated("DEU", 10));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LanguageWindows, SwitchRetextsEveryOpenWindow) {
  WritePack("Velmora_DEU.dll", "DEU", 1031);
  WritePack("Velmora_FRA.dll", "FRA", 1036);
  WriteFile("Velmora.htm", "<html><body>neutral</body></html>");
  lcAll_.Set("de_DE.UTF-8");
  InitalizeLanguages();
  auto* main = new frmMain;
  main->frmMain_Auto_Init();
  EXPECT_EQ(main->cmdExit->text().toStdString(), Translated("DEU", 14));
  // OK leaves the about window loaded but hidden, so the switch below has to reach a hidden
  // window, an open help window and a main window that was never shown.
  QTimer::singleShot(0, [] { frmAbout::Loaded()->cmdOK->click(); });
  frmAbout::ShowModal(nullptr);
  frmHelp::ShowHelp();
  frmAbout* about = frmAbout::Loaded();
  frmHelp* help = frmHelp::Loaded();
  ASSERT_TRUE(about && help);
  EXPECT_EQ(help->windowTitle().toStdString(), Translated("DEU", 31));

  SwitchLanguage(1036, about);
  EXPECT_EQ(CurrentLanguageId, 1036);
  // The checks follow directly, with no event loop run by the test in between, so the texts must
  // be in place when SwitchLanguage returns.
  EXPECT_EQ(about->windowTitle().toStdString(), Translated("FRA", 31));
  EXPECT_EQ(about->cmdOK->text().toStdString(), Translated("FRA", 22));
  EXPECT_EQ(about->lblChangeLanguage->text().toStdString(), Translated("FRA", 6));
  EXPECT_EQ(about->mnuSelectLanguage->title().toStdString(), Translated("FRA", 29));
  EXPECT_EQ(help->windowTitle().toStdString(), Translated("FRA", 31));
  // The page stays until the window is loaded again.
  EXPECT_EQ(help->LocationURL().toStdString(), "file://" + dir_.string() + "\\Velmora.htm");
  EXPECT_EQ(main->cmdExit->text().toStdString(), Translated("FRA", 14));
  EXPECT_EQ(PlainCaption(main->mnuHelpMenu->title()).toStdString(), Translated("FRA", 17));
  EXPECT_TRUE(about->cursor().shape() != Qt::WaitCursor);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LanguageWindows, HelpPageByLanguage) {
  const std::string german = ReadFile(fs::path(VELMORA_RESOURCES_DIR) / "Velmora_DEU.htm");
  struct Case {
    int32_t lang;
    std::vector<std::pair<std::string, std::string>> files;
    std::string address;  // below the program directory
    std::string shows;
  } cases[] = {
      {1031, {{"Velmora_DEU.htm", german}, {"Velmora.htm", "<p>neutral page</p>"}}, "\\Velmora_DEU.htm", "Ansagesätze"},
      {1031, {{"Velmora.htm", "<p>neutral page</p>"}}, "file://\\Velmora.htm", "neutral page"},
      {33801, {{"Velmora_ENX.htm", "<p>text telephone page</p>"}}, "\\Velmora_ENX.htm", "text telephone page"},
      {1033, {}, "file://\\Velmora.htm", "Velmora.htm"},  // the view's own error text
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    for (const auto& [name, content] : c.files) WriteFile(name, content);
    CurrentLanguageId = c.lang;
    frmHelp help;
    help.Form_Load();
    std::string expected = c.address;
    const size_t slash = expected.find('\\');
    expected.insert(slash, dir_.string());
    EXPECT_EQ(help.LocationURL().toStdString(), expected);
    EXPECT_NE(help.browserHelp->toPlainText().toStdString().find(c.shows), std::string::npos)
        << help.browserHelp->toPlainText().toStdString().substr(0, 200);
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LanguageWindows, HelpReopenedAfterCloseShowsTheNewLanguagesPage) {
  WritePack("Velmora_FRA.dll", "FRA", 1036);
  WriteFile("Velmora_DEU.htm", "<p>deutsche Hilfe</p>");
  WriteFile("Velmora_FRA.htm", "<p>aide en français</p>");
  // A preset id keeps InitalizeLanguages from following the en_US locale. There is no German pack
  // here, yet the German page is expected, so the page depends on the id and not on a pack.
  CurrentLanguageId = 1031;
  InitalizeLanguages();
  frmHelp::ShowHelp();
  frmHelp* first = frmHelp::Loaded();
  ASSERT_NE(first, nullptr);
  frmHelp::ShowHelp();
  EXPECT_EQ(frmHelp::Loaded(), first);  // only brought up again

  SwitchLanguage(1036, nullptr);
  // Switching leaves the loaded page alone; only a newly loaded window picks the page of the new
  // language.
  EXPECT_EQ(first->LocationURL().toStdString(), dir_.string() + "\\Velmora_DEU.htm");
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(frmHelp::Loaded(), nullptr);
  frmHelp::ShowHelp();
  ASSERT_NE(frmHelp::Loaded(), nullptr);
  EXPECT_EQ(frmHelp::Loaded()->LocationURL().toStdString(), dir_.string() + "\\Velmora_FRA.htm");
  EXPECT_NE(frmHelp::Loaded()->browserHelp->toPlainText().indexOf(QString::fromUtf8("aide en français")), -1);
}

// The form's measures count 15 units to a pixel, so the window starts at 627 by 536 pixels.
TEST_F(LanguageWindows, HelpWindowKeepsItsMinimumAndMargins) {
  frmHelp help;
  EXPECT_EQ(help.width(), 9405 / 15);
  EXPECT_EQ(help.height(), 8040 / 15);
  // 40 by 30 pixels is 600 by 450 units, below the minimum of 2500 by 2400, so Form_Resize must
  // enlarge the window. 700 by 600 lies above it.
  for (QSize size : {QSize(40, 30), QSize(700, 600)}) {
    help.resize(size);
    // Called by hand, because a window that is not shown gets no resize event.
    help.Form_Resize();
    EXPECT_GE(help.width() * 15, 2500);
    EXPECT_GE(help.height() * 15, 2400);
    const QRect r = help.browserHelp->geometry();
    EXPECT_EQ(r.left(), 100 / 15);
    // Each margin is rounded down on its own: the left edge is 100 / 15 = 6, but the width loses
    // 200 / 15 = 13, not twice 6. The height loses 26.
    EXPECT_EQ(r.width(), help.width() - 200 / 15);
    EXPECT_EQ(r.height(), help.height() - 400 / 15);
  }
}

}  // namespace

// The final 0 keeps a platform already set in the environment. The variable has to be set before
// QApplication is constructed, which reads it.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Widgets cannot be created without it, so it has to exist before the first test and outlast the
  // last one.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
