#include "RunCore.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <utility>

#include "RegistryAPI.h"
#include "VantrelVersion.h"
#include "modLocalize.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/fs.h"
#include "winport/hoststatus.h"
#include "winport/lock.h"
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

bool isInside(const std::string& path, const std::string& folder) {
  const std::string f = withSlash(folder);
  return path.size() > f.size() && path.compare(0, f.size(), f) == 0;
}

// A backup folder inside the prompt folders would be backed up into itself and
// converted by the next run; it need not exist yet.
bool insidePromptFolders(const std::string& backupFolder, const std::string& promptRoot) {
  const std::string root = winport::ResolvePath(promptRoot);
  const std::string backup = winport::ResolvePath(winport::MapPath(backupFolder));
  return withSlash(backup) == withSlash(root) || isInside(backup, root);
}

// Where the converter writes: the program folder, as in a build tree; an
// installed one belongs to root, so anyone else works in their state folder.
std::string temporaryFolder() {
  const std::string app = winport::AppPath();
  if (winport::MayWriteInto(app)) return app;
  try {
    return UserStateFolder();
  } catch (const std::exception&) {
    return app;
  }
}

// Left over by a run that was killed: never taken for a new result.
void removeStaleTemporaries(const std::string& dir) {
  std::vector<winport::FolderEntry> entries;
  try {
    entries = winport::ReadFolder(dir);
  } catch (const winport::VbError&) {
    return;
  }
  for (const winport::FolderEntry& e : entries) {
    if (e.name.rfind(kTempPrefix, 0) == 0 && lower(e.name).size() > 4 &&
        lower(e.name).compare(e.name.size() - 4, 4, ".wav") == 0)
      winport::RemoveEntry(dir + "/" + e.name);
  }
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
  std::vector<winport::FolderEntry> entries;
  try {
    entries = winport::ReadFolder(dir);
  } catch (const winport::VbError&) {
    return;
  }
  std::vector<std::string> subFolders;
  for (const auto& [name, kind] : entries) {
    if (kind == winport::EntryKind::Folder)
      subFolders.push_back(name);
    else if (kind == winport::EntryKind::File && isLeftCopy(name))
      winport::RemoveEntry(dir + "/" + name);
  }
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
    const winport::EntryKind kind = winport::KindOf(path, false);
    return kind != winport::EntryKind::Missing && kind != winport::EntryKind::Unreachable;
  }
  // A marker whose run is still alive, from another program folder: its lock is held.
  static bool Live(const std::string& path) { return winport::IsLockHeld(path); }
  // The backup folder the interrupted run made, empty when it made none.
  static std::string BackupOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("backup\t", 0) == 0) return line.substr(7);
    return {};
  }

  // Held while the run lives, so a run from another program folder tells it from a dead one.
  void Begin(const std::string& backupSet, int speed) {
    file_.Create(path_, "backup\t" + backupSet + "\nspeed\t" + std::to_string(speed) + "\n");
  }
  void Converted(const std::string& prompt) { file_.Append("converted\t" + prompt + "\n"); }
  void End() {
    file_.Close();
    winport::RemoveEntry(path_);
  }

 private:
  std::string path_;
  winport::JournalFile file_;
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
  const std::string command =
      "XCOPY \"" + withSlash(backupSet) + "*.*\" \"" + withSlash(promptFolder) + "\" /s /e /i /r /y";
  host.SetBusy(true);
  int32_t code = -1;
  std::string why;
  attempt([&] { code = runXcopy(command); }, [&](const std::exception& e) { why = describe(e); });
  host.SetBusy(false);
  if (code != 0) {
    host.Ask(12, mymyLoadString(12) + (why.empty() ? xcopyFailure(code) : why), winport::vbOKOnly);
    return false;
  }
  winport::RemoveEntry(RunMarkerPath(promptFolder));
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
    std::vector<winport::FolderEntry> entries;
    try {
      entries = winport::ReadFolder(dir);
    } catch (const winport::VbError& e) {
      if (hooks.failed) hooks.failed(e);
      return;
    }
    for (const auto& [name, kind] : entries) {
      // A link to a folder is never followed: it could lead out of the set or
      // back into it, and its prompts would be converted twice.
      if (kind == winport::EntryKind::Folder) {
        subFolders.push_back(name);
      } else if (kind == winport::EntryKind::File ||
                 (kind == winport::EntryKind::Link &&
                  winport::KindOf(dir + "/" + name, true) == winport::EntryKind::File)) {
        files.push_back(name);
      }
    }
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

  // One run or restore at a time per program folder: two hosts sharing the
  // folder would otherwise share its temporary files.
  winport::FolderLock lock(winport::AppPath(), kLockName);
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
    attempt(
        [&] {
          holdsFiles = winport::FolderExists(backupFolder) &&
                       (!winport::ListSubFolders(backupFolder).empty() || !winport::ListFiles(backupFolder).empty());
        },
        logError);
    if (holdsFiles && host.Ask(51, mymyLoadString(51), winport::vbYesNo) == winport::vbNo) return RunOutcome::Stopped;
    host.SetBusy(true);
    // The backup is the safety net: without a complete one no prompt is touched.
    std::string why;
    attempt(
        [&] {
          const int32_t code =
              runXcopy("XCOPY \"" + promptFolder + "/*.*\" \"" + backupFolder + request.code + "\" /s /e /i /r /y");
          if (code != 0) why = xcopyFailure(code);
        },
        [&](const std::exception& e) { why = describe(e); });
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
  const std::string realRoot = winport::RealPath(promptRoot);
  // By canonical name: a replaced prompt is a new file, with a new inode.
  std::set<std::string> converted;
  for (int row = 1; row < rows; ++row) {
    if (host.RowChecked(row)) {
      const std::string temp = tempFolder + "/" + kTempPrefix + std::to_string(row) + ".wav";
      attempt(
          [&] {
            if (winport::FileExists(temp)) winport::DeleteFileForce(temp);
          },
          logError);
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
        target = winport::RealPath(prompt);
        if (target.empty() || winport::KindOf(target, true) != winport::EntryKind::File) {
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
        const std::string command = "wavspeed.bat \"" + prompt + "\" \"" + temp +
                                    "\" -speed:" + std::to_string(request.speedValue) + " -tsm:ritmo.dll";
        WriteLogLine("    Converting " + prompt, true);
        winport::RegisterTemporaryFile(temp);
        int32_t pid = 0;
        attempt([&] { pid = winport::Shell(command, winport::vbHide); }, logError);
        if (pid > 0) winport::WaitForProcess(pid, -1);
        // Written beside the prompt, flushed and renamed over it, owner, group
        // and mode kept: the prompt is always either its old or its new content.
        attempt(
            [&] {
              if (const std::string why = winport::ReplaceFileWithCopy(temp, target); !why.empty())
                throw winport::VbError(75, why);
              progress.Converted(prompt);
            },
            logError);
        attempt(
            [&] {
              if (!winport::FileExists(temp))
                WriteLogLine("(error) file name used for target conversion not created: " + temp, true);
              else
                winport::DeleteFileForce(temp);
            },
            logError);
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
    const std::string shown = winport::MapPath(backup);
    tell(kTextBackupInsidePrompts, " " + shown);
    return RestoreOutcome::Stopped;
  }
  // One at a time per program folder, runs and restores alike.
  winport::FolderLock lock(winport::AppPath(), kLockName);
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
  attempt(
      [&] {
        const int32_t code =
            runXcopy("XCOPY \"" + winport::MapPath(backup) + "*.*\" \"" + promptRoot + "\" /s /e /i /r /y");
        if (code != 0 && code != 1) throw winport::VbError(75, xcopyFailure(code));
        copied = true;
      },
      [&](const std::exception& e) { tell(12, describe(e)); });
  // A set that was half converted is whole again once its backup is back.
  if (copied) {
    attempt(
        [&] {
          for (const std::string& code : winport::ListSubFolders(backup))
            ::unlink(RunMarkerPath(promptRoot + code).c_str());
        },
        [](const std::exception&) {});
  }
  host.HideBusyWindow();
  host.SetBusy(false);
  if (copied) tell(56);
  return copied ? RestoreOutcome::Restored : RestoreOutcome::Failed;
}
