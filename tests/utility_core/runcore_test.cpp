// The speed run and the restore without a window: a scripted host, the real
// XCOPY, and a converter that marks what it converted, so that every prompt
// can be told apart as original, converted once or converted twice.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "RunCore.h"
#include "modLocalize.h"
#include "modLogging.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/fs.h"
#include "winport/msgbox.h"

using namespace testsupport;

namespace fs = std::filesystem;

namespace {

// Plays the window's part in a run: offers its rows, all of them checked, and records each
// question. A question without a scripted answer gets its first button, so a test scripts just the
// answers that should lead elsewhere.
class ScriptedHost : public RunHost {
 public:
  std::vector<std::string> rows;  // row 1 is rows[0]
  std::map<int32_t, int32_t> answers;
  std::vector<int32_t> asked;
  std::vector<std::string> texts;
  int settingsSaved = 0;

  // One more than the number of prompts, because rows count from 1: two prompts give 3.
  int RowCount() override { return static_cast<int>(rows.size()) + 1; }
  bool RowChecked(int) override { return true; }
  // Row 0 or a row past the end makes at throw instead of reading outside the vector.
  std::string RowFile(int row) override { return rows.at(static_cast<size_t>(row - 1)); }
  // Number and text are stored together before answering, so asked[i] and texts[i] belong to the
  // same question.
  int32_t Ask(int32_t id, const std::string& text, int32_t buttons) override {
    asked.push_back(id);
    texts.push_back(text);
    if (auto it = answers.find(id); it != answers.end()) return it->second;
    return winport::FirstButtonAnswer(buttons);
  }
  void SaveSettings() override { ++settingsSaved; }
  bool Asked(int32_t id) const { return std::find(asked.begin(), asked.end(), id) != asked.end(); }
};

// Lays out a program folder, a host folder with the prompt set ENU and the path of a backup
// folder, all below one temporary folder. A test prepares files, calls List, then Run, and reads
// the prompts, the backup, the log and the recorded questions afterwards.
class RunCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_ / "bin";
    root_ = dir_ / "host/";
    set_ = root_ + "localize/prompts/ENU";
    fs::create_directories(bin_);
    fs::create_directories(set_);
    // The run takes XCOPY from the program folder, which lets a test put a failing one in its
    // place.
    fs::copy_file(XCOPY_PATH, bin_ + "/XCOPY");
    // The conversion appends a mark to the prompt: two marks are a prompt converted twice.
    WriteScript(bin_ + "/wavspeed.bat", "cat \"$1\" > \"$2\" && printf '+%s' \"${3#-speed:}\" >> \"$2\"");
    // Set here and not in member initialisers because bin_ gets its value only in SetUp.
    // overrides_ is the last member, so the settings are undone before the folder goes.
    overrides_.push_back(ScopedSetting(winport::SetAppPath, bin_, ""));
    overrides_.push_back(ScopedSetting(winport::SetAppExeName, "Velmora", ""));
    overrides_.push_back(
        ScopedReplace(winport::SetMsgBoxAnswerer,
                      [](const std::string&, int32_t b, const std::string&) { return winport::FirstButtonAnswer(b); }));
    // The content names its prompt, so "original a.wav+120" reads as prompt a converted once, at
    // 120.
    for (const char* name : {"a.wav", "b.wav"}) Prompt(name, std::string("original ") + name);
  }
  // Comes before the members are destroyed, so the log is closed while the temporary folder still
  // stands, and the next test does not start with an open log.
  void TearDown() override { CloseLogFile(); }

  // Folders in rel are made first. A backslash is an ordinary character in a file name here, so a
  // name with one lies directly in the set.
  void Prompt(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(set_ + "/" + rel).parent_path());
    WriteFile(set_ + "/" + rel, bytes);
  }
  std::string Read(const std::string& rel) const { return ReadFile(set_ + "/" + rel); }

  // Takes the rows from what the set holds at this moment: prompts and links have to be in place
  // before the call.
  void List() { host_.rows = ListPromptFiles(set_, {}); }
  RunOutcome Run(bool backup = true) {
    SpeedRunRequest r;
    r.rootPath = root_;
    r.code = "ENU";
    r.speedValue = 120;
    r.speedText = "%120";
    r.backup = backup;
    r.backupFolder = backupFolder_;
    return RunSpeedAdjustment(r, host_);
  }
  // Gives the log's error lines from the mark "(error)" on, so that the time and the indentation
  // before it do not matter. Lines end with CR LF and getline removes just the LF, so the CR is
  // cut off by hand.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::ifstream in(winport::MapPath(LogFilePath()));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find("(error)") != std::string::npos) lines.push_back(line.substr(line.find("(error)")));
    }
    return lines;
  }

  TempDir dir_;
  std::string bin_, root_, set_;
  // SetUp does not create this folder, so a run with a backup has to make it. The set's copy goes
  // into its subfolder ENU.
  std::string backupFolder_ = dir_ / "backup/";
  ScriptedHost host_;
  std::vector<ScopeExit> overrides_;
};

TEST_F(RunCoreTest, CleanRunBacksUpVerifiesConvertsOnceAndClearsItsMarker) {
  List();
  ASSERT_EQ(Run(), RunOutcome::Finished);
  EXPECT_EQ(Read("a.wav"), "original a.wav+120");
  // No mark in the copy: the backup was made before the conversion.
  EXPECT_EQ(ReadFile(backupFolder_ + "ENU/a.wav"), "original a.wav");
  // A marker left behind would make the next run take this one for interrupted.
  EXPECT_FALSE(fs::exists(RunMarkerPath(set_)));
  EXPECT_TRUE(host_.Asked(16));
  EXPECT_EQ(host_.settingsSaved, 1);
}

TEST_F(RunCoreTest, SecondRunFromTheSameProgramFolderIsRefusedBeforeAnythingIsTouched) {
  List();
  // Another process (another host sharing the folder) holds the lock.
  const std::string lockFile = bin_ + "/Velmora.lock";
  // The child takes an exclusive lock and sleeps. The lock lasts until the child dies and its
  // descriptor is closed, as with a run on another host.
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
    ::flock(fd, LOCK_EX);
    (void)!::write(fd, "hostB, process 42\n", 18);
    ::pause();
    _exit(0);
  }
  // The child writes its line after it has the lock, so a file with content means the lock is
  // held. The wait ends after 400 rounds of 5 ms, 2 seconds.
  for (int i = 0; i < 400 && ReadFile(lockFile).empty(); ++i) ::usleep(5000);
  // These look like the working files of the other run; a refused run must not clean them away
  // while that one is alive.
  WriteFile(bin_ + "/myTempWAVFile1.wav", "left by the other run");
  WriteFile(set_ + "/.a.wav.tmp-AbCdEfGh", "being written by the other run");
  fs::create_directories(backupFolder_ + "ENU");
  EXPECT_EQ(Run(), RunOutcome::Stopped);
  // Killed before the first ASSERT, which could leave the test and the sleeping child behind.
  // waitpid returns once the child is gone, and its lock with it.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_GE(host_.asked.size(), 1u);
  EXPECT_EQ(host_.asked[0], kTextRunLocked);
  // The refusal quotes the line in the lock file, so the user can see who holds it.
  EXPECT_NE(host_.texts[0].find("hostB, process 42"), std::string::npos) << host_.texts[0];
  EXPECT_EQ(Read("a.wav"), "original a.wav");
  EXPECT_TRUE(fs::is_empty(backupFolder_ + "ENU"));
  EXPECT_EQ(ReadFile(bin_ + "/myTempWAVFile1.wav"), "left by the other run");
  // Once the other run has ended (killed), its temporary files go before anything is
  // converted; a hidden file in the set is no run's unless a marker names it.
  fs::remove_all(backupFolder_);
  // The lock file is still there with its old line: a held lock refuses a run, the mere file does
  // not.
  ASSERT_EQ(Run(), RunOutcome::Finished);
  EXPECT_FALSE(fs::exists(bin_ + "/myTempWAVFile1.wav"));
  EXPECT_EQ(ReadFile(set_ + "/.a.wav.tmp-AbCdEfGh"), "being written by the other run");
}

// Runs and restores of one host's prompts from any program folder exclude each other.
TEST_F(RunCoreTest, PromptsLockedByAnotherRunAreLeftAlone) {
  List();
  const pid_t holder = fork();
  if (holder == 0) {
    // This lock is on the prompts folder itself, opened read-only as a directory, so it works
    // across program folders and adds no file to the prompts.
    const int fd = ::open((root_ + "localize/prompts").c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_EX);
    // Written after flock has returned, so the parent knows the lock is held as soon as the file
    // exists.
    std::ofstream(dir_ / "held") << "1";
    ::pause();
    _exit(0);
  }
  for (int i = 0; i < 4000 && !fs::exists(dir_ / "held"); ++i) ::usleep(5000);
  fs::create_directories(backupFolder_);
  // Both outcomes are stored while the child holds the lock and compared after it is killed, so a
  // failed check cannot leave it running.
  const RunOutcome run = Run();
  const RestoreOutcome restore = RunRestore({root_, backupFolder_}, host_);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(run, RunOutcome::Stopped);
  EXPECT_EQ(restore, RestoreOutcome::Stopped);
  // One refusal for each call: the restore does not even get to its usual question 3.
  EXPECT_EQ(host_.asked, (std::vector<int32_t>{kTextPromptsLocked, kTextPromptsLocked}));
  EXPECT_EQ(Read("a.wav"), "original a.wav");
  EXPECT_TRUE(fs::is_empty(backupFolder_));
}

TEST_F(RunCoreTest, LinksNeverLeadAConversionOutOfTheSetOrRoundItTwice) {
  fs::create_directories(dir_ / "elsewhere");
  WriteFile(dir_ / "elsewhere/x.wav", "outside");
  // This link leads back to the set: following it would list a.wav again as loop/a.wav, and so on
  // without end.
  fs::create_directory_symlink(".", set_ + "/loop");
  fs::create_directory_symlink(dir_ / "elsewhere", set_ + "/out");
  // Links to files are listed as rows, so these two have to be told apart when their turn to
  // convert comes: alias.wav leads to a prompt of the set, outside.wav out of it.
  fs::create_symlink("a.wav", set_ + "/alias.wav");
  fs::create_symlink(dir_ / "elsewhere/x.wav", set_ + "/outside.wav");
  List();
  ASSERT_EQ(host_.rows.size(), 4u);  // a, alias, b, outside: no folder link followed
  EXPECT_EQ(Run(false), RunOutcome::FinishedWithErrors);
  // The prompt was in the rows under two names but bears one mark.
  EXPECT_EQ(Read("a.wav"), "original a.wav+120");
  EXPECT_EQ(Read("b.wav"), "original b.wav+120");
  EXPECT_TRUE(fs::is_symlink(set_ + "/alias.wav"));
  EXPECT_TRUE(fs::is_symlink(set_ + "/outside.wav"));
  EXPECT_EQ(ReadFile(dir_ / "elsewhere/x.wav"), "outside");
  const auto errors = LogLines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            "(error) prompt is the same file as one already converted, not converted again: " + set_ + "/alias.wav");
  EXPECT_EQ(errors[1], "(error) prompt leads outside its prompt set, not converted: " + set_ + "/outside.wav");
}

TEST_F(RunCoreTest, NameHoldingABackslashIsRefusedAndItsNamesakeConvertedOnce) {
  // Two different files: busy.wav in the folder greetings, and one directly in the set with a
  // backslash in its name. Read as a separator, the backslash would lead both to the first file,
  // which would then be converted twice.
  Prompt("greetings/busy.wav", "original busy");
  Prompt("greetings\\busy.wav", "original odd");
  Prompt("lone\\one.wav", "original lone");  // no folder "lone": nothing it could alias
  List();
  EXPECT_EQ(Run(), RunOutcome::FinishedWithErrors);
  EXPECT_EQ(Read("greetings/busy.wav"), "original busy+120");
  EXPECT_EQ(Read("greetings\\busy.wav"), "original odd");
  EXPECT_EQ(Read("lone\\one.wav"), "original lone");
  // Refused for conversion, but still part of the backup.
  EXPECT_EQ(ReadFile(backupFolder_ + "ENU/greetings\\busy.wav"), "original odd");
  const auto errors = LogLines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "(error) file name holds a backslash, not converted: " + set_ + "/greetings\\busy.wav");
  EXPECT_EQ(errors[1], "(error) file name holds a backslash, not converted: " + set_ + "/lone\\one.wav");
}

TEST_F(RunCoreTest, BackupThatDoesNotHoldEveryPromptStopsTheRunUntouched) {
  struct Case {
    const char* name;
    std::string xcopy;  // the XCOPY the program folder holds
  };
  // The last two scripts exit with 0, so the exit code alone cannot vouch for a backup. The third
  // leaves an a.wav of no bytes and no b.wav at all.
  const Case cases[] = {
      {"XCOPY fails", "echo 'disk full' >&2; exit 4"},
      {"XCOPY claims success but copies nothing", "exit 0"},
      {"XCOPY leaves an empty copy", "mkdir -p \"${2%/}\" && : > \"${2%/}/a.wav\"; exit 0"},
  };
  List();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies from an earlier round could make a failed backup look complete.
    fs::remove_all(backupFolder_);
    fs::remove(bin_ + "/XCOPY");
    WriteScript(bin_ + "/XCOPY", c.xcopy);
    host_.asked.clear();
    EXPECT_EQ(Run(), RunOutcome::Stopped);
    ASSERT_FALSE(host_.asked.empty());
    // Only the last question is compared, as others may come before it.
    EXPECT_EQ(host_.asked.back(), 1);
    EXPECT_EQ(Read("a.wav"), "original a.wav");
    EXPECT_EQ(Read("b.wav"), "original b.wav");
    EXPECT_FALSE(fs::exists(RunMarkerPath(set_)));
  }
  // A prompt of another set has no backup in this one.
  fs::remove(bin_ + "/XCOPY");
  // copy_file refuses to overwrite an existing file, hence the removal just before.
  fs::copy_file(XCOPY_PATH, bin_ + "/XCOPY");
  fs::create_directories(root_ + "localize/prompts/DEU");
  WriteFile(root_ + "localize/prompts/DEU/d.wav", "original d");
  // The run still asks for ENU, so the backup holds no copy of this DEU prompt. The run stops
  // rather than convert it without one.
  host_.rows.push_back(root_ + "localize/prompts/DEU/d.wav");
  fs::remove_all(backupFolder_);
  EXPECT_EQ(Run(), RunOutcome::Stopped);
  EXPECT_EQ(host_.asked.back(), 1);
  EXPECT_EQ(ReadFile(root_ + "localize/prompts/DEU/d.wav"), "original d");
}

TEST_F(RunCoreTest, BackupFolderThatCannotBeTakenAsTypedIsRefused) {
  struct Case {
    std::string folder;
    int32_t text;
  };
  // The first two are refused for a quote and a backslash in the path. The other two would put the
  // backup among the prompts, once inside the set and once in the folder that holds the sets.
  const Case cases[] = {
      {dir_ / "bk\"x/", kTextBackupPathRefused},
      {dir_ / "bk\\x/", kTextBackupPathRefused},
      {root_ + "localize/prompts/ENU/bk/", kTextBackupInsidePrompts},
      {root_ + "localize/prompts/", kTextBackupInsidePrompts},
  };
  List();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    backupFolder_ = c.folder;
    host_.asked.clear();
    EXPECT_EQ(Run(), RunOutcome::Stopped);
    ASSERT_EQ(host_.asked.size(), 1u);
    EXPECT_EQ(host_.asked[0], c.text);
    EXPECT_EQ(Read("a.wav"), "original a.wav");
    EXPECT_FALSE(fs::exists(dir_ / "bk\"x")) << "nothing is created";
  }
  // A typed folder without its final separator: the backup goes inside it.
  backupFolder_ = dir_ / "typed";
  ASSERT_EQ(Run(), RunOutcome::Finished);
  EXPECT_EQ(ReadFile(dir_ / "typed/ENU/a.wav"), "original a.wav");
  EXPECT_FALSE(fs::exists(dir_ / "typedENU"));
}

TEST_F(RunCoreTest, InterruptedRunIsPutBackNeverConvertedOrBackedUpAgain) {
  List();
  // The first run stops after one prompt: its converter dies on b.
  WriteScript(bin_ + "/wavspeed.bat",
              "case \"$1\" in *b.wav) kill -KILL $PPID; exit 1;; esac; "
              "cat \"$1\" > \"$2\" && printf '+%s' \"${3#-speed:}\" >> \"$2\"");
  // The converter kills its parent process, $PPID, so this run has to happen in a child or the
  // test itself would die.
  const pid_t first = fork();
  if (first == 0) {
    ScriptedHost h;
    h.rows = host_.rows;
    SpeedRunRequest r{root_, "ENU", 120, "%120", true, backupFolder_};
    RunSpeedAdjustment(r, h);
    // _exit skips the destructors: a child that got this far must not remove the temporary folder
    // the parent is still using.
    _exit(0);
  }
  int status = 0;
  waitpid(first, &status, 0);
  // Ended by the signal and not by _exit, so the run really was cut short between a and b.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Read("a.wav"), "original a.wav+120");
  ASSERT_EQ(Read("b.wav"), "original b.wav");
  ASSERT_TRUE(fs::exists(RunMarkerPath(set_)));
  WriteScript(bin_ + "/wavspeed.bat", "cat \"$1\" > \"$2\" && printf '+%s' \"${3#-speed:}\" >> \"$2\"");

  // No: nothing is touched, and the backup keeps the originals.
  host_.answers[kTextRestoreInterrupted] = winport::vbNo;
  EXPECT_EQ(Run(), RunOutcome::Stopped);
  EXPECT_EQ(host_.asked, std::vector<int32_t>{kTextRestoreInterrupted});
  EXPECT_EQ(Read("a.wav"), "original a.wav+120");
  EXPECT_EQ(ReadFile(backupFolder_ + "ENU/a.wav"), "original a.wav");

  // Yes: the set is put back and the next run starts from the originals.
  host_.answers[kTextRestoreInterrupted] = winport::vbYes;
  // Putting the set back uses up this run: it ends as Stopped with nothing converted, and the
  // conversion needs another one.
  EXPECT_EQ(Run(), RunOutcome::Stopped);
  EXPECT_EQ(Read("a.wav"), "original a.wav");
  EXPECT_FALSE(fs::exists(RunMarkerPath(set_)));
  EXPECT_TRUE(host_.Asked(56));
  host_.asked.clear();
  ASSERT_EQ(Run(), RunOutcome::Finished);
  // Without the restore the new run would have started from the converted prompt and left
  // "+120+120".
  EXPECT_EQ(Read("a.wav"), "original a.wav+120");
  EXPECT_EQ(Read("b.wav"), "original b.wav+120");
}

TEST_F(RunCoreTest, RunOfAnotherProgramFolderStillConvertingTheSetIsLeftAlone) {
  List();
  // Each line of a marker is a name, a tab and a value. This one names a backup, as a run that
  // makes one would.
  std::ofstream(RunMarkerPath(set_)) << "backup\t" << backupFolder_ << "ENU\n";
  const pid_t other = fork();
  if (other == 0) {
    // The lock is on the marker inside the set, so it is seen from any program folder, unlike the
    // lock file beside the program.
    const int fd = ::open(RunMarkerPath(set_).c_str(), O_WRONLY);
    ::flock(fd, LOCK_EX);
    std::ofstream(dir_ / "held") << "1";
    ::pause();
    _exit(0);
  }
  for (int i = 0; i < 400 && !fs::exists(dir_ / "held"); ++i) ::usleep(5000);
  const RunOutcome outcome = Run();
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(outcome, RunOutcome::Stopped);
  // A marker whose lock is held belongs to a living run, so no restore is offered; the same marker
  // without a lock means an interrupted one.
  EXPECT_EQ(host_.asked, std::vector<int32_t>{kTextRunLocked});
  EXPECT_EQ(Read("a.wav"), "original a.wav");
  EXPECT_FALSE(fs::exists(backupFolder_ + "ENU"));
}

TEST_F(RunCoreTest, InterruptedRunWithoutBackupNamesItsListAndConvertsNothing) {
  List();
  // Nothing follows the tab after "backup", so there is no copy to go back to. The converted lines
  // tell which prompts were done.
  std::ofstream(RunMarkerPath(set_)) << "backup\t\nspeed\t120\nconverted\t" << set_ << "/a.wav\n";
  EXPECT_EQ(Run(false), RunOutcome::Stopped);
  ASSERT_EQ(host_.asked.size(), 1u);
  EXPECT_EQ(host_.asked[0], kTextInterruptedNoBackup);
  // The message gives the marker's path, where the user can read which prompts were already
  // converted.
  EXPECT_NE(host_.texts[0].find(RunMarkerPath(set_)), std::string::npos);
  EXPECT_EQ(Read("a.wav"), "original a.wav");
}

TEST_F(RunCoreTest, RestoreClearsTheMarkOfTheSetsItPutBack) {
  // Builds by hand what an interrupted run leaves: the original in the backup, the converted
  // prompt in the set and a marker naming the backup.
  fs::create_directories(backupFolder_ + "ENU");
  WriteFile(backupFolder_ + "ENU/a.wav", "original a.wav");
  WriteFile(set_ + "/a.wav", "original a.wav+120");
  std::ofstream(RunMarkerPath(set_)) << "backup\t" << backupFolder_ << "ENU\n";
  // Empty text means success; anything else would be the error.
  ASSERT_EQ(RecordBackup(backupFolder_, "ENU", 120), "");
  EXPECT_EQ(RunRestore({root_, backupFolder_}, host_), RestoreOutcome::Restored);
  EXPECT_EQ(Read("a.wav"), "original a.wav");
  EXPECT_FALSE(fs::exists(RunMarkerPath(set_)));
  // Question 3 gets its first button, which lets the restore go ahead, and 56 follows once the
  // prompts are back.
  EXPECT_EQ(host_.asked, (std::vector<int32_t>{3, 56}));
}

TEST_F(RunCoreTest, PromptKeepsOwnerGroupAndModeThroughTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the prompt to another owner";
  const std::string a = set_ + "/a.wav";
  // The test runs as root, so a converted file left with the id of its writer would show 0 here
  // instead of 65534.
  ASSERT_EQ(::chown(a.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
  List();
  ASSERT_EQ(Run(), RunOutcome::Finished);
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // The mask drops the file type and keeps the permission bits with set-user-id, set-group-id and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read("a.wav"), "original a.wav+120");
  // The backup's record keeps them; its copy is the backing-up user's, so the prompt's owner
  // cannot change the backup.
  EXPECT_NE(ReadFile(ManifestPath(backupFolder_, "ENU")).find("\t0640\t65534:65534\t"), std::string::npos);
  ASSERT_EQ(::stat((backupFolder_ + "ENU/a.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
