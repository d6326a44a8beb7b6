// The main window: start-up checks, prompt sets and their grid, the speed run,
// the restore and the backup folder. Every handler can be called directly, so
// a headless driver runs the same steps the buttons run.
#pragma once
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <optional>
#include <string>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <cstdint>
#include <string>

#include "Module1.h"
#include "frmSplashScreen.h"
#include "myGrid.h"

class frmMain : public QMainWindow, public SettingsForm {
  Q_OBJECT
 public:
  explicit frmMain(QWidget* parent = nullptr);
  ~frmMain() override;

  // Start-up and the way out.
  void Form_Load();
  void Form_Unload();
  Q_INVOKABLE void frmMain_Auto_Init();

  // Prompt sets and the prompt list.
  void FillLanguages(const std::string& loadedLanguages);
  void cmdLoadLanguage_Click();
  void GetPromptFiles(const std::string& folder);
  void cmdSelectAll_Click();
  void cmdUnselectAll_Click();
  void myGrid_BeforeEdit(int row, int col, bool& cancel);
  void myGrid_AfterEdit(int row, int col);
  void myGrid_Click();

  // The speed run, the restore and the backup folder.
  void cmdVelmora_Click();
  void mnuRestorePrompts_Click();
  void cmdBrowse_Click();

  void cmdExit_Click();
  void mnuExit_Click();
  void Help_Click();
  void About_Click();
  void mnuCheckForUpdatedVersion_Click();

  // What the settings keep: the typed backup folder, position and size in twips.
  std::string BackupTarget() const override;
  void SetBackupTarget(const std::string& folder) override;
  float Left() const override;
  float Top() const override;
  float Width() const override;
  float Height() const override;
  void SetLeft(float twips) override;
  void SetTop(float twips) override;
  void SetWidth(float twips) override;
  void SetHeight(float twips) override;
  void KeepOnScreen() override;

  int MousePointer() const { return mousePointer_; }
  void SetMousePointer(int pointer);

  // The busy window while it exists (created on first use, closed after a listing).
  frmSplashScreen* SplashScreen() const { return splash_; }
  // A speed run is converting: its buttons and lists are off.
  void SetRunning(bool running);
  // A speed run is under way: File, Exit, the Exit button and closing wait for it.
  bool Running() const { return running_; }

  QLabel* lblPromptLanguage;
  QComboBox* cmbLanguages;
  QPushButton* cmdLoadLanguage;
  QGroupBox* frameSelectWAVFiles;
  ::myGrid* myGrid;
  QPushButton* cmdUnselectAll;
  QPushButton* cmdSelectAll;
  QGroupBox* frameBackupGreetings;
  QCheckBox* chkBackup;
  QLineEdit* txtBackupTarget;
  QPushButton* cmdBrowse;
  QLabel* lblTargetSpeed;
  // Where the listed set stands against its originals, from its backup's record.
  QLabel* lblSetSpeed;
  QComboBox* cmbPromptSpeed;
  QGroupBox* frameProgress;
  QProgressBar* ProgressBar;
  QPushButton* cmdVelmora;
  QPushButton* cmdExit;

  QMenu* mnuFile;
  QAction* mnuRestorePrompts;
  QAction* Seperator1;
  QAction* mnuExit;
  QMenu* mnuHelpMenu;
  QAction* Help;
  QAction* Seperator2;
  QAction* About;
  QAction* mnuCheckForUpdatedVersion;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildLayout();
  void connectHandlers();
  frmSplashScreen* showSplash();
  void closeSplash();
  void updateSetSpeed();
  void showSetSpeed();

  int mousePointer_ = 0;
  bool running_ = false;
  bool unloading_ = false;
  QPointer<frmSplashScreen> splash_;
  std::string listedSet_;  // the set the grid lists, empty before the first Select
  std::optional<int> setSpeed_;
  bool setSpeedKnown_ = false;
  // The controls a run disables, in the order it disables them.
  QWidget* runControls_[8] = {};
};
