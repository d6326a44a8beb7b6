#include "RunCore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <utility>

#include "RegistryAPI.h"
#include "VantrelVersion.h"
#include "modLocalize.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/fs.h"
#include "winport/hoststatus.h"
#include "winport/msgbox.h"
#include "winport/process.h"
#include "winport/safefile.h"
#include "winport/system.h"

namespace {

constexpr const char* kInstallKey = "SOFTWARE\\Corvale\\Tessaro\\1.0";
constexpr const char* kLanguagesKey = "SOFTWARE\\Corvale\\SystemParameters\\1.0";
constexpr const char* kMarkerName = ".Velmora-run-in-progress";
constexpr const char* kLockName = "Velmora.lock";
constexpr const char* kTempPrefix = "myTempWAVFile";

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string withSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string describe(const std::exception& e) {
  if (auto* vb = dynamic_cast<const winport::VbError*>(&e)) return vb->Description();
  return e.what();
}

// Runs one step; a failure goes to the report and the caller goes on.
template <class Step, class Report>
void attempt(Step&& step, Report&& report) {
  try {
    step();
  } catch (const std::exception& e) {
    report(e);
  }
}

// The canonical form of a path, or empty when it does not exist.
std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> r(::realpath(path.c_str(), nullptr), &free);
  return r ? std::string(r.get()) : std::string();
}

bool isInside(const std::string& path, const std::string& folder) {
  const std::string f = withSlash(folder);
  return path.size() > f.size() && path.compare(0, f.size(), f) == 0;
}

// A backup folder inside the prompt folders would be backed up into itself and
// converted by the next run; it need not exist yet.
bool insidePromptFolders(const std::string& backupFolder, const std::string& promptRoot) {
  std::error_code ec;
  const std::string root = std::filesystem::weakly_canonical(promptRoot, ec).string();
  const std::string backup = std::filesystem::weakly_canonical(winport::MapPath(backupFolder), ec).string();
  return withSlash(backup) == withSlash(root) || isInside(backup, root);
}

// One run or restore at a time per program folder: two hosts sharing the
// folder would otherwise share its temporary files. Released when the process
// ends, whatever way it ends.
class RunLock {
 public:
  RunLock() {
    const std::string dir = winport::AppPath();
    fd_ = ::open((dir + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    writable_ = fd_ >= 0;
    // A program folder nobody may write to (an installed one) is locked itself.
    if (fd_ < 0) fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      why_ = "cannot open " + dir + ": " + std::strerror(errno);
      return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      why_ = holder();
      ::close(fd_);
      fd_ = -1;
      return;
    }
    held_ = true;
    if (writable_) {
      const std::string me = winport::HostName() + ", process " + std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, me.data(), me.size(), 0) < 0) {
        // Only a courtesy for the next one refused.
      }
    }
  }
  ~RunLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  bool Held() const { return held_; }
  const std::string& Why() const { return why_; }

 private:
  std::string holder() const {
    char buf[256] = {};
    const ssize_t n = writable_ ? ::pread(fd_, buf, sizeof buf - 1, 0) : 0;
    std::string who(buf, n > 0 ? static_cast<size_t>(n) : 0);
    while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
    return who.empty() ? winport::AppPath() : who;
  }

  int fd_ = -1;
  bool writable_ = false;
  bool held_ = false;
  std::string why_;
};

// Where the converter writes: the program folder, as in a build tree; an
// installed one belongs to root, so anyone else works in their state folder.
std::string temporaryFolder() {
  const std::string app = winport::AppPath();
  if (::faccessat(AT_FDCWD, app.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return app;
  try {
    return UserStateFolder();
  } catch (const std::exception&) {
    return app;
  }
}

// Left over by a run that was killed: never taken for a new result.
void removeStaleTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(kTempPrefix, 0) == 0 && lower(name).size() > 4 &&
        lower(name).compare(name.size() - 4, 4, ".wav") == 0)
      ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

// A copy killed before its rename leaves ".<name>.tmp-XXXXXXXX" (ours and
// XCOPY's) or ".<name>.sonral-XXXXXX" (the converter's) beside a prompt.
bool isLeftCopy(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  auto endsWithMark = [&](const char* mark, size_t letters) {
    const size_t at = name.rfind(mark);
    return at != std::string::npos && at > 1 && name.size() == at + std::strlen(mark) + letters;
  };
  return endsWithMark(".tmp-", 8) || endsWithMark(".sonral-", 6);
}

void removeLeftCopies(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subFolders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      subFolders.push_back(name);
    else if (S_ISREG(st.st_mode) && isLeftCopy(name))
      ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
  for (const std::string& sub : subFolders) removeLeftCopies(dir + "/" + sub);
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  char ba[65536], bb[65536];
  while (true) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    const auto na = fa.gcount(), nb = fb.gcount();
    if (na != nb || std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) return false;
    if (na == 0 || !fa || !fb) return !fa.bad() && !fb.bad() && fa.eof() == fb.eof();
  }
}

// The marker of a run that converts: written after the backup, one line per
// converted prompt, removed when the run completes. Found at the start of the
// next run, it means the set holds converted and original prompts side by side.
class RunMarker {
 public:
  explicit RunMarker(std::string path) : path_(std::move(path)) {}

  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // A marker whose run is still alive, from another program folder: its lock is held.
  static bool Live(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }
  // The backup folder the interrupted run made, empty when it made none.
  static std::string BackupOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("backup\t", 0) == 0) return line.substr(7);
    return {};
  }

  void Begin(const std::string& backupSet, int speed) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw winport::VbError::FromErrno(errno);
    // Held while the run lives, so a run from another program folder tells it from a dead one.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    append("backup\t" + backupSet + "\nspeed\t" + std::to_string(speed) + "\n");
  }
  void Converted(const std::string& prompt) { append("converted\t" + prompt + "\n"); }
  void End() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  ~RunMarker() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  void append(const std::string& text) {
    if (fd_ < 0) return;
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fdatasync(fd_) != 0)
      throw winport::VbError::FromErrno(errno ? errno : EIO);
  }
  std::string path_;
  int fd_ = -1;
};

// XCOPY's exit status, or -1 when it did not end normally.
int32_t runXcopy(const std::string& command) {
  return winport::WaitForExitCode(winport::Shell(command, winport::vbNormalFocus));
}

std::string xcopyFailure(int32_t code) {
  return code < 0 ? "XCOPY did not end normally" : "XCOPY ended with exit code " + std::to_string(code);
}

// A backup folder must mean to XCOPY what it means to the user.
bool backupPathRefused(const std::string& folder) {
  if (folder.find('"') != std::string::npos) return true;
  const size_t backslash = folder.find('\\');
  // The folder browser's final separator is the one backslash allowed.
  return backslash != std::string::npos && backslash != folder.size() - 1;
}

// The restore that puts an interrupted run's set back, before anything else.
bool restoreInterrupted(const std::string& backupSet, const std::string& promptFolder, RunHost& host) {
  const std::string command = "XCOPY \"" + withSlash(backupSet) + "*.*\" \"" + withSlash(promptFolder) +
                              "\" /s /e /i /r /y";
  host.SetBusy(true);
  int32_t code = -1;
  std::string why;
  attempt([&] { code = runXcopy(command); }, [&](const std::exception& e) { why = describe(e); });
  host.SetBusy(false);
  if (code != 0) {
    host.Ask(12, mymyLoadString(12) + (why.empty() ? xcopyFailure(code) : why), winport::vbOKOnly);
    return false;
  }
  ::unlink(RunMarkerPath(promptFolder).c_str());
  host.Ask(56, mymyLoadString(56), winport::vbOKOnly);
  return true;
}

}  // namespace

std::string ReadRootPath() {
  return VariantToText(QueryRegistryValue(HKEY_LOCAL_MACHINE, kInstallKey, "Root Path", REG_TYPE_SZ));
}

std::string PromptRootOf(const std::string& rootPath) {
  return withSlash(winport::MapPath(rootPath)) + "localize/prompts/";
}

std::string PromptFolderOf(const std::string& rootPath, const std::string& code) {
  return PromptRootOf(rootPath) + code;
}

std::string RunMarkerPath(const std::string& promptFolder) {
  return withSlash(winport::MapPath(promptFolder)) + kMarkerName;
}

std::string WithFinalSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
  return folder + "/";
}

std::vector<std::string> ListPromptFiles(const std::string& folder, const ListingHooks& hooks) {
  std::vector<std::string> prompts;
  bool warned = false;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    std::vector<std::string> subFolders, files;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      if (hooks.failed) hooks.failed(winport::VbError::FromErrno(errno == ENOENT ? ENOTDIR : errno));
      return;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // A link to a folder is never followed: it could lead out of the set or
      // back into it, and its prompts would be converted twice.
      if (::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        subFolders.push_back(name);
      } else if (S_ISREG(st.st_mode) ||
                 (S_ISLNK(st.st_mode) && ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
        files.push_back(name);
      }
    }
    ::closedir(d);
    std::sort(subFolders.begin(), subFolders.end());
    std::sort(files.begin(), files.end());
    // Sub-folders first: a G.729 stop below must not hide this folder's own prompts.
    for (const std::string& sub : subFolders) walk(dir + "/" + sub);
    for (const std::string& name : files) {
      const std::string path = dir + "/" + name;
      if (lower(path).find("g729") != std::string::npos) {
        if (!warned) {
          warned = true;
          if (hooks.g729Found) hooks.g729Found();
        }
        break;
      }
      const size_t dot = name.rfind('.');
      const std::string ext = dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
      if (ext != "wav" || lower(name.substr(0, 11)) == "phholdmusic") continue;
      prompts.push_back(path);
    }
  };
  std::string top = winport::MapPath(folder);
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  walk(top);
  return prompts;
}

int32_t CheckHost(std::string& loadedLanguages, const std::function<void(const std::exception&)>& report) {
  attempt([&] { LocalVantrelVersion = GetVantrelVersion(); }, report);
  if (!VantrelVersionAtLeast(3, 1, 1, 0)) return 36;
  if (winport::InRemoteSession()) return 35;
  // A status component that cannot be made or asked counts as a server on line.
  bool failed = false;
  int32_t state = 0;
  std::unique_ptr<winport::HostStatusComponent> status;
  auto fail = [&](const std::exception& e) {
    failed = true;
    report(e);
  };
  // Made and asked in two steps, each reporting its own failure.
  attempt([&] { status = winport::HostStatusComponent::Create(); }, fail);
  attempt(
      [&] {
        if (!status) throw winport::VbError(91, "Object variable or With block variable not set");
        state = status->GetState();
      },
      fail);
  if (failed || state == winport::kHostStateOnline) return 55;
  attempt(
      [&] {
        loadedLanguages =
            VariantToText(QueryRegistryValue(HKEY_LOCAL_MACHINE, kLanguagesKey, "TUI Languages Loaded", REG_TYPE_SZ));
      },
      report);
  if (loadedLanguages.empty()) return 54;
  return 0;
}

RunOutcome RunSpeedAdjustment(const SpeedRunRequest& request, RunHost& host) {
  auto logError = [](const std::exception& e) {
    WriteLogLine("(error) in cmdSetWAVFormat function: " + describe(e), true);
  };
  auto tell = [&](int32_t id, const std::string& more = {}) {
    host.Ask(id, mymyLoadString(id) + more, winport::vbOKOnly);
  };

  const int rows = host.RowCount();
  if (rows < 1) {
    tell(48);
    return RunOutcome::Stopped;
  }
  bool any = false;
  for (int row = 1; row < rows && !any; ++row) any = host.RowChecked(row);
  if (!any) {
    tell(49);
    return RunOutcome::Stopped;
  }

  host.SaveSettings();

  const std::string promptRoot = PromptRootOf(request.rootPath);
  const std::string promptFolder = PromptFolderOf(request.rootPath, request.code);
  const std::string backupFolder = WithFinalSeparator(request.backupFolder);
  const std::string backupSet = winport::MapPath(backupFolder) + request.code;

  if (request.backup) {
    if (backupFolder.empty()) {
      tell(50);
      return RunOutcome::Stopped;
    }
    if (backupPathRefused(backupFolder)) {
      tell(kTextBackupPathRefused, " " + backupFolder);
      return RunOutcome::Stopped;
    }
    if (insidePromptFolders(backupFolder, promptRoot)) {
      tell(kTextBackupInsidePrompts, " " + winport::MapPath(backupFolder));
      return RunOutcome::Stopped;
    }
  }

  RunLock lock;
  if (!lock.Held()) {
    tell(kTextRunLocked, " " + lock.Why());
    return RunOutcome::Stopped;
  }
  const std::string tempFolder = temporaryFolder();
  removeStaleTemporaries(tempFolder);

  // A set left half converted is put back first, never backed up or converted again.
  const std::string marker = RunMarkerPath(promptFolder);
  if (RunMarker::Live(marker)) {
    tell(kTextRunLocked, " " + marker);
    return RunOutcome::Stopped;
  }
  removeLeftCopies(promptFolder);
  if (RunMarker::Exists(marker)) {
    const std::string interruptedBackup = RunMarker::BackupOf(marker);
    if (interruptedBackup.empty() || !winport::FolderExists(interruptedBackup)) {
      tell(kTextInterruptedNoBackup, " " + marker);
      return RunOutcome::Stopped;
    }
    if (host.Ask(kTextRestoreInterrupted, mymyLoadString(kTextRestoreInterrupted) + " " + interruptedBackup,
                 winport::vbYesNo) == winport::vbYes)
      restoreInterrupted(interruptedBackup, promptFolder, host);
    return RunOutcome::Stopped;
  }

  if (request.backup) {
    bool holdsFiles = false;
    attempt([&] {
      holdsFiles = winport::FolderExists(backupFolder) &&
                   (!winport::ListSubFolders(backupFolder).empty() || !winport::ListFiles(backupFolder).empty());
    }, logError);
    if (holdsFiles && host.Ask(51, mymyLoadString(51), winport::vbYesNo) == winport::vbNo) return RunOutcome::Stopped;
    host.SetBusy(true);
    // The backup is the safety net: without a complete one no prompt is touched.
    std::string why;
    attempt([&] {
      const int32_t code =
          runXcopy("XCOPY \"" + promptFolder + "/*.*\" \"" + backupFolder + request.code + "\" /s /e /i /r /y");
      if (code != 0) why = xcopyFailure(code);
    }, [&](const std::exception& e) { why = describe(e); });
    // Every prompt about to change must have its twin in the backup.
    for (int row = 1; row < rows && why.empty(); ++row) {
      if (!host.RowChecked(row)) continue;
      // The listing joins with "/": a backslash or a quote is a name's own, and such
      // a prompt is never converted, so it needs no twin.
      const std::string prompt = host.RowFile(row);
      if (prompt.find_first_of("\"\\") != std::string::npos) continue;
      if (!isInside(prompt, promptFolder)) {
        why = "no backup of " + prompt;
        continue;
      }
      const std::string copy = backupSet + prompt.substr(promptFolder.size());
      if (!sameBytes(prompt, copy)) why = copy + " does not match " + prompt;
    }
    if (!why.empty()) {
      host.SetBusy(false);
      tell(1, "\n" + why);
      return RunOutcome::Stopped;
    }
  }

  // Without its marker an interrupted run could not be told from a finished one.
  RunMarker progress(marker);
  try {
    progress.Begin(request.backup ? backupSet : std::string(), request.speedValue);
  } catch (const std::exception& e) {
    progress.End();
    host.SetBusy(false);
    tell(12, describe(e) + ": " + marker);
    return RunOutcome::Stopped;
  }

  host.SetBusy(true);
  attempt([&] { OpenLogFile(GenerateNewLogFileName()); }, logError);
  WriteLogLine("Adjusting prompts with setting: " + request.speedText, true);
  WriteLogLine("", true);

  host.SetRunControlsEnabled(false);
  host.SetProgress(1, rows, 1);

  int total = 0;
  for (int row = 1; row < rows; ++row) total += host.RowChecked(row) ? 1 : 0;
  int n = 0;
  const std::string realRoot = realPath(promptRoot);
  // By canonical name: a replaced prompt is a new file, with a new inode.
  std::set<std::string> converted;
  for (int row = 1; row < rows; ++row) {
    if (host.RowChecked(row)) {
      const std::string temp = tempFolder + "/" + kTempPrefix + std::to_string(row) + ".wav";
      attempt([&] {
        if (winport::FileExists(temp)) winport::DeleteFileForce(temp);
      }, logError);
      std::string prompt;
      attempt([&] { prompt = host.RowFile(row); }, logError);
      host.RowStarted(row, ++n, total, prompt);
      // What the converter and XCOPY would read otherwise than the user does:
      // a double quote ends the quoted argument, a backslash becomes a separator.
      std::string refused;
      if (prompt.find('"') != std::string::npos || temp.find('"') != std::string::npos) {
        refused = "(error) file name holds a double quote, not converted: " +
                  (prompt.find('"') != std::string::npos ? prompt : temp);
      } else if (prompt.find('\\') != std::string::npos) {
        refused = "(error) file name holds a backslash, not converted: " + prompt;
      }
      // A prompt that is a link is converted at its target, once, and only
      // inside the prompt folders.
      std::string target;
      if (refused.empty()) {
        target = realPath(prompt);
        struct stat st;
        if (target.empty() || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
          refused = "(error) prompt file not found, not converted: " + prompt;
        } else if (realRoot.empty() || !isInside(target, realRoot)) {
          refused = "(error) prompt leads outside the prompt folders, not converted: " + prompt;
        } else if (!converted.insert(target).second) {
          refused = "(error) prompt is the same file as one already converted, not converted again: " + prompt;
        }
      }
      if (!refused.empty()) {
        WriteLogLine(refused, true);
      } else {
        const std::string command = "wavspeed.bat \"" + prompt + "\" \"" + temp + "\" -speed:" +
                                    std::to_string(request.speedValue) + " -tsm:ritmo.dll";
        WriteLogLine("    Converting " + prompt, true);
        winport::RegisterTemporaryFile(temp);
        int32_t pid = 0;
        attempt([&] { pid = winport::Shell(command, winport::vbHide); }, logError);
        if (pid > 0) winport::WaitForProcess(pid, -1);
        // Written beside the prompt, flushed and renamed over it, owner, group
        // and mode kept: the prompt is always either its old or its new content.
        attempt([&] {
          if (const std::string why = winport::ReplaceFileWithCopy(temp, target); !why.empty())
            throw winport::VbError(75, why);
          progress.Converted(prompt);
        }, logError);
        attempt([&] {
          if (!winport::FileExists(temp))
            WriteLogLine("(error) file name used for target conversion not created: " + temp, true);
          else
            winport::DeleteFileForce(temp);
        }, logError);
        winport::UnregisterTemporaryFile(temp);
      }
    }
    host.SetProgress(1, rows, row + 1);
  }

  host.SetRunControlsEnabled(true);
  progress.End();

  WriteLogLine("Completed prompt update at: " + GeneralDateTime(std::time(nullptr)), true);
  host.RunFinished();
  CloseLogFile();

  const bool errors = LogErrorCount() > 0;
  const int32_t id = errors ? 52 : 16;
  if (host.Ask(id, mymyLoadString(id), winport::vbOKCancel) == winport::vbOK) host.ShowLog(LogFilePath());
  host.SetBusy(false);
  return errors ? RunOutcome::FinishedWithErrors : RunOutcome::Finished;
}

RestoreOutcome RunRestore(const RestoreRequest& request, RunHost& host) {
  const std::string backup = WithFinalSeparator(request.backupFolder);
  auto tell = [&](int32_t id, const std::string& more = {}) {
    host.Ask(id, mymyLoadString(id) + more, winport::vbOKOnly);
  };
  if (backup.empty()) {
    tell(53);
    return RestoreOutcome::Stopped;
  }
  if (!winport::FolderExists(backup)) {
    tell(20);
    return RestoreOutcome::Stopped;
  }
  if (backupPathRefused(backup)) {
    tell(kTextBackupPathRefused, " " + backup);
    return RestoreOutcome::Stopped;
  }
  const std::string promptRoot = PromptRootOf(request.rootPath);
  if (insidePromptFolders(backup, promptRoot)) {
    tell(kTextBackupInsidePrompts, " " + winport::MapPath(backup));
    return RestoreOutcome::Stopped;
  }
  RunLock lock;
  if (!lock.Held()) {
    tell(kTextRunLocked, " " + lock.Why());
    return RestoreOutcome::Stopped;
  }
  if (host.Ask(3, mymyLoadString(3), winport::vbYesNo) == winport::vbNo) return RestoreOutcome::Stopped;
  host.SetBusy(true);
  removeLeftCopies(promptRoot.substr(0, promptRoot.size() - 1));
  // Completion is reported only for a copy that XCOPY made: 0 copied, 1 found
  // nothing to copy; anything else left the prompts as they were, or half done.
  bool copied = false;
  attempt([&] {
    const int32_t code =
        runXcopy("XCOPY \"" + winport::MapPath(backup) + "*.*\" \"" + promptRoot + "\" /s /e /i /r /y");
    if (code != 0 && code != 1) throw winport::VbError(75, xcopyFailure(code));
    copied = true;
  }, [&](const std::exception& e) { tell(12, describe(e)); });
  // A set that was half converted is whole again once its backup is back.
  if (copied) {
    attempt([&] {
      for (const std::string& code : winport::ListSubFolders(backup)) ::unlink(RunMarkerPath(promptRoot + code).c_str());
    }, [](const std::exception&) {});
  }
  host.HideBusyWindow();
  host.SetBusy(false);
  if (copied) tell(56);
  return copied ? RestoreOutcome::Restored : RestoreOutcome::Failed;
}
