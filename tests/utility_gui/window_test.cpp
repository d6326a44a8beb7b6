// Start-up, layout, settings, the prompt list, the grid and the backup folder.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include "Module1.h"
#include "frmHelp.h"
#include "frmMain.h"
#include "host.h"
#include "modDirectorySelect.h"
#include "mdlPriority.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "winport/fs.h"
#include "winport/settings.h"

namespace {

// Expected texts are fetched from the catalogue by id, so the checks compare against its wording
// and not against a copy kept here.
std::string T(int id) { return mymyLoadString(id); }

// Grid row 0 holds the headings, so reading starts at row 1; a grid with only that row gives an
// empty vector.
std::vector<std::string> gridFiles(frmMain& f) {
  std::vector<std::string> files;
  const int col = f.myGrid->ColIndex("filename");
  for (int row = 1; row < f.myGrid->Rows(); ++row) files.push_back(f.myGrid->TextMatrix(row, col));
  return files;
}

}  // namespace

// ---------------------------------------------------------------- start-up

struct GateCase {
  // Becomes the suffix of the test's name through the lambda at the end of the suite, so it must
  // be unique and made of letters, digits and underscores.
  const char* name;
  HostSettings host;
  // Sets remoteSession_ to "1" before the window loads; otherwise it is left alone.
  bool remote;
  std::vector<ExpectedBox> boxes;
  // True when loading must end the program exactly once; false also demands that both combo boxes
  // stand on their first entry.
  bool exits;
};

class StartupGates : public HostTest, public ::testing::WithParamInterface<GateCase> {};

// The registry, the session mark and the expected boxes must all be in place before LoadedWindow,
// because that call runs Form_Load and with it the gates.
TEST_P(StartupGates, ShowTheirTextAndEndTheProgram) {
  const GateCase& c = GetParam();
  WriteRegistry(c.host);
  if (c.remote) remoteSession_.Set("1");
  Expect(c.boxes);
  auto form = LoadedWindow();
  EXPECT_EQ(exits_, c.exits ? 1 : 0);
  if (!c.exits) {
    EXPECT_EQ(form->cmbLanguages->currentIndex(), 0);
    EXPECT_EQ(form->cmbPromptSpeed->currentIndex(), 0);
  }
}

// Each number packs two 16-bit halves. In the Exactly311 row 0x30001 is 3 and 1, and 0x10000 is 1
// and 0, the lowest combination in the table that passes.
HostSettings withVersion(uint32_t v, uint32_t b) {
  HostSettings s;
  s.versionNumber = v;
  s.buildNumber = b;
  return s;
}
HostSettings withState(const std::string& state) {
  HostSettings s;
  s.state = state;
  return s;
}
// Keeps a missing value apart from one that is present but empty; the table expects the same
// single box and an exit for both.
HostSettings withLanguages(bool has, const std::string& text) {
  HostSettings s;
  s.hasLanguages = has;
  s.languages = text;
  return s;
}

// The version rows walk around the limit. Build0Fails has 0 in the build's upper half, whatever
// the lower half holds. NegativeRevisionFails has 1 there, but its lower half 0x8000 is -32768 as
// a signed 16-bit number. With 3.2 or 4.0 the build number may be 0. A status that is not a number
// is reported first and still ends in the same box as a server that is on line.
INSTANTIATE_TEST_SUITE_P(
    Window, StartupGates,
    ::testing::Values(
        GateCase{"Exactly311", withVersion(0x30001, 0x10000), false, {}, false},
        GateCase{"Build0Fails", withVersion(0x30001, 0x00099), false, {{T(36), 1, true}}, true},
        GateCase{"Minor0Fails", withVersion(0x30000, 0x90009), false, {{T(36), 1, true}}, true},
        GateCase{"NegativeRevisionFails", withVersion(0x30001, 0x18000), false, {{T(36), 1, true}}, true},
        GateCase{"V32Passes", withVersion(0x30002, 0), false, {}, false},
        GateCase{"V40Passes", withVersion(0x40000, 0), false, {}, false},
        GateCase{"RemoteDesktop", HostSettings(), true, {{T(35)}}, true},
        GateCase{"ServerOnLine", withState("32"), false, {{T(55)}}, true},
        GateCase{"StatusNotANumber", withState("up"), false, {{T(13), 1, true}, {T(55)}}, true},
        GateCase{"StatusNotRegistered", withState(""), false, {{T(13), 1, true}, {T(13), 1, true}, {T(55)}}, true},
        GateCase{"LanguagesMissing", withLanguages(false, ""), false, {{T(54)}}, true},
        GateCase{"LanguagesEmpty", withLanguages(true, ""), false, {{T(54)}}, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A first start without the host's registry file names the file it looked for.
TEST_F(HostTest, VersionGateNamesTheRegistryFile) {
  // The file has to go before LoadedWindow, which runs the version gate. The expected box is then
  // the gate's usual text, a blank line, and the reason with the full path.
  fs::remove(root_ / "registry.reg");
  Expect({{T(36) + "\n\n" + T(kTextRegistryFileRead) + " " + (root_ / "registry.reg").string()}});
  auto form = LoadedWindow();
  EXPECT_EQ(exits_, 1);
}

TEST_F(HostTest, StartUpLowersThePriorityAndClassesMapToNiceValues) {
  // Starts from the normal class, nice 0, so that the 5 read after loading is the start-up's doing
  // wherever the process may raise its priority.
  SetProcessPriority(NORMAL_PRIORITY_CLASS);
  auto form = LoadedWindow();
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
  // Row order matters: after the idle row the nice value is 19, and the loop skips any lower value
  // for an ordinary user, so without root the later rows are passed over. 0x1234 is a class the
  // function must refuse.
  const std::tuple<int32_t, bool, int> classes[] = {
      {IDLE_PRIORITY_CLASS, true, 19},         {BELOW_NORMAL_PRIORITY_CLASS, true, 5}, {HIGH_PRIORITY_CLASS, true, -10},
      {ABOVE_NORMAL_PRIORITY_CLASS, true, -5}, {NORMAL_PRIORITY_CLASS, true, 0},       {0x1234, false, 0},
  };
  for (const auto& [cls, ok, nice] : classes) {
    // Only root may raise the priority again.
    if (geteuid() != 0 && nice < getpriority(PRIO_PROCESS, 0)) continue;
    EXPECT_EQ(SetProcessPriority(cls), ok) << cls;
    // A refused class is checked by its return value only.
    if (ok) {
      EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice) << cls;
    }
  }
}

TEST_F(HostTest, PromptSetsKeepEveryPieceWithItsLanguageId) {
  HostSettings s;
  s.languages = "ENU,,DEU,ENX,KOR";
  WriteRegistry(s);
  auto form = LoadedWindow();
  // Five pieces must give five entries in the same order. The empty piece keeps its place with id
  // 1033, and KOR is listed under the ENU name with 1033, so equal entries are not merged.
  const std::vector<std::pair<std::string, int>> expected = {{LanguageCodeToName("ENU"), 1033},
                                                             {LanguageCodeToName(""), 1033},
                                                             {LanguageCodeToName("DEU"), 1031},
                                                             {"English (TDD/TTY)", 33801},
                                                             {LanguageCodeToName("ENU"), 1033}};
  // Stops the test on a different count, since the loop below indexes expected by the combo box's
  // own positions.
  ASSERT_EQ(form->cmbLanguages->count(), int(expected.size()));
  for (int i = 0; i < form->cmbLanguages->count(); ++i) {
    EXPECT_EQ(form->cmbLanguages->itemText(i).toStdString(), expected[size_t(i)].first) << i;
    EXPECT_EQ(form->cmbLanguages->itemData(i).toInt(), expected[size_t(i)].second) << i;
  }
}

// ---------------------------------------------------------------- layout

TEST_F(HostTest, MainWindowLayoutAndCaptionsAndPicture) {
  auto form = LoadedWindow();
  struct Place {
    const char* name;
    // In twips, 15 to a pixel. lblPromptLanguage at 90, 240 with size 2985 by 225 must therefore
    // sit at pixel 6, 16 and measure 199 by 15.
    int left, top, width, height;
    int textId;  // -1: none
  };
  const Place places[] = {
      {"lblPromptLanguage", 90, 240, 2985, 225, 57}, {"cmbLanguages", 3150, 180, 3300, 315, -1},
      {"cmdLoadLanguage", 6585, 180, 1455, 345, 59}, {"frameSelectWAVFiles", 0, 750, 9795, 2835, 30},
      {"myGrid", 90, 300, 9675, 2055, -1},           {"cmdUnselectAll", 60, 2400, 1935, 375, 38},
      {"cmdSelectAll", 2040, 2400, 1935, 375, 28},   {"frameBackupGreetings", 0, 3690, 9795, 735, 61},
      {"chkBackup", 60, 240, 2700, 375, 27},         {"txtBackupTarget", 2805, 315, 5610, 285, -1},
      {"cmdBrowse", 8460, 300, 1275, 315, 5},        {"lblTargetSpeed", 120, 4620, 2535, 195, 62},
      {"cmbPromptSpeed", 2700, 4560, 2445, 315, -1}, {"frameProgress", 0, 5040, 9735, 795, 24},
      {"ProgressBar", 60, 300, 9615, 315, -1},       {"cmdVelmora", 5760, 5970, 2235, 405, 58},
      {"cmdExit", 8100, 5970, 1635, 405, 14},
  };
  for (const Place& p : places) {
    // The lookup goes by Qt object name, so renaming an object in the form breaks this test even
    // when the member keeps its name.
    auto* w = form->findChild<QWidget*>(p.name);
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), QRect(p.left / 15, p.top / 15, p.width / 15, p.height / 15)) << p.name;
    if (p.textId < 0) continue;
    // At most one of the three casts below succeeds. A widget of another kind leaves the text
    // empty and fails the comparison, so such a widget needs textId -1.
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    EXPECT_EQ(text.toStdString(), T(p.textId)) << p.name;
  }
  // 9810 by 6405 twips is 654 by 427 pixels, measured inside the menu bar and the frame.
  EXPECT_EQ(form->centralWidget()->size(), QSize(9810 / 15, 6405 / 15));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the border is fixed";
  EXPECT_EQ(form->windowTitle().toStdString(), T(58));
  EXPECT_EQ(form->myGrid->TextMatrix(0, 2), T(42));

  const std::pair<const char*, int> menus[] = {
      {"mnuRestorePrompts", 25}, {"mnuExit", 14}, {"Help", 17}, {"About", 2}, {"mnuCheckForUpdatedVersion", 60}};
  for (const auto& [name, id] : menus) {
    auto* a = form->findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    // The caption carries its Alt+letter mark; the text is the catalogue's.
    EXPECT_EQ(PlainCaption(a->text()).toStdString(), T(id)) << name;
  }
  EXPECT_EQ(PlainCaption(form->mnuFile->title()).toStdString(), T(15));
  EXPECT_EQ(PlainCaption(form->mnuHelpMenu->title()).toStdString(), T(17));
  EXPECT_TRUE(form->Seperator1->isSeparator());
  EXPECT_TRUE(form->Seperator2->isSeparator());

  // A sample of the 16 entries. findText matches exactly by default, so the blank at the end of
  // "%125 " is part of the text and must stay.
  const std::pair<const char*, int> speeds[] = {{"%105 (speed up a little)", 105},
                                                {"%125 ", 125},
                                                {"%95 (slow down a little)", 95},
                                                {"%60 (slow down a lot)", 60}};
  ASSERT_EQ(form->cmbPromptSpeed->count(), 16);
  for (const auto& [text, value] : speeds) {
    const int i = form->cmbPromptSpeed->findText(QString::fromUtf8(text));
    ASSERT_GE(i, 0) << text;
    EXPECT_EQ(form->cmbPromptSpeed->itemData(i).toInt(), value) << text;
  }

  // A picture of the window with a listed prompt set, for a person to look at.
  WritePrompt(PromptDir("ENU") / "welcome.wav");
  WritePrompt(PromptDir("ENU") / "greetings" / "standard.wav");
  form->txtBackupTarget->setText("/srv/backup\\");
  form->cmdLoadLanguage_Click();
  form->show();
  QApplication::processEvents();
  const QString out = QString(VELMORA_TEST_OUT) + "/frmMain.png";
  // Saving a pixmap does not create folders, so the output folder has to exist first.
  QDir().mkpath(QString(VELMORA_TEST_OUT));
  EXPECT_TRUE(form->grab().save(out)) << out.toStdString();
}

// ---------------------------------------------------------------- settings

TEST_F(HostTest, SettingsSurviveEveryWayOut) {
  // Each way of leaving must both save the settings and end the program once.
  const std::vector<std::pair<const char*, std::function<void(frmMain&)>>> exits = {
      {"button", [](frmMain& f) { f.cmdExit_Click(); }},
      {"menu", [](frmMain& f) { f.mnuExit_Click(); }},
      {"close", [](frmMain& f) { f.close(); }},
  };
  int n = 0;
  for (const auto& [how, leave] : exits) {
    ++n;
    // Every round uses its own folder and position, so values left by an earlier round cannot make
    // a later one pass.
    const std::string folder = "/srv/backup" + std::to_string(n) + "\\";
    {
      // The inner braces destroy this window before the second one loads, so the second can only
      // get its values from the saved settings.
      auto form = LoadedWindow();
      form->txtBackupTarget->setText(QString::fromStdString(folder));
      // Pixels here, twips in the settings: round 2 moves to 60, 80 and must store a top edge of
      // 80 * 15 = 1200.
      form->move(30 * n, 40 * n);
      // exits_ keeps counting through all rounds, so each one is measured against its own start.
      const int before = exits_;
      leave(*form);
      EXPECT_EQ(exits_, before + 1) << how;
    }
    auto again = LoadedWindow();
    EXPECT_EQ(again->txtBackupTarget->text().toStdString(), folder) << how;
    EXPECT_EQ(again->pos(), QPoint(30 * n, 40 * n)) << how;
    // The top edge is written as "FormTop"; the load reads "Formtop".
    EXPECT_EQ(winport::GetSetting("Velmora", "settings", "FORMTOP"), std::to_string(40 * n * 15)) << how;
  }
}

TEST_F(HostTest, SettingNotANumberIsReportedAndTheRestApplied) {
  // Only the left edge is unreadable. The error must not stop the load: the top edge still becomes
  // 1500 / 15 = 100 pixels and the backup path is still filled in.
  winport::SaveSetting("Velmora", "Settings", "FormLeft", "left");
  winport::SaveSetting("Velmora", "Settings", "FormTop", "1500");
  winport::SaveSetting("Velmora", "Settings", "BackupPath", "/srv/b\\");
  Expect({{"(error):13 (Type mismatch) in procedure LoadSettings of Module Module1"}});
  auto form = LoadedWindow();
  EXPECT_EQ(form->pos().y(), 100);
  EXPECT_EQ(form->txtBackupTarget->text().toStdString(), "/srv/b\\");
}

// With no settings saved, the backup folder stays empty and the window keeps its designed size,
// 9810 by 6405 twips at 15 to the pixel.
TEST_F(HostTest, FirstStartKeepsTheDesignedWindow) {
  auto form = LoadedWindow();
  EXPECT_TRUE(form->txtBackupTarget->text().isEmpty());
  EXPECT_EQ(form->centralWidget()->size(), QSize(654, 427));
}

// ---------------------------------------------------------------- prompt list

TEST_F(HostTest, ListingRules) {
  // The names probe the filter: the ending .wav counts in any letter case, .wav.bak and .vox do
  // not count, and both names beginning with phholdmusic are left out whatever their case.
  const fs::path enu = PromptDir("ENU");
  for (const char* name : {"greeting.WAV", "greeting.wav", "greeting.Wav", "greeting.wav.bak", "greeting.vox",
                           "PHHoldMusic.wav", "phholdmusic2.wav", "zz.wav"})
    WritePrompt(enu / name, 100);
  // Sub-folders come first; a g729 path stops its folder's files.
  WritePrompt(enu / "a_sub" / "one.wav", 100);
  WritePrompt(enu / "g729" / "first.wav", 100);
  WritePrompt(enu / "g729" / "second.wav", 100);
  WritePrompt(enu / "mixed" / "a.wav", 100);
  // The listing of this folder stops here: a.wav comes before this name and is kept, c.wav comes
  // after it and is lost although its own name is plain.
  WritePrompt(enu / "mixed" / "b_g729.wav", 100);
  WritePrompt(enu / "mixed" / "c.wav", 100);

  auto form = LoadedWindow();
  // Moved off the corner so that the splash check below shows the busy window following the main
  // one: its top must be 90 + 800 / 15 = 143.
  form->move(150, 90);
  const std::string base = RootPath() + "localize/prompts/ENU";
  // Files within a folder are sorted by character code, which puts capitals first: greeting.WAV,
  // greeting.Wav, greeting.wav.
  const std::vector<std::string> expected = {base + "/a_sub/one.wav", base + "/mixed/a.wav",  base + "/greeting.WAV",
                                             base + "/greeting.Wav",  base + "/greeting.wav", base + "/zz.wav"};
  // The second pass loads the same set again; the rows must be replaced, not added to those of the
  // first.
  for (int pass = 0; pass < 2; ++pass) {
    Expect({{T(47)}});
    form->cmdLoadLanguage_Click();
    ExpectNoMoreBoxes();
    EXPECT_EQ(gridFiles(*form), expected) << "pass " << pass;
    // While the list is built the busy window sits centred, 800 twips below the top edge.
    EXPECT_EQ(shown_.back().splash, (ScreenRect{150 + (form->width() - 355) / 2, 90 + 800 / 15, 355, 60}));
    for (int row = 1; row < form->myGrid->Rows(); ++row)
      EXPECT_EQ(form->myGrid->CellChecked(row, 1), myGrid::flexChecked);
    // The busy pointer and the splash window last only while the list is built, and both must be
    // gone when the click handler returns.
    EXPECT_EQ(form->MousePointer(), vbDefault);
    EXPECT_EQ(form->SplashScreen(), nullptr);
  }
}

TEST_F(HostTest, MissingPromptFolderIsReportedAndListsNothing) {
  WritePrompt(PromptDir("ENU") / "x.wav", 100);
  HostSettings s;
  // DEU is offered in the list but has no prompt folder, which is what makes the second load fail.
  s.languages = "ENU,DEU";
  WriteRegistry(s);
  auto form = LoadedWindow();
  form->cmdLoadLanguage_Click();
  // One heading row and one prompt. It shows that the failing load below really empties a filled
  // grid, leaving just the heading.
  ASSERT_EQ(form->myGrid->Rows(), 2);
  form->cmbLanguages->setCurrentIndex(1);
  Expect({{"(error):76 (Path not found) in procedure cmdLoadLanguage_Click of Form frmMain"}});
  form->cmdLoadLanguage_Click();
  EXPECT_EQ(form->myGrid->Rows(), 1);
  // The pointer must be restored on the error path too.
  EXPECT_EQ(form->MousePointer(), vbDefault);
}

TEST_F(HostTest, GridSelection) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WritePrompt(PromptDir("ENU") / name, 100);
  auto form = LoadedWindow();
  form->cmdLoadLanguage_Click();
  myGrid& g = *form->myGrid;
  ASSERT_EQ(g.Rows(), 4);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<int> checked;  // rows 1..3, 1 checked
    int row, col;              // current cell afterwards
  };
  // The steps share one grid and build on each other, so each expected row of ticks includes the
  // effect of the steps before it. A click on the tick column sends the current cell back to 0, 0;
  // a click on a file name leaves it where the user clicked.
  const std::vector<Step> steps = {
      {"click on a file name toggles", [&] { g.ClickCell(2, 2); }, {1, 0, 1}, 2, 2},
      {"again toggles back", [&] { g.ClickCell(2, 2); }, {1, 1, 1}, 2, 2},
      {"check box edits, then home", [&] { g.ClickCell(3, 1); }, {1, 1, 0}, 0, 0},
      {"first column does nothing", [&] { g.ClickCell(1, 0); }, {1, 1, 0}, 1, 0},
      {"unselect all", [&] { form->cmdUnselectAll_Click(); }, {0, 0, 0}, 1, 0},
      {"select all", [&] { form->cmdSelectAll_Click(); }, {1, 1, 1}, 1, 0},
  };
  for (const Step& s : steps) {
    s.act();
    for (int row = 1; row <= 3; ++row)
      EXPECT_EQ(g.CellChecked(row, 1) == myGrid::flexChecked, s.checked[size_t(row - 1)] == 1)
          << s.what << " row " << row;
    EXPECT_EQ(g.Row(), s.row) << s.what;
    EXPECT_EQ(g.Col(), s.col) << s.what;
  }
  // The same through the mouse, as a user clicks the cells.
  auto click = [&](int row, int col) {
    // The model has no heading row, so grid row 1 is model row 0. The point is relative to the
    // viewport, which is also where the events are sent.
    const QPoint at = g.visualRect(g.model()->index(row - 1, col)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, g.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(g.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, g.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(g.viewport(), &release);
  };
  // This unticks row 1 through its file name, and the next click ticks it again through the box,
  // which also returns the current row to 0.
  click(1, 2);
  EXPECT_EQ(g.CellChecked(1, 1), myGrid::flexUnchecked);
  EXPECT_EQ(g.Row(), 1);
  click(1, 1);
  EXPECT_EQ(g.CellChecked(1, 1), myGrid::flexChecked);
  EXPECT_EQ(g.Row(), 0);

  // Only the check boxes can be edited.
  for (int col = 0; col < 3; ++col) {
    bool cancel = false;
    // The handler answers through cancel: it must be set for columns 0 and 2 and stay false for
    // column 1.
    form->myGrid_BeforeEdit(1, col, cancel);
    EXPECT_EQ(cancel, col != 1) << col;
  }
}

// ---------------------------------------------------------------- backup folder

TEST_F(HostTest, BrowseLeavesOneFinalSeparatorShownAsSlash) {
  auto form = LoadedWindow();
  // An empty choice stands for a cancelled dialog. The root already ends in its separator and must
  // not become "//", while "/srv/backup" gains one.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"cancel keeps the text", "", "kept"},
      {"root", "/", "/"},
      {"folder", "/srv/backup", "/srv/backup/"},
      {"folder with its separator", "/srv/backup/", "/srv/backup/"},
      {"separator the other way", "D:\\Backup", "D:/Backup/"},
  };
  for (const auto& [what, chosen, expected] : cases) {
    form->txtBackupTarget->setText("kept");
    // Replaces the folder dialog for one round. The lambda holds chosen by reference, so it must
    // not be called after cases is gone.
    const testsupport::ScopeExit browser =
        testsupport::ScopedReplace(SetFolderBrowser, [&](QWidget*) { return std::string(chosen); });
    form->cmdBrowse_Click();
    EXPECT_EQ(form->txtBackupTarget->text().toStdString(), expected) << what;
  }
}

TEST_F(HostTest, FolderBrowserIsTitledFromTheCatalogueAndOpensAtTheDesktop) {
  auto form = LoadedWindow();
  // Clears any replacement browser, because this test needs the real QFileDialog to open.
  SetFolderBrowser({});
  struct Seen {
    QString title, folder;
  };
  auto browse = [&] {
    Seen seen;
    // Queued before the click because cmdBrowse_Click blocks in the modal dialog; the timer then
    // fires inside the dialog's event loop. The capture of seen by reference holds because browse
    // is still waiting at that moment.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      seen = {dialog->windowTitle(), QDir(dialog->directory()).absolutePath()};
      // Closing the dialog lets the click handler return, and as a cancel it must leave the text
      // as "kept".
      dialog->reject();
    });
    form->txtBackupTarget->setText("kept");
    form->cmdBrowse_Click();
    EXPECT_EQ(form->txtBackupTarget->text().toStdString(), "kept");
    return seen;
  };
  Seen seen = browse();
  EXPECT_EQ(seen.title.toStdString(), T(61));
  // The home folder has no Desktop yet, so the dialog falls back to home itself; once the folder
  // is created below, the same call must open there.
  EXPECT_EQ(seen.folder, QDir(QString::fromStdString(home_.string())).absolutePath());
  fs::create_directories(home_ / "Desktop");
  seen = browse();
  EXPECT_EQ(seen.folder, QDir(QString::fromStdString((home_ / "Desktop").string())).absolutePath());
}

TEST_F(HostTest, TabLeavesTheGridAndArrowsMoveInside) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WritePrompt(PromptDir("ENU") / "sub" / name, 100);
  auto form = LoadedWindow();
  form->cmdLoadLanguage_Click();
  myGrid& g = *form->myGrid;
  ASSERT_EQ(g.Rows(), 4);
  // The user sees the paths with "/" only; the cells keep them as built.
  const QModelIndex first = g.model()->index(0, 2);
  auto* delegate = qobject_cast<QStyledItemDelegate*>(g.itemDelegateForIndex(first));
  ASSERT_NE(delegate, nullptr);
  // Only the delegate's display text is converted. Code that reads the cell gets the path as
  // built, so the check runs that value through MapPath to compare.
  const QString shown = delegate->displayText(first.data(), QLocale());
  EXPECT_EQ(shown.toStdString(), winport::MapPath(g.TextMatrix(1, 2)));
  EXPECT_EQ(shown.indexOf('\\'), -1);
  EXPECT_NE(g.TextMatrix(1, 2).find("localize/prompts/ENU"), std::string::npos);

  form->show();
  form->activateWindow();
  g.setFocus();
  // Model coordinates: the first prompt is row 0 here, though it is row 1 for TextMatrix.
  g.setCurrentCell(0, 2);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), &g);
  // Looks up the focused widget at each press, so a key sent after Tab would go to wherever the
  // focus went.
  auto press = [&](int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &down);
  };
  press(Qt::Key_Down);
  EXPECT_EQ(g.currentRow(), 1);
  EXPECT_EQ(QApplication::focusWidget(), &g);
  press(Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), &g);
  // Tab only moves the focus; the grid must not also take it as a step to another cell.
  EXPECT_EQ(g.currentRow(), 1);
}

// The window by keyboard alone: the grid's cursor keeps to the tick column and
// stays on the row Space ticked, Enter presses the focused button, F1 opens the
// help, F10 the menu bar, and the help window closes on Escape and Ctrl+W.
TEST_F(HostTest, KeyboardAlone) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WritePrompt(PromptDir("ENU") / name);
  auto form = LoadedWindow();
  form->cmdLoadLanguage_Click();
  myGrid& g = *form->myGrid;
  ASSERT_EQ(g.Rows(), 4);
  form->show();
  form->activateWindow();
  QApplication::processEvents();
  // Keyboard focus and shortcuts depend on an active window, so the test stops here when the
  // window system did not activate it.
  ASSERT_TRUE(form->isActiveWindow());

  // Tab into the grid lands on the first prompt's tick, not the empty column.
  form->cmbPromptSpeed->setFocus();
  // The reason is passed explicitly because the landing on the tick column is the behaviour for
  // arrival by Tab.
  g.setFocus(Qt::TabFocusReason);
  EXPECT_EQ(g.currentRow(), 0);
  EXPECT_EQ(g.currentColumn(), 1);
  // The cursor is already in the leftmost column it may use, so Left must not take it into the
  // empty column 0.
  QTest::keyClick(&g, Qt::Key_Left);
  EXPECT_EQ(g.currentColumn(), 1);
  QTest::keyClick(&g, Qt::Key_Down);
  QTest::keyClick(&g, Qt::Key_Space);
  // CellChecked counts the heading and currentRow does not, so grid row 2 and current row 1 are
  // the same prompt.
  EXPECT_EQ(g.CellChecked(2, 1), myGrid::flexUnchecked);
  EXPECT_EQ(g.currentRow(), 1) << "the cursor stays on the row it ticked";
  QTest::keyClick(&g, Qt::Key_Down);
  QTest::keyClick(&g, Qt::Key_Space);
  EXPECT_EQ(g.CellChecked(3, 1), myGrid::flexUnchecked);
  EXPECT_EQ(g.CellChecked(1, 1), myGrid::flexChecked);

  struct Press {
    QPushButton* button;
    int key;
    // The presses alternate between ticking and clearing, and rows 2 and 3 start unticked, so
    // every press has something to change.
    int checked;  // the ticks the button leaves
  } presses[] = {{form->cmdSelectAll, Qt::Key_Return, myGrid::flexChecked},
                 {form->cmdUnselectAll, Qt::Key_Enter, myGrid::flexUnchecked},
                 {form->cmdSelectAll, Qt::Key_Space, myGrid::flexChecked}};
  for (const Press& p : presses) {
    p.button->setFocus();
    // Must exist before the key is sent, or a click that happens at once would go uncounted.
    QSignalSpy clicked(p.button, &QPushButton::clicked);
    QTest::keyClick(p.button, static_cast<Qt::Key>(p.key));
    // A button may report its click during the key event or only after a short animation; wait
    // covers the second case by running the event loop.
    ASSERT_TRUE(clicked.count() == 1 || clicked.wait()) << p.button->objectName().toStdString();
    for (int row = 1; row < g.Rows(); ++row) EXPECT_EQ(g.CellChecked(row, 1), p.checked);
  }

  QTest::keyClick(form.get(), Qt::Key_F10);
  EXPECT_TRUE(form->mnuFile->isVisible());
  // An open menu would take the next key, so it is closed before F1 is tried.
  form->mnuFile->hide();

  ASSERT_EQ(frmHelp::Loaded(), nullptr);
  QTest::keyClick(form.get(), Qt::Key_F1);
  frmHelp* help = frmHelp::Loaded();
  ASSERT_NE(help, nullptr);
  // Opened beside or over the main window, never at the screen's corner.
  EXPECT_NE(help->pos(), QPoint(0, 0));
  for (const QKeySequence& close : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    frmHelp::ShowHelp();
    // Fetched again each round, because the window of the previous round has been destroyed and
    // the old pointer must not be used.
    help = frmHelp::Loaded();
    help->activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(help->isActiveWindow());
    // QPointer turns null when the object is destroyed, which tells a deleted window from one that
    // is merely hidden.
    QPointer<frmHelp> closed = help;
    QTest::keySequence(help, close);
    // A deletion that Qt has put off stays queued until it is delivered, so it is forced here
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull()) << close.toString().toStdString();
  }
}

// A position saved on a larger screen comes back on this one.
TEST_F(HostTest, SavedPositionIsKeptOnAVisibleScreen) {
  // The usable part of the screen, without the panels the desktop reserves.
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* what;
    QPoint saved;  // pixels
    bool moves;
  } cases[] = {{"far right and below", room.bottomRight() + QPoint(2000, 1500), true},
               {"left of and above", room.topLeft() - QPoint(3000, 800), true},
               {"inside", room.topLeft() + QPoint(10, 10), false}};
  for (const Case& c : cases) {
    // Settings hold twips, hence 15 times the pixel position.
    winport::SaveSetting("Velmora", "Settings", "FormLeft", std::to_string(c.saved.x() * 15));
    winport::SaveSetting("Velmora", "Settings", "FormTop", std::to_string(c.saved.y() * 15));
    auto form = LoadedWindow();
    // Includes the title bar and borders, so the whole frame has to fit and not just the client
    // area.
    const QRect frame = form->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << c.what;
    // For a position off the screen any place fully inside will do; one that was already visible
    // must come back unchanged.
    if (!c.moves) {
      EXPECT_EQ(form->pos(), c.saved) << c.what;
    }
  }
}

// Browse opens where the user has typed a folder, or as near to it as exists.
TEST_F(HostTest, BrowseStartsAtTheTypedFolder) {
  fs::create_directories(root_ / "backups" / "old");
  const std::string typed = (root_ / "backups" / "old").string();
  struct Case {
    std::string typed;
    // The folder expected for the typed text: a final separator is dropped, missing parts are cut
    // back to the nearest folder that exists (".../old/not/yet" gives ".../old"), and an empty
    // text gives the same start as no text at all.
    std::string start;
  } cases[] = {{typed + "/", typed}, {typed + "/not/yet", typed}, {"", BrowseStartFolder().toStdString()}};
  for (const Case& c : cases) EXPECT_EQ(BrowseStartFolder(QString::fromStdString(c.typed)).toStdString(), c.start);
}
