/*
 * Builds the main window and turns its buttons, menus and grid callbacks into calls on the
 * program's other modules. The constructor creates the controls without captions; Form_Load then
 * restores the settings, sets the captions, checks the host and fills the list of prompt sets.
 * Select lists a set's files in the grid, and a speed run or a restore reads the window through
 * FormRunHost, which also carries progress and questions back to it. Runs are synchronous and
 * events are pumped from inside them, so running_ and the disabled controls decide what a click
 * can do meanwhile. The grid, listedSet_ and the looked-up speed belong together: a listing
 * refreshes all three, a run or restore the speed alone.
 */
#include "frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>

#include "ErrorReport.h"
#include "Module1.h"
#include "RunCore.h"
#include "RegistryAPI.h"
#include "VantrelVersion.h"
#include "mdlPriority.h"
#include "modDirectorySelect.h"
#include "frmAbout.h"
#include "frmHelp.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "modUpdateCheck.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/events.h"
#include "winport/fs.h"
#include "winport/msgbox.h"
#include "winport/process.h"
#include "winport/registry.h"
#include "twips.h"

namespace {

QString T(int32_t id) { return QString::fromStdString(mymyLoadString(id)); }

std::string describe(const std::exception& e) { return AsVbError(e).Description(); }

// Can fail, so the callers here run it inside attempt; after a failure their own path variable
// simply stays empty.
std::string installRoot() { return ReadRootPath(); }

// The busy window sits this far below the main window's top edge (twips), over
// the grid it is filling rather than over the set's name and Select.
constexpr float kSplashBelowTop = 800;

// Runs one step; a failure is handed to the report and the caller goes on.
void attempt(const std::function<void()>& step, const std::function<void(const std::exception&)>& report) {
  // Only exceptions derived from std::exception are caught. What the step did before it failed is
  // not undone, and an exception thrown by the report itself goes on to the caller.
  try {
    step();
  } catch (const std::exception& e) {
    report(e);
  }
}

}  // namespace

// The order matters: connectHandlers dereferences the controls that buildLayout creates. Captions
// are still empty afterwards and come with frmMain_Auto_Init.
frmMain::frmMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmMain");
  buildLayout();
  connectHandlers();
  // From here on winport::DoEvents handles waiting Qt events of all kinds, user input included. A
  // handler that calls it can therefore be interrupted by another handler of this window.
  winport::SetDoEventsHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

frmMain::~frmMain() {
  // Takes the constructor's hook back, so a DoEvents after the window's end no longer pumps Qt's
  // events through it.
  winport::SetDoEventsHook({});
  closeSplash();
}

// Creates the controls at fixed twip positions. Qt parents own them, so the raw pointers in the
// class are never deleted by hand. The object names are set beside each control and repeat the
// member's name.
void frmMain::buildLayout() {
  setFont(DesignedFont());

  auto* client = new QWidget(this);
  client->setObjectName("client");
  // This fixed size, together with the menu bar, decides the size of the whole window through the
  // layout constraint set at the end.
  client->setFixedSize(Twips(9810), Twips(6405));
  setCentralWidget(client);

  auto label = [](QWidget* parent, const char* name) {
    auto* w = new QLabel(parent);
    w->setObjectName(name);
    return w;
  };
  auto button = [](QWidget* parent, const char* name) {
    auto* w = new QPushButton(parent);
    w->setObjectName(name);
    w->setAutoDefault(false);
    return w;
  };
  auto frame = [](QWidget* parent, const char* name) {
    auto* w = new QGroupBox(parent);
    w->setObjectName(name);
    return w;
  };

  lblPromptLanguage = label(client, "lblPromptLanguage");
  PlaceTwips(lblPromptLanguage, 90, 240, 2985, 225);
  cmbLanguages = new QComboBox(client);
  cmbLanguages->setObjectName("cmbLanguages");
  // Wide enough for the longest language name of the code table; the button
  // keeps its distance to the list.
  PlaceTwips(cmbLanguages, 3150, 180, 3300, 315);
  cmdLoadLanguage = button(client, "cmdLoadLanguage");
  PlaceTwips(cmdLoadLanguage, 6585, 180, 1455, 345);
  lblSetSpeed = label(client, "lblSetSpeed");
  PlaceTwips(lblSetSpeed, 90, 540, 9645, 195);

  frameSelectWAVFiles = frame(client, "frameSelectWAVFiles");
  PlaceTwips(frameSelectWAVFiles, 0, 750, 9795, 2835);
  // The member is named like its class and hides it, hence the leading colons on the type here and
  // on the flexChecked constants elsewhere. Positions inside a frame count from the frame's
  // corner, not the window's.
  myGrid = new ::myGrid(frameSelectWAVFiles);
  PlaceTwips(myGrid, 90, 300, 9675, 2055);
  myGrid->SetCols(3);
  // Row 0 is the header, so a grid of one row is an empty list. Loops over prompts start at row 1
  // for that reason.
  myGrid->SetRows(1);
  myGrid->SetColKey(1, "selected");
  myGrid->SetColKey(2, "FileName");
  myGrid->SetColWidth(0, 180);
  myGrid->SetColWidth(1, 240);
  myGrid->SetColWidth(2, 1605);
  cmdUnselectAll = button(frameSelectWAVFiles, "cmdUnselectAll");
  PlaceTwips(cmdUnselectAll, 60, 2400, 1935, 375);
  cmdSelectAll = button(frameSelectWAVFiles, "cmdSelectAll");
  PlaceTwips(cmdSelectAll, 2040, 2400, 1935, 375);

  frameBackupGreetings = frame(client, "frameBackupGreetings");
  PlaceTwips(frameBackupGreetings, 0, 3690, 9795, 735);
  chkBackup = new QCheckBox(frameBackupGreetings);
  chkBackup->setObjectName("chkBackup");
  // 225 twips wider than drawn, taken from the text box, for the German and
  // French captions.
  PlaceTwips(chkBackup, 60, 240, 2700, 375);
  // The backup is the user's safety net: ticked until the user says otherwise.
  chkBackup->setChecked(true);
  txtBackupTarget = new QLineEdit(frameBackupGreetings);
  txtBackupTarget->setObjectName("txtBackupTarget");
  PlaceTwips(txtBackupTarget, 2805, 315, 5610, 285);
  cmdBrowse = button(frameBackupGreetings, "cmdBrowse");
  PlaceTwips(cmdBrowse, 8460, 300, 1275, 315);

  lblTargetSpeed = label(client, "lblTargetSpeed");
  PlaceTwips(lblTargetSpeed, 120, 4620, 2535, 195);
  cmbPromptSpeed = new QComboBox(client);
  cmbPromptSpeed->setObjectName("cmbPromptSpeed");
  PlaceTwips(cmbPromptSpeed, 2700, 4560, 2445, 315);
  // Each entry carries its speed as item data, and the run reads that data rather than the index.
  // The table can be reordered without touching the run, but its first entry is the one Form_Load
  // selects.
  for (const SpeedChoice& s : kSpeedChoices) cmbPromptSpeed->addItem(QString::fromUtf8(s.text), s.value);

  frameProgress = frame(client, "frameProgress");
  PlaceTwips(frameProgress, 0, 5040, 9735, 795);
  ProgressBar = new QProgressBar(frameProgress);
  ProgressBar->setObjectName("ProgressBar");
  PlaceTwips(ProgressBar, 60, 300, 9615, 315);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);

  cmdVelmora = button(client, "cmdVelmora");
  PlaceTwips(cmdVelmora, 5760, 5970, 2235, 405);
  cmdExit = button(client, "cmdExit");
  PlaceTwips(cmdExit, 8100, 5970, 1635, 405);

  mnuFile = menuBar()->addMenu(QString());
  mnuFile->setObjectName("mnuFile");
  mnuRestorePrompts = mnuFile->addAction(QString());
  mnuRestorePrompts->setObjectName("mnuRestorePrompts");
  Seperator1 = mnuFile->addSeparator();
  Seperator1->setObjectName("Seperator1");
  mnuExit = mnuFile->addAction(QString());
  mnuExit->setObjectName("mnuExit");
  mnuHelpMenu = menuBar()->addMenu(QString());
  mnuHelpMenu->setObjectName("mnuHelpMenu");
  Help = mnuHelpMenu->addAction(QString());
  Help->setObjectName("Help");
  Seperator2 = mnuHelpMenu->addSeparator();
  Seperator2->setObjectName("Seperator2");
  About = mnuHelpMenu->addAction(QString());
  About->setObjectName("About");
  mnuCheckForUpdatedVersion = mnuHelpMenu->addAction(QString());
  mnuCheckForUpdatedVersion->setObjectName("mnuCheckForUpdatedVersion");

  // Keyboard: F1 is the help, F10 opens the menu bar, Enter presses the focused button.
  Help->setShortcut(QKeySequence(Qt::Key_F1));
  // The shortcut opens the File menu by making its action the active one in the menu bar.
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(mnuFile->menuAction()); });
  PressFocusedButtonOnEnter(this);

  // SetRunning walks the whole array without a null test, so the slots here and the array size in
  // the class must change together. The Exit menu entry is a QAction, not a QWidget, and is
  // switched separately in cmdVelmora_Click.
  runControls_[0] = cmdBrowse;
  runControls_[1] = cmdExit;
  runControls_[2] = cmdLoadLanguage;
  runControls_[3] = cmdSelectAll;
  runControls_[4] = cmdVelmora;
  runControls_[5] = cmdUnselectAll;
  runControls_[6] = cmbLanguages;
  runControls_[7] = cmbPromptSpeed;

  // A fixed single border: the window is as large as its client area and
  // menu bar, and the user cannot resize it.
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Applies the size constraint at once. The centring below uses rect(), which would otherwise
  // still hold the size from before the layout ran.
  layout()->activate();
  // Designed to open in the middle of the screen until a position is saved.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// The lambdas only forward to the handlers, so a direct call and a click take the same path. With
// this as context object, Qt drops the connections when the window goes.
void frmMain::connectHandlers() {
  connect(cmdLoadLanguage, &QPushButton::clicked, this, [this] { cmdLoadLanguage_Click(); });
  connect(cmdSelectAll, &QPushButton::clicked, this, [this] { cmdSelectAll_Click(); });
  connect(cmdUnselectAll, &QPushButton::clicked, this, [this] { cmdUnselectAll_Click(); });
  connect(cmdVelmora, &QPushButton::clicked, this, [this] { cmdVelmora_Click(); });
  connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
  connect(cmdExit, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
  connect(mnuRestorePrompts, &QAction::triggered, this, [this] { mnuRestorePrompts_Click(); });
  connect(mnuExit, &QAction::triggered, this, [this] { mnuExit_Click(); });
  connect(Help, &QAction::triggered, this, [this] { Help_Click(); });
  connect(About, &QAction::triggered, this, [this] { About_Click(); });
  connect(mnuCheckForUpdatedVersion, &QAction::triggered, this, [this] { mnuCheckForUpdatedVersion_Click(); });
  // The grid reports through plain callback members instead of signals: each holds one function,
  // and a second assignment replaces the first. Setting cancel in BeforeEdit is how the window
  // refuses an edit.
  myGrid->BeforeEdit = [this](int row, int col, bool& cancel) { myGrid_BeforeEdit(row, col, cancel); };
  myGrid->AfterEdit = [this](int row, int col) { myGrid_AfterEdit(row, col); };
  myGrid->Click = [this] { myGrid_Click(); };
}

// Sets captions only and creates nothing, so it can run again after a language change. Being
// invokable, it can also be called by name through Qt's meta-object system.
void frmMain::frmMain_Auto_Init() {
  LocalizeFormFonts(this);
  setWindowTitle(T(kTextTitle));
  lblPromptLanguage->setText(T(kTextSelectPromptSet));
  cmdLoadLanguage->setText(T(kTextSelect));
  frameSelectWAVFiles->setTitle(T(kTextSelectPrompts));
  cmdUnselectAll->setText(T(kTextUnselectAll));
  cmdSelectAll->setText(T(kTextSelectAll));
  frameBackupGreetings->setTitle(T(kTextBackupOriginalPrompts));
  chkBackup->setText(T(kTextSaveOriginalsTo));
  cmdBrowse->setText(T(kTextBrowse));
  lblTargetSpeed->setText(T(kTextAdjustPromptSpeed));
  frameProgress->setTitle(T(kTextProgress));
  cmdVelmora->setText(T(kTextTitle));
  cmdExit->setText(T(kTextExit));
  mnuFile->setTitle(T(kTextFile));
  mnuRestorePrompts->setText(T(kTextRestoreBackedUpPrompts));
  mnuExit->setText(T(kTextExit));
  mnuHelpMenu->setTitle(T(kTextHelp));
  Help->setText(T(kTextHelp));
  About->setText(T(kTextAbout));
  mnuCheckForUpdatedVersion->setText(T(kTextCheckForUpdate));
  // Runs after the last menu caption is set, since a later setText or setTitle would replace the
  // caption it worked on.
  GiveMnemonics(menuBar());
  const int fileCol = myGrid->ColIndex("FileName");
  myGrid->SetTextMatrix(0, fileCol, mymyLoadString(kTextFileName));
  // Words the speed line anew from the stored result, with no new lookup in the backup.
  showSetSpeed();
  // The menu bar's height follows its captions.
  layout()->activate();
}

// ---- what the settings keep ----

std::string frmMain::BackupTarget() const { return txtBackupTarget->text().toStdString(); }
void frmMain::SetBackupTarget(const std::string& folder) { txtBackupTarget->setText(QString::fromStdString(folder)); }

// Position and size are kept in twips, while Qt works in pixels. pos() and move() both refer to
// the outer frame, so a saved position comes back to the same place, apart from fractions cut off
// in the conversion.
float frmMain::Left() const { return static_cast<float>(pos().x() * kTwipsPerPixel); }
float frmMain::Top() const { return static_cast<float>(pos().y() * kTwipsPerPixel); }
float frmMain::Width() const { return static_cast<float>(width() * kTwipsPerPixel); }
float frmMain::Height() const { return static_cast<float>(height() * kTwipsPerPixel); }
// Changes one coordinate and keeps the other, so left and top can be restored in either order.
void frmMain::SetLeft(float twips) { move(static_cast<int>(twips / kTwipsPerPixel), pos().y()); }
void frmMain::SetTop(float twips) { move(pos().x(), static_cast<int>(twips / kTwipsPerPixel)); }
// The border is fixed: a stored size other than the window's own changes nothing.
void frmMain::SetWidth(float twips) { resize(static_cast<int>(twips / kTwipsPerPixel), height()); }
void frmMain::SetHeight(float twips) { resize(width(), static_cast<int>(twips / kTwipsPerPixel)); }

// Brings a restored position back into view, for example when the screen it was saved on is gone.
// If the frame's centre lies on no screen, the primary screen is used.
void frmMain::KeepOnScreen() {
  const QRect frame = frameGeometry();
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // The whole window where it fits, else its top left corner (title bar and menus).
  const int x = std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width()));
  // QRect::bottom() and right() name the last pixel inside, hence the + 1. Across a room from 0 to
  // 1919, a frame 700 wide at 1500 moves to 1920 - 700 = 1220. One 2000 wide would get -80, and
  // the outer max lifts that to 0, which keeps the top left corner visible.
  const int y = std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height()));
  if (x != frame.left() || y != frame.top()) move(pos() + QPoint(x - frame.left(), y - frame.top()));
}

// Remembers the number for MousePointer(), but only vbHourglass changes the cursor; any other
// value returns to the default one.
void frmMain::SetMousePointer(int pointer) {
  mousePointer_ = pointer;
  if (pointer == vbHourglass)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

// ---- start-up and exit ----

void frmMain::Form_Load() {
  // The start-up steps are guarded one by one, so failed settings, for instance, cost a message
  // but still leave the window with captions and a set list. Only a failed host check ends the
  // sequence early.
  auto report = [](const std::exception& e) { winport::MsgBox(mymyLoadString(kTextLoadProcedureError) + describe(e)); };

  SetProcessPriority(BELOW_NORMAL_PRIORITY_CLASS);
  // Must come before KeepOnScreen, which corrects the position that the settings bring back.
  attempt([&] { LoadSettings(*this); }, report);
  attempt([&] { InitalizeLanguages(); }, report);
  attempt([&] { frmMain_Auto_Init(); }, report);
  // The captions set the menu bar's height: the window's final size is known only now.
  attempt([&] { KeepOnScreen(); }, report);

  std::string languages;
  // CheckHost fills languages and returns 0, or else the id of the text that explains the failure.
  // That id picks the case and is also loaded as the message. Each failing case returns, so the
  // lists below stay unfilled.
  switch (const int32_t failed = CheckHost(languages, report)) {
    case 0:
      break;
    case kTextNoActiveLanguages:
      winport::MsgBox(mymyLoadString(failed));
      Form_Unload();
      return;
    case kTextVersionTooOld:
      // A first start often lacks the host's registry file: say where it was looked for.
      winport::MsgBox(mymyLoadString(failed) + "\n\n" + mymyLoadString(kTextRegistryFileRead) + " " +
                      winport::RegistryFilePath());
      ExitProgram(*this);
      return;
    default:
      winport::MsgBox(mymyLoadString(failed));
      ExitProgram(*this);
      return;
  }
  attempt([&] { FillLanguages(languages); }, report);
  attempt(
      [&] {
        // Selecting an entry lists nothing by itself; the grid is filled by cmdLoadLanguage_Click.
        cmbLanguages->setCurrentIndex(0);
        cmbPromptSpeed->setCurrentIndex(0);
      },
      report);
  RunTestScript();
}

void frmMain::Form_Unload() {
  // The flag is set before ExitProgram is called: should that close the window, closeEvent comes
  // back here and finds the work already under way.
  if (unloading_) return;
  unloading_ = true;
  ExitProgram(*this);
}

void frmMain::closeEvent(QCloseEvent* e) {
  // Closing mid-run would leave the set half converted: the run ends first.
  if (running_) {
    e->ignore();
    winport::MsgBox(mymyLoadString(kTextRunStillWorking));
    return;
  }
  Form_Unload();
  e->accept();
}

// Does nothing during a run, without the message closeEvent gives. The test is needed beside the
// disabled button, because running_ is set before the run core switches the controls off and the
// handler can be called directly.
void frmMain::cmdExit_Click() {
  if (!running_) ExitProgram(*this);
}
void frmMain::mnuExit_Click() {
  if (!running_) ExitProgram(*this);
}

void frmMain::Help_Click() { frmHelp::ShowHelp(); }
void frmMain::About_Click() { frmAbout::ShowModal(this); }
void frmMain::mnuCheckForUpdatedVersion_Click() { CheckForUpdatedVersion(); }

// ---- prompt sets and the prompt list ----

void frmMain::FillLanguages(const std::string& loadedLanguages) {
  cmbLanguages->clear();
  std::string piece;
  // Every piece between commas becomes an entry, empty ones too.
  size_t start = 0;
  // For "a,,b" the loop takes "a", then an empty piece at position 2, then "b", where find reports
  // no further comma and the loop ends. An empty string still gives one empty entry, and
  // duplicates are kept.
  while (true) {
    const size_t comma = loadedLanguages.find(',', start);
    piece = loadedLanguages.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The id stored with the entry is what Select and the run turn back into a code; the name is
    // for display only.
    cmbLanguages->addItem(QString::fromStdString(LanguageCodeToName(piece)), LanguageCodeToId(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

frmSplashScreen* frmMain::showSplash() {
  // Only creates the window; positioning and showing are left to the caller. An existing one is
  // reused.
  if (!splash_) splash_ = new frmSplashScreen(this);
  return splash_;
}

// Deleting the window makes the QPointer null, so SplashScreen() returns null, a second call does
// nothing, and the next showSplash builds a new window with captions in the language then in use.
void frmMain::closeSplash() {
  if (splash_) {
    splash_->close();
    delete splash_;
  }
}

// Lists the chosen set in steps that are guarded separately, so the cursor, the grid's redraw and
// the busy window are put back whichever step fails. When the folder cannot be opened, the user
// gets a message and an empty grid instead of the previous set.
void frmMain::cmdLoadLanguage_Click() {
  auto report = [](const std::exception& e) {
    winport::MsgBox(ProcedureError(AsVbError(e), "cmdLoadLanguage_Click", "Form frmMain"));
  };
  SetMousePointer(vbHourglass);
  attempt(
      [&] {
        frmSplashScreen* splash = showSplash();
        const float splashWidth = static_cast<float>(splash->width() * kTwipsPerPixel);
        // Centres the busy window in twips before converting to pixels. With Left 3000, Width 9810
        // and a busy window 5325 wide, the left edge is 3000 + 4905 - 2662.5 = 5242.5 twips.
        const float left = Left() + Width() / 2 - splashWidth / 2;
        const float top = Top() + kSplashBelowTop;
        splash->move(static_cast<int>(left / kTwipsPerPixel), static_cast<int>(top / kTwipsPerPixel));
        splash->show();
        // The listing that follows blocks the event loop, so both windows are painted now and
        // DoEvents lets the pending show events through; otherwise the busy window could stay
        // blank.
        splash->repaint();
        repaint();
        winport::DoEvents();
      },
      report);

  std::string root;
  attempt([&] { root = installRoot(); }, report);
  std::string folder;
  bool opened = false;
  attempt(
      [&] {
        const int32_t langId = cmbLanguages->currentData().toInt();
        folder = PromptFolderOf(root, LanguageIdToCode(langId));
        // A missing folder is thrown as an error so that it reaches the same report as any other
        // failure in this step, and opened stays false.
        if (!winport::FolderExists(folder)) throw winport::VbError(76, "Path not found");
        opened = true;
      },
      report);
  attempt(
      [&] {
        // Rows are added one by one, so redrawing is off until the list is complete. Cutting back
        // to the header also happens when the folder was not opened.
        myGrid->SetRedraw(false);
        myGrid->SetRows(1);
      },
      report);
  if (opened) attempt([&] { GetPromptFiles(folder); }, report);
  attempt([&] { myGrid->SetRedraw(true); }, report);
  // Set after the rows are in, because updateSetSpeed looks up this code together with the files
  // in the grid. An empty code means no set is listed and blanks the speed line.
  listedSet_ = opened ? LanguageIdToCode(cmbLanguages->currentData().toInt()) : std::string();
  updateSetSpeed();
  attempt([&] { closeSplash(); }, report);
  SetMousePointer(vbDefault);
}

void frmMain::GetPromptFiles(const std::string& folder) {
  auto report = [](const std::exception& e) {
    winport::MsgBox(ProcedureError(AsVbError(e), "GetPromptFiles", "Form frmMain"));
  };
  // Problems inside the listing come back through these hooks. An exception that ListPromptFiles
  // throws itself is not caught here and reaches the guard in cmdLoadLanguage_Click.
  ListingHooks hooks;
  hooks.g729Found = [] { winport::MsgBox(mymyLoadString(kTextG729Selected)); };
  hooks.failed = report;
  for (const std::string& path : ListPromptFiles(folder, hooks)) {
    attempt(
        [&] {
          // The old row count is the index of the new last row: with only the header, Rows() is 1,
          // so the first prompt goes into row 1. A row that fails is reported and the rest still
          // follow. Rows are appended, so the caller clears the grid first.
          const int row = myGrid->Rows();
          myGrid->SetRows(row + 1);
          myGrid->SetTextMatrix(row, myGrid->ColIndex("FileName"), path);
          myGrid->SetCellChecked(row, myGrid->ColIndex("Selected"), ::myGrid::flexChecked);
        },
        report);
  }
}

void frmMain::cmdSelectAll_Click() {
  const int col = myGrid->ColIndex("selected");
  for (int row = 1; row < myGrid->Rows(); ++row) myGrid->SetCellChecked(row, col, ::myGrid::flexChecked);
}

void frmMain::cmdUnselectAll_Click() {
  const int col = myGrid->ColIndex("selected");
  for (int row = 1; row < myGrid->Rows(); ++row) myGrid->SetCellChecked(row, col, ::myGrid::flexUnchecked);
}

void frmMain::myGrid_BeforeEdit(int /*row*/, int col, bool& cancel) {
  // Only the tick column may be edited; the file names are read back as paths by the run and must
  // stay as listed.
  if (col != myGrid->ColIndex("Selected")) cancel = true;
}

void frmMain::myGrid_AfterEdit(int /*row*/, int /*col*/) {
  // Parks the current cell in the header corner, where myGrid_Click does nothing.
  myGrid->SetRow(0);
  myGrid->SetCol(0);
}

void frmMain::myGrid_Click() {
  // A click on the file name flips the row's tick as well. The tick column itself is excluded
  // because the grid already handles edits there, and row 0 is the header.
  if (myGrid->Row() > 0 && myGrid->Col() > 1) {
    const int col = myGrid->ColIndex("Selected");
    const int row = myGrid->Row();
    myGrid->SetCellChecked(
        row, col,
        myGrid->CellChecked(row, col) == ::myGrid::flexChecked ? ::myGrid::flexUnchecked : ::myGrid::flexChecked);
  }
}

// ---- the speed run and the restore ----

namespace {

// The window as the run core sees it.
class FormRunHost : public RunHost {
 public:
  // Holds only a reference, so the form must outlive it. Each run or restore makes its own host on
  // the stack, which starts counting_ at false again.
  explicit FormRunHost(frmMain& form) : form_(form) {}
  // Includes the header, so prompts are rows 1 to RowCount() - 1.
  int RowCount() override { return form_.myGrid->Rows(); }
  bool RowChecked(int row) override {
    return form_.myGrid->CellChecked(row, form_.myGrid->ColIndex("Selected")) == ::myGrid::flexChecked;
  }
  std::string RowFile(int row) override { return form_.myGrid->TextMatrix(row, form_.myGrid->ColIndex("FileName")); }
  // The second button of a Yes/No question is No, which becomes the default. Other button sets
  // pass through unchanged, and the first argument is not used here.
  int32_t Ask(int32_t, const std::string& text, int32_t buttons) override {
    // Every Yes/No of a run or restore replaces originals or prompts: one Enter must not.
    if (winport::ButtonSet(buttons) == winport::vbYesNo) buttons |= winport::vbDefaultButton2;
    return winport::MsgBox(text, buttons);
  }
  // The leading colons are needed: inside this class the bare name would mean this method, not the
  // settings function.
  void SaveSettings() override { ::SaveSettings(form_); }
  void SetBusy(bool busy) override {
    form_.SetMousePointer(busy ? vbHourglass : vbDefault);
    if (busy && !counting_) {
      // The copy blocks the window until it ends: say what it waits for before it starts.
      form_.ProgressBar->setRange(0, 1);
      form_.ProgressBar->setValue(0);
      showOnBar(T(kTextCopyingPrompts));
    }
  }
  void RowStarted(int, int n, int total, const std::string& file) override {
    counting_ = true;
    // The file goes in last: were it earlier, a "%1" in its name could be taken for a placeholder
    // by the next arg call.
    showOnBar(T(kTextPromptOfTotal).arg(n).arg(total).arg(ShownPath(QString::fromStdString(file))));
  }
  void SetRunControlsEnabled(bool enabled) override { form_.SetRunning(!enabled); }
  void SetProgress(int minimum, int maximum, int value) override {
    form_.ProgressBar->setMaximum(maximum);
    form_.ProgressBar->setMinimum(minimum);
    form_.ProgressBar->setValue(value);
    // Keeps the window alive between steps. Clicks and close requests are handled here too, and
    // during a speed run they meet the running_ tests.
    winport::DoEvents();
  }
  // While XCOPY copies, the bar sweeps under its text and the window repaints; clicks and keys
  // wait, so nothing starts a second run or restore meanwhile.
  void Waiting() override {
    if (!counting_) {
      // The value runs from 0 to 20 and starts over: 19 gives 20, and 20 gives 21 % 21 = 0. Once
      // rows are being counted, the bar is left alone and only events are processed.
      form_.ProgressBar->setRange(0, kSweepSteps);
      form_.ProgressBar->setValue((form_.ProgressBar->value() + 1) % (kSweepSteps + 1));
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void RunFinished() override { form_.frameProgress->setTitle(T(kTextFinished)); }
  void ShowLog(const std::string& path) override {
    // A viewer that cannot start leaves the user the log's path and why.
    attempt([&] { ShowLogFile(path); },
            [&](const std::exception& e) {
              winport::MsgBox(mymyLoadString(kTextLogNotOpened) + " " + winport::MapPath(path) + "\n" + describe(e));
            });
  }
  void HideBusyWindow() override {
    // Hides without deleting; the window still belongs to closeSplash. Null is normal here, since
    // a listing removes its busy window when it ends.
    if (form_.SplashScreen()) form_.SplashScreen()->hide();
  }

 private:
  void showOnBar(const QString& text) {
    QString escaped = text;
    form_.ProgressBar->setFormat(escaped.replace(QLatin1Char('%'), QLatin1String("%%")));
    form_.ProgressBar->setTextVisible(true);
    // Paints at once, because setFormat only schedules an update and the step that follows may
    // block the event loop.
    form_.ProgressBar->repaint();
  }
  static constexpr int kSweepSteps = 20;
  frmMain& form_;
  // Turns true with the first row and stays so for this host's life. From then on the bar shows
  // the run's counts, and neither SetBusy nor Waiting writes over them.
  bool counting_ = false;
};

}  // namespace

void frmMain::SetRunning(bool running) {
  // Leaves running_ untouched. That flag covers the whole run in cmdVelmora_Click, while the
  // controls are off only for the stretch the run core asks for.
  for (QWidget* w : runControls_) w->setEnabled(!running);
}

void frmMain::cmdVelmora_Click() {
  // The choices are copied into the request before the run starts; the grid rows are read live
  // through the host.
  SpeedRunRequest request;
  // A failure is not reported here: the path stays empty and goes to the run core like that.
  attempt([&] { request.rootPath = installRoot(); }, [](const std::exception&) {});
  request.code = LanguageIdToCode(cmbLanguages->currentData().toInt());
  request.speedValue = cmbPromptSpeed->currentData().toInt();
  request.speedText = cmbPromptSpeed->currentText().toStdString();
  request.backup = chkBackup->isChecked();
  if (request.backup) {
    // A typed folder takes its final separator, so the backup lands inside it.
    txtBackupTarget->setText(QString::fromStdString(WithFinalSeparator(txtBackupTarget->text().toStdString())));
  }
  // Read after the separator was added, so the request and the text box agree. With the backup
  // unticked, the text goes along as typed.
  request.backupFolder = txtBackupTarget->text().toStdString();
  FormRunHost host(*this);
  // Leaving mid-run would leave the set half converted: from the first log
  // line on, the window lets events through, so the way out closes first.
  running_ = true;
  mnuExit->setEnabled(false);
  RunSpeedAdjustment(request, host);
  ProgressBar->setTextVisible(false);
  mnuExit->setEnabled(true);
  running_ = false;
  updateSetSpeed();
}

// Looked up when the set is listed and after each run or restore; shown in the window's language.
void frmMain::updateSetSpeed() {
  // Cleared first, so a failed lookup cannot leave an old speed on show. The two fields keep three
  // results apart: lookup failed, lookup done without finding a speed, and speed found.
  setSpeed_ = std::nullopt;
  setSpeedKnown_ = false;
  if (!listedSet_.empty()) {
    std::vector<std::string> prompts;
    const int fileCol = myGrid->ColIndex("FileName");
    // Takes all listed files, ticked or not, since the line speaks of the whole set.
    for (int row = 1; row < myGrid->Rows(); ++row) prompts.push_back(myGrid->TextMatrix(row, fileCol));
    attempt(
        [&] {
          setSpeed_ = SpeedAgainstOriginals(installRoot(), listedSet_, txtBackupTarget->text().toStdString(), prompts);
          setSpeedKnown_ = true;
        },
        [](const std::exception&) {});
  }
  showSetSpeed();
}

void frmMain::showSetSpeed() {
  // Tested first, because an empty setSpeed_ only means "unknown" once a lookup has succeeded;
  // before that the line stays blank.
  if (listedSet_.empty() || !setSpeedKnown_) {
    lblSetSpeed->clear();
  } else if (!setSpeed_) {
    lblSetSpeed->setText(T(kTextStandsUnknown));
  } else if (*setSpeed_ == kOriginalSpeed) {
    lblSetSpeed->setText(T(kTextStandsAtOriginals));
  } else {
    QString text = T(kTextStandsAt);
    text.replace(QStringLiteral("%s"), QString::number(*setSpeed_) + QStringLiteral(" %"));
    // The placeholder is replaced as plain text: a speed of 90 puts "90 %" in place of "%s".
    lblSetSpeed->setText(text);
  }
}

void frmMain::mnuRestorePrompts_Click() {
  RestoreRequest request;
  // Unlike the speed run, a restore reports an unreadable root, then goes on with an empty path.
  attempt([&] { request.rootPath = installRoot(); },
          [](const std::exception& e) { winport::MsgBox(mymyLoadString(kTextPromptRoutineError) + describe(e)); });
  request.backupFolder = txtBackupTarget->text().toStdString();
  FormRunHost host(*this);
  RunRestore(request, host);
  ProgressBar->setTextVisible(false);
  updateSetSpeed();
}

// ---- backup folder ----

void frmMain::cmdBrowse_Click() {
  // The dialog belongs to the focused control, or to the button when nothing has the focus, as can
  // happen when the handler is called directly.
  QWidget* owner = QApplication::focusWidget() ? QApplication::focusWidget() : cmdBrowse;
  const std::string folder = BrowseForFolder(owner, txtBackupTarget->text());
  // An empty result means no folder was chosen: the typed one stays. The test also makes the later
  // look at the last character possible.
  if (folder.empty()) return;
  // The chosen folder always ends with one separator, shown as "/".
  const std::string shown = winport::MapPath(folder);
  // A mapped path "/srv/old" becomes "/srv/old/", while "/" stays as it is.
  txtBackupTarget->setText(QString::fromStdString(shown.back() == '/' ? shown : shown + "/"));
}
