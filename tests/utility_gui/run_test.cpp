// The speed run, its backup, its log and its final question; the restore.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <fstream>
#include <future>

#include "Module1.h"
#include "RunCore.h"
#include "frmMain.h"
#include "host.h"
#include "modLocalize.h"
#include "modLogging.h"
#include "winport/events.h"
#include "winport/fs.h"

namespace {

// Expected texts come from the program's own strings, so the tests name a message by its number
// and not by its wording.
std::string T(int id) { return mymyLoadString(id); }

// Root passes every permission check; a locked folder needs those checks back.
class WithoutFileOverride {
 public:
  // Version 3 of the capability interface passes 64 bits as two 32-bit records, hence the arrays
  // of two. If the current state cannot be read, nothing is changed and active_ stays false.
  WithoutFileOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &header_, data_) != 0) return;
    saved_[0] = data_[0];
    saved_[1] = data_[1];
    // These capabilities have the numbers 1, 2 and 3, so the mask is binary 1110 and lies wholly
    // in the first record.
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    // Only the effective set loses the bits. They stay in the permitted set, which is what lets
    // the destructor raise them again.
    data_[0].effective &= ~mask;
    active_ = syscall(SYS_capset, &header_, data_) == 0;
  }
  ~WithoutFileOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct data_[2]{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Puts recording scripts in front of the real helpers, so a test can check both the arguments a
// helper was given and what it did to the files.
class RunTest : public HostTest {
 protected:
  void SetUp() override {
    // Must come first: it creates bin_ and the links that are replaced below.
    HostTest::SetUp();
    // The build makes the converter before these tests: without it they test nothing.
    ASSERT_TRUE(fs::exists(fs::path(VELMORA_BIN_DIR) / "sonvert")) << VELMORA_BIN_DIR;
    // Each helper records the arguments it was given, then runs the shipped one.
    for (const char* name : {"sonvert", "XCOPY"}) {
      const fs::path real = fs::path(VELMORA_BIN_DIR) / name;
      // The entry is a link to the shipped helper. Writing without removing it first would follow
      // the link and overwrite the helper itself.
      fs::remove(bin_ / name);
      // The script appends one argument a line, so several calls add up in one file until a test
      // removes it. Because of exec, the caller gets the exit status of the real helper.
      std::ofstream(bin_ / name) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \""
                                 << (root_ / name).string() << ".args\"\nexec \"" << real.string() << "\" \"$@\"\n";
      fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    // The desktop's opener, as notepad.exe finds it on the PATH.
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" << (root_ / "opened").string()
                                     << "\"\n";
    // The script keeps just its first argument and overwrites its output file, so "opened" holds
    // the path from the latest call.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }

  // Three prompts a, b, c in ENU, listed.
  std::unique_ptr<frmMain> ListedWindow(int samples = 4000) {
    // The files must exist before the language is loaded, as loading is what lists them. They take
    // grid rows 1 to 3, so b.wav is row 2.
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) WritePrompt(PromptDir("ENU") / name, samples);
    auto form = LoadedWindow();
    form->cmdLoadLanguage_Click();
    // Chosen by its value and not by its position in the list; the same 120 comes back in the
    // converter's -speed argument and in the log.
    form->cmbPromptSpeed->setCurrentIndex(form->cmbPromptSpeed->findData(120));
    return form;
  }
  std::string Prompt(const std::string& name) const { return RootPath() + "localize/prompts/ENU/" + name; }
  // The number in the name is the grid row: row 2 uses myTempWAVFile2.wav in the program
  // directory.
  std::string Temp(int row) const { return bin_.string() + "/myTempWAVFile" + std::to_string(row) + ".wav"; }

  // The run log's lines after its header, time stamps taken off.
  std::vector<std::string> LogBody() {
    // The header ends at the second line of 64 equal signs, so text counts from there on. Wholly
    // empty lines are dropped, but a stamped line without text is kept and becomes an empty
    // string.
    std::vector<std::string> body;
    int rules = 0;
    for (const std::string& line : ReadLines(winport::MapPath(LogFilePath()))) {
      if (line == std::string(64, '='))
        ++rules;
      else if (rules == 2 && !line.empty())
        body.push_back(Untimed(line));
    }
    return body;
  }
  // A helper that was not called has left no file, which reads as an empty list.
  std::vector<std::string> Args(const char* tool) { return ReadLines(root_ / (std::string(tool) + ".args")); }

  // bin_ comes first, so the scripts are found ahead of any system program of the same name. The
  // base class is built before this member, so bin_ already has its value here.
  testsupport::ScopedEnv path_{"PATH", bin_.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
};

std::vector<std::string> errorsOf(const std::vector<std::string>& body) {
  std::vector<std::string> errors;
  for (const std::string& line : body)
    if (line.find("(error)") != std::string::npos) errors.push_back(line);
  return errors;
}

}  // namespace

// ---------------------------------------------------------------- checks before anything changes

TEST_F(RunTest, ChecksThatEndTheRunEarly) {
  // The cases share one window and build on each other: the third relies on the rows selected and
  // the backup box ticked by the second.
  auto form = ListedWindow(100);
  const fs::path full = root_ / "full";
  // A folder for another language is enough to make the backup target count as used, although the
  // listed set is ENU.
  fs::create_directories(full / "DEU");
  struct Case {
    const char* what;
    std::function<void(frmMain&)> prepare;
    std::vector<ExpectedBox> boxes;
    bool settingsSaved;
  };
  // Answer 7 is No. With no row checked the run stops before saving the settings; the two backup
  // checks come after the settings are saved.
  const std::vector<Case> cases = {
      {"no row checked", [](frmMain& f) { f.cmdUnselectAll_Click(); }, {{T(49)}}, false},
      {"backup without a folder",
       [](frmMain& f) {
         f.cmdSelectAll_Click();
         f.chkBackup->setChecked(true);
         f.txtBackupTarget->setText("");
       },
       {{T(50)}},
       true},
      {"earlier backup kept",
       [&](frmMain& f) { f.txtBackupTarget->setText(QString::fromStdString(full.string() + "/")); },
       {{T(51), 7}},
       true},
  };
  for (const Case& c : cases) {
    // Clears the settings of the case before, so an ini file found afterwards was written by this
    // case.
    fs::remove_all(home_ / ".config");
    c.prepare(*form);
    Expect(c.boxes);
    form->cmdVelmora_Click();
    ExpectNoMoreBoxes();
    EXPECT_EQ(fs::exists(home_ / ".config" / "Velmora" / "Velmora.ini"), c.settingsSaved) << c.what;
    EXPECT_FALSE(fs::exists(bin_ / "logs")) << c.what;
    EXPECT_FALSE(fs::exists(root_ / "XCOPY.args")) << c.what;
    EXPECT_EQ(form->MousePointer(), vbDefault) << c.what;
    // shown_ is not emptied between cases, so this looks again at the boxes of the earlier ones.
    for (const ShownBox& box : shown_) {
      // One Enter must not overwrite the only originals.
      if (box.text == T(51)) {
        EXPECT_EQ(box.buttons, winport::vbYesNo | winport::vbDefaultButton2) << c.what;
      }
    }
  }
}

// ---------------------------------------------------------------- the run

TEST_F(RunTest, OneCheckedRowOfThreeWithBackup) {
  auto form = ListedWindow();
  form->cmdUnselectAll_Click();
  // Rows count from 1 below the heading, so this ticks b.wav alone.
  form->myGrid->SetCellChecked(2, 1, myGrid::flexChecked);
  const std::string before = ReadFile(PromptDir("ENU") / "b.wav");
  struct BackupCase {
    const char* what;
    std::function<std::string()> folder;  // the text typed into the box
    std::vector<ExpectedBox> boxes;
  };
  // The order matters: the first case leaves a backup in "empty", and the third uses that same
  // folder to bring up the question about earlier files, answered 6 for Yes.
  const std::vector<BackupCase> cases = {
      {"empty folder",
       [&] {
         fs::create_directories(root_ / "empty");
         return (root_ / "empty").string() + "\\";
       },
       {{T(16), 2}}},
      {"missing folder, no final backslash", [&] { return (root_ / "nothere" / "Backup").string(); }, {{T(16), 2}}},
      {"folder holding files", [&] { return (root_ / "empty").string() + "\\"; }, {{T(51), 6}, {T(16), 2}}},
  };
  for (const BackupCase& c : cases) {
    fs::remove(root_ / "XCOPY.args");
    fs::remove(root_ / "sonvert.args");
    // The case before has already sped b.wav up. Without a fresh copy it would be converted twice,
    // leaving about 2778 samples instead of 3333. The generated bytes are the same each time, so
    // "before" stays valid.
    WritePrompt(PromptDir("ENU") / "b.wav");
    const std::string folder = c.folder();
    form->chkBackup->setChecked(true);
    form->txtBackupTarget->setText(QString::fromStdString(folder));
    Expect(c.boxes);
    form->cmdVelmora_Click();
    ExpectNoMoreBoxes();
    // The last box is the final question; it appears while the busy pointer is still set, and the
    // pointer goes back to normal once it is answered.
    EXPECT_EQ(shown_.back().mousePointer, vbHourglass) << c.what;
    EXPECT_EQ(form->MousePointer(), vbDefault) << c.what;

    // A typed folder takes its final separator before the set's code.
    const std::string withSeparator = folder.back() == '\\' ? folder : folder + "/";
    // The backup takes the whole set folder, with subfolders, even though one row is checked.
    const std::vector<std::string> xcopy = {
        RootPath() + "localize/prompts/ENU/*.*", withSeparator + "ENU", "/s", "/e", "/i", "/r", "/y"};
    EXPECT_EQ(Args("XCOPY"), xcopy) << c.what;
    // Equal to the bytes read before the run, which shows that the copy was made ahead of the
    // conversion.
    EXPECT_EQ(ReadFile(winport::MapPath(withSeparator + "ENU/b.wav")), before) << c.what;
    EXPECT_EQ(form->txtBackupTarget->text().toStdString(), withSeparator) << c.what;
    // Exactly four arguments mean a single converter call, as the record was removed at the start
    // of the case. The output goes to the temporary file of row 2, not straight onto the prompt.
    const std::vector<std::string> convert = {Prompt("b.wav"), Temp(2), "-speed:120", "-tsm:ritmo.dll"};
    EXPECT_EQ(Args("sonvert"), convert) << c.what;

    // 4000 samples at 120 percent: about 3333 are left.
    const double bytes = static_cast<double>(WavDataBytes(PromptDir("ENU") / "b.wav"));
    EXPECT_NEAR(bytes, 3333, 80) << c.what;
    // An unchecked row keeps its full 4000 samples.
    EXPECT_EQ(WavDataBytes(PromptDir("ENU") / "a.wav"), 4000) << c.what;
    EXPECT_FALSE(fs::exists(winport::MapPath(Temp(2)))) << c.what;

    const std::vector<std::string> body = LogBody();
    // Four lines in every case, so the log read here holds one run and not the sum of the earlier
    // ones. It has to be an assertion, as the lines below index into body.
    ASSERT_EQ(body.size(), 4u) << c.what;
    EXPECT_EQ(body[0], "Adjusting prompts with setting: %120");
    EXPECT_EQ(body[1], "");
    EXPECT_EQ(body[2], "    Converting " + Prompt("b.wav"));
    EXPECT_EQ(body[3].rfind("Completed prompt update at: ", 0), 0u) << body[3];
    EXPECT_EQ(LogErrorCount(), 0);

    EXPECT_EQ(form->ProgressBar->minimum(), 1);
    // The bar runs to 4, the number of grid rows with the heading, although just one row was
    // checked.
    EXPECT_EQ(form->ProgressBar->maximum(), 4);
    EXPECT_EQ(form->ProgressBar->value(), 4);
    EXPECT_EQ(form->frameProgress->title().toStdString(), T(16));
    for (QWidget* w : std::initializer_list<QWidget*>{form->cmdBrowse, form->cmdExit, form->cmdLoadLanguage,
                                                      form->cmdSelectAll, form->cmdVelmora, form->cmdUnselectAll,
                                                      form->cmbLanguages, form->cmbPromptSpeed})
      EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  }
}

TEST_F(RunTest, FinalOkOpensTheLog) {
  auto form = ListedWindow(800);
  form->chkBackup->setChecked(false);
  // The opener writes into a FIFO read as it comes: the test waits for the opener
  // itself, however long a loaded machine takes to start it.
  const fs::path opened = root_ / "opened";
  // The FIFO must exist before the run, or the opener's redirection would create an ordinary file
  // in its place.
  ASSERT_EQ(mkfifo(opened.c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until a writer opens it, so the read needs its own thread
  // while this one drives the window.
  auto reading = std::async(std::launch::async, [&] { return ReadLines(opened); });
  // Answer 1 is OK, which opens the log; the other tests answer 2 to leave it closed.
  Expect({{T(16), 1}});
  form->cmdVelmora_Click();
  ExpectNoMoreBoxes();
  // A run that never reached the opener would leave the reader waiting for it.
  if (HasFailure()) {
    // With the reader waiting, this open succeeds, and closing it again gives the reader an end of
    // file. O_NONBLOCK keeps the open from hanging when nobody is reading: it then fails and there
    // is nothing to close.
    const int writer = open(opened.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  EXPECT_EQ(reading.get(), std::vector<std::string>(1, winport::MapPath(LogFilePath())));
  // Heading, blank line, three conversions and the closing line make six.
  EXPECT_EQ(LogBody().size(), 6u);
}

TEST_F(RunTest, FailedRowsAreLoggedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::vector<std::string> errorsOfB;  // error lines for row 2 (b.wav), prefixes
    bool bConverted;
  };
  const std::string failed = "(error) in cmdSetWAVFormat function: ";
  const std::string notCreated = "(error) file name used for target conversion not created: ";
  // Error lines are listed in the order they are logged, and "@temp" stands for the temporary
  // file's path, filled in below. The read-only case expects no "not created" line.
  const std::vector<Case> cases = {
      {"converter writes nothing",
       [this] { std::ofstream(PromptDir("ENU") / "b.wav") << "not a wave file"; },
       {failed, notCreated + "@temp"},
       false},
      {"missing wavspeed.bat",
       [this] { fs::remove(bin_ / "wavspeed.bat"); },
       {failed, failed, notCreated + "@temp"},
       false},
      {"read-only prompt",
       [this] { fs::permissions(PromptDir("ENU") / "b.wav", fs::perms::owner_read); },
       {failed},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(PromptDir("ENU"), fs::perms::owner_all);
    // Starts from new prompts, since a case may have left b.wav unreadable as audio or
    // write-protected.
    fs::remove_all(PromptDir("ENU"));
    // create_symlink fails if the name already exists, so the link goes first; one case has
    // removed it altogether, which fs::remove accepts.
    fs::remove(bin_ / "wavspeed.bat");
    fs::create_symlink(fs::path(VELMORA_BIN_DIR) / "wavspeed.bat", bin_ / "wavspeed.bat");
    auto form = ListedWindow();
    form->chkBackup->setChecked(false);
    form->cmdUnselectAll_Click();
    form->myGrid->SetCellChecked(2, 1, myGrid::flexChecked);
    c.spoil();
    // Read after spoiling, because the first case changes the content itself; what counts is that
    // the run leaves the spoiled file as it found it.
    const std::string bBefore = ReadFile(PromptDir("ENU") / "b.wav");
    Expect({{T(52), 2}});
    {
      // The block limits the loss of the override to the run, so the checks that follow have
      // normal access again.
      WithoutFileOverride locked;
      form->cmdVelmora_Click();
    }
    ExpectNoMoreBoxes();
    const std::vector<std::string> body = LogBody();
    std::vector<std::string> expected;
    for (std::string e : c.errorsOfB) {
      // e is a copy, so the table keeps its placeholder. The 5 is the length of "@temp".
      if (const auto at = e.find("@temp"); at != std::string::npos) e.replace(at, 5, Temp(2));
      expected.push_back(e);
    }
    std::vector<std::string> errors = errorsOf(body);
    // Compared one by one after the count, so a missing, extra or reordered error fails. Prefixes
    // are enough, as the rest of a line may carry details.
    ASSERT_EQ(errors.size(), expected.size());
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_EQ(LogErrorCount(), int(expected.size()));
    EXPECT_EQ(ReadFile(PromptDir("ENU") / "b.wav"), bBefore);
    EXPECT_FALSE(fs::exists(winport::MapPath(Temp(2))));
    // Looks at the whole folder, so any marker or half-written file the run leaves behind is
    // caught.
    for (const auto& e : fs::directory_iterator(PromptDir("ENU")))
      EXPECT_EQ(e.path().extension(), ".wav") << "left beside the prompts: " << e.path();
    fs::permissions(PromptDir("ENU"), fs::perms::owner_all);
  }
}

TEST_F(RunTest, NoWayOutWhileTheRunConverts) {
  auto form = ListedWindow(400);
  form->chkBackup->setChecked(false);
  const int exitsBefore = exits_;
  std::vector<bool> exitOffered;
  // Between two prompts the user reaches for File, Exit and, once, for the close box,
  // which says why the window stays.
  {
    // The hook can run several times in one conversion run. The flag limits the close attempt to
    // the first, since one "still working" box is queued.
    bool closeTried = false;
    const testsupport::ScopeExit hook = testsupport::ScopedReplace(winport::SetDoEventsHook, [&] {
      exitOffered.push_back(form->mnuExit->isEnabled());
      form->mnuExit_Click();
      if (closeTried) return;
      closeTried = true;
      QCloseEvent close;
      // sendEvent delivers at once, so the box is answered and the event's verdict is set before
      // the next line reads it. A close event starts out accepted; false means the window refused
      // it.
      QApplication::sendEvent(form.get(), &close);
      exitOffered.push_back(close.isAccepted());
    });
    // Both boxes belong to the same click: the first comes up from inside the hook, the second at
    // the end of the run.
    Expect({{T(kTextRunStillWorking), 1}, {T(16), 2}});
    form->cmdVelmora_Click();
    ExpectNoMoreBoxes();
  }
  // Without this, a hook that never ran would let the loop below pass with nothing checked.
  ASSERT_FALSE(exitOffered.empty());
  for (bool offered : exitOffered) EXPECT_FALSE(offered);
  EXPECT_EQ(exits_, exitsBefore);
  // 400 samples at 120 percent leave about 333, so the attempts to leave did not cut the run
  // short.
  for (const char* name : {"a.wav", "b.wav", "c.wav"})
    EXPECT_NEAR(static_cast<double>(WavDataBytes(PromptDir("ENU") / name)), 333, 20);
  EXPECT_TRUE(form->mnuExit->isEnabled());
}

// Without its marker an interrupted run could not be told from a finished one.
TEST_F(RunTest, SetFolderNobodyMayWriteStopsTheRunBeforeAnyConversion) {
  auto form = ListedWindow(100);
  form->chkBackup->setChecked(false);
  // Read and execute still allow listing and opening the prompts; what is refused is creating a
  // file in the folder.
  fs::permissions(PromptDir("ENU"), fs::perms::owner_read | fs::perms::owner_exec);
  // T(12) is compared as a prefix because the box goes on with details of the failure.
  Expect({{T(12), 1, true}});
  {
    WithoutFileOverride locked;
    form->cmdVelmora_Click();
  }
  ExpectNoMoreBoxes();
  // Gives write permission back, without which the files inside could not be deleted.
  fs::permissions(PromptDir("ENU"), fs::perms::owner_all);
  // The recording script creates this file on its first call, so its absence shows that the
  // converter was not started.
  EXPECT_FALSE(fs::exists(root_ / "sonvert.args"));
  EXPECT_FALSE(fs::exists(bin_ / "logs"));
  EXPECT_TRUE(form->cmdVelmora->isEnabled());
  EXPECT_TRUE(form->mnuExit->isEnabled());
}

TEST_F(RunTest, PathWithAQuoteIsNotConverted) {
  WritePrompt(PromptDir("ENU") / "say \"hi\".wav");
  auto form = ListedWindow();
  form->chkBackup->setChecked(false);
  // Four prompts and the heading row.
  ASSERT_EQ(form->myGrid->Rows(), 5);
  const std::string before = ReadFile(PromptDir("ENU") / "say \"hi\".wav");
  Expect({{T(52), 2}});
  form->cmdVelmora_Click();
  ExpectNoMoreBoxes();
  const std::vector<std::string> errors = errorsOf(LogBody());
  ASSERT_EQ(errors.size(), 1u);
  // The error must name the prompt with its quotes intact, so the user can tell which one was
  // skipped.
  EXPECT_NE(errors[0].find(Prompt("say \"hi\".wav")), std::string::npos) << errors[0];
  EXPECT_EQ(ReadFile(PromptDir("ENU") / "say \"hi\".wav"), before);
  // Four arguments for each of the three ordinary prompts; a call for the quoted name would add to
  // the count.
  EXPECT_EQ(Args("sonvert").size(), 12u) << "the three other prompts still run";
  EXPECT_NEAR(static_cast<double>(WavDataBytes(PromptDir("ENU") / "c.wav")), 3333, 80);
}

TEST_F(RunTest, FailedBackupTouchesNoPrompt) {
  auto form = ListedWindow(200);
  // A regular file cannot have folders below it, so a backup to "blocker/sub" has to fail.
  const fs::path blocker = root_ / "blocker";
  std::ofstream(blocker) << "a file where the backup folder should go";
  // The missing helper comes last, as neither XCOPY nor the PATH is put back. The PATH is changed
  // too, so that no other XCOPY can be found in a system folder.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"XCOPY fails", [&] { form->txtBackupTarget->setText(QString::fromStdString(blocker.string() + "/sub\\")); }},
      {"XCOPY missing",
       [&] {
         fs::remove(bin_ / "XCOPY");
         path_.Set("/nonexistent");
         form->txtBackupTarget->setText(QString::fromStdString((root_ / "bk").string() + "\\"));
       }},
  };
  const std::string before = ReadFile(PromptDir("ENU") / "a.wav");
  for (const auto& [what, prepare] : cases) {
    prepare();
    form->chkBackup->setChecked(true);
    Expect({{T(1), 1, true}});
    form->cmdVelmora_Click();
    ExpectNoMoreBoxes();
    EXPECT_FALSE(fs::exists(bin_ / "logs")) << what;
    // The converter was never called: a failed backup ends the run before the first prompt.
    EXPECT_FALSE(fs::exists(root_ / "sonvert.args")) << what;
    EXPECT_EQ(ReadFile(PromptDir("ENU") / "a.wav"), before) << what;
    EXPECT_EQ(form->MousePointer(), vbDefault) << what;
    EXPECT_TRUE(form->cmdVelmora->isEnabled()) << what;
  }
}

// ---------------------------------------------------------------- restore

TEST_F(RunTest, Restore) {
  auto form = ListedWindow(100);
  const fs::path backup = root_ / "backup";
  // 50 samples here against 100 in the installed prompt, so the length tells which of the two is
  // in place after each case.
  WritePrompt(backup / "ENU" / "a.wav", 50);
  WritePrompt(backup / "DEU" / "sub" / "x.wav", 60);
  // The records are made once the prompt files are in the backup. An empty string means success.
  for (const char* code : {"ENU", "DEU"}) ASSERT_EQ(RecordBackup(backup.string(), code, 120), "");
  fs::create_directories(root_ / "emptybackup");
  struct Case {
    const char* what;
    std::string folder;
    std::vector<ExpectedBox> boxes;
    bool restored;
  };
  // The question names the sets it puts back and where from.
  const std::string question = T(3) + "\n\nDEU, ENU\n" + backup.string() + "/";
  // An empty backup has no sets to name, so the line with the codes is left out.
  const std::string emptyQuestion = T(3) + "\n\n" + (root_ / "emptybackup").string() + "/";
  // "Answer yes" has to be last: it replaces a.wav, and the other cases expect the 100 samples
  // still there. Answer 6 is Yes, 7 is No.
  const std::vector<Case> cases = {
      {"no folder", "", {{T(53)}}, false},
      {"missing folder", (root_ / "gone").string() + "\\", {{T(20)}}, false},
      {"answer no", backup.string() + "\\", {{question, 7}}, false},
      {"empty backup", (root_ / "emptybackup").string() + "\\", {{emptyQuestion, 6}, {T(56)}}, false},
      {"answer yes", backup.string() + "\\", {{question, 6}, {T(56)}}, true},
  };
  for (const Case& c : cases) {
    fs::remove(root_ / "XCOPY.args");
    form->txtBackupTarget->setText(QString::fromStdString(c.folder));
    Expect(c.boxes);
    form->mnuRestorePrompts_Click();
    ExpectNoMoreBoxes();
    EXPECT_EQ(WavDataBytes(PromptDir("ENU") / "a.wav"), c.restored ? 50 : 100) << c.what;
    EXPECT_EQ(fs::exists(PromptDir("DEU") / "sub" / "x.wav"), c.restored) << c.what;
    EXPECT_EQ(form->MousePointer(), vbDefault) << c.what;
    for (const ShownBox& box : shown_) {
      // One Enter on the question must not overwrite the prompts.
      if (box.text.rfind(T(3), 0) == 0) {
        EXPECT_EQ(box.buttons, winport::vbYesNo | winport::vbDefaultButton2) << c.what;
      }
    }
    // With two boxes the last is the closing message. Unlike the final question of a run, it is
    // shown with the normal pointer already back.
    if (c.boxes.size() > 1) {
      EXPECT_EQ(shown_.back().mousePointer, vbDefault) << c.what;
    }
    if (c.restored) {
      // One copy a set, each checked against the record its backup carries.
      std::vector<std::string> xcopy;
      // The sets are copied in the order the question names them, DEU before ENU.
      for (const char* code : {"DEU", "ENU"}) {
        const std::vector<std::string> one = {winport::MapPath(c.folder) + code + "/*.*",
                                              RootPath() + "localize/prompts/" + code + "/",
                                              "/s",
                                              "/e",
                                              "/i",
                                              "/r",
                                              "/y"};
        xcopy.insert(xcopy.end(), one.begin(), one.end());
      }
      EXPECT_EQ(Args("XCOPY"), xcopy) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(root_ / "XCOPY.args")) << c.what;
    }
  }
}

TEST_F(RunTest, FailedRestoreIsNotReportedComplete) {
  auto form = ListedWindow(100);
  const fs::path backup = root_ / "backup";
  WritePrompt(backup / "DEU" / "sub" / "x.wav", 60);
  ASSERT_EQ(RecordBackup(backup.string(), "DEU", 120), "");
  form->txtBackupTarget->setText(QString::fromStdString(backup.string() + "\\"));
  // SetUp creates the ENU folder alone, so the name DEU is free for the blocking file. The second
  // case removes XCOPY for good and must stay last.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"XCOPY fails", [&] { std::ofstream(PromptDir("DEU")) << "a file where the language folder should go"; }},
      {"XCOPY missing",
       [&] {
         fs::remove(bin_ / "XCOPY");
         path_.Set("/nonexistent");
       }},
  };
  for (const auto& [what, prepare] : cases) {
    prepare();
    // Yes to the question, then the error. The completion message T(56) is not queued, so showing
    // it would fail the test as an unexpected box.
    Expect({{T(3), 6, true}, {T(12), 1, true}});
    form->mnuRestorePrompts_Click();
    ExpectNoMoreBoxes();
    EXPECT_EQ(form->MousePointer(), vbDefault) << what;
  }
}

// Beside the set list: where the listed set stands against the originals its backup records.
TEST_F(RunTest, WindowSaysWhereTheListedSetStandsAgainstItsOriginals) {
  auto form = ListedWindow();
  const fs::path backup = root_ / "backup";
  form->txtBackupTarget->setText(QString::fromStdString(backup.string() + "/"));
  // Loaded again because the backup folder was typed after the first load, and the label depends
  // on both.
  form->cmdLoadLanguage_Click();
  EXPECT_EQ(form->lblSetSpeed->text().toStdString(), T(78)) << "no record of the originals yet";

  form->chkBackup->setChecked(true);
  Expect({{T(16), 2}});
  form->cmdVelmora_Click();
  ExpectNoMoreBoxes();
  // The text holds a %s for the speed. The label is expected to be up to date right after the run,
  // without another load.
  std::string at = T(76);
  at.replace(at.find("%s"), 2, "120 %");
  EXPECT_EQ(form->lblSetSpeed->text().toStdString(), at);

  // One prompt recorded anew: the set no longer stands at one speed.
  const std::string converted = ReadFile(PromptDir("ENU") / "a.wav");
  // About as long as a converted prompt but with different sound, so the length alone would not
  // give the change away.
  WritePrompt(PromptDir("ENU") / "a.wav", 3333);
  form->cmdLoadLanguage_Click();
  EXPECT_EQ(form->lblSetSpeed->text().toStdString(), T(78));
  // Puts the converted bytes back, so the restore starts from the set as the run left it.
  std::ofstream(PromptDir("ENU") / "a.wav", std::ios::binary) << converted;

  Expect({{T(3), 6, true}, {T(56)}});
  form->mnuRestorePrompts_Click();
  ExpectNoMoreBoxes();
  // As after the run, the restore refreshes the label itself; nothing loads the set again here.
  EXPECT_EQ(form->lblSetSpeed->text().toStdString(), T(77));
}
