// The speed run, the restore, the start-up checks and the prompt listing, free of
// any window: the main window and the headless mode both drive these, each
// through its own RunHost.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winport/error.h"

// Text ids of the run's own situations, beyond the original catalogue.
enum RunTextId : int32_t {
  kTextRunLocked = 63,
  kTextRestoreInterrupted = 64,
  kTextInterruptedNoBackup = 65,
  kTextBackupPathRefused = 66,
  kTextBackupInsidePrompts = 67,
  kTextPromptsLocked = 68,
  kTextRestoreUnfinished = 69,
  kTextBackupRefused = 70,
  kTextBackupFolderNotOurs = 71,
  kTextRestoreIncomplete = 72,
  kTextMarkerUntrusted = 73,
  kTextAlreadyAtSpeed = 74,
  kTextInterruptedCheck = 75,
  kTextStandsAt = 76,
  kTextStandsAtOriginals = 77,
  kTextStandsUnknown = 78,
};

// Catalogue texts the run and the restore show.
enum CatalogueTextId : int32_t {
  kTextAborting = 1,
  kTextConfirmRestore = 3,
  kTextPromptRoutineError = 12,
  kTextFinished = 16,
  kTextNoBackupFound = 20,
  kTextNoPromptSet = 48,
  kTextNoPromptChecked = 49,
  kTextNoBackupFolder = 50,
  kTextOverwriteBackup = 51,
  kTextFinishedWithErrors = 52,
  kTextNoRestoreFolder = 53,
  kTextRestoreComplete = 56,
};

// What the run needs of whoever drives it: the grid, the questions and the
// window's state. Everything but the grid has a do-nothing default.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // Grid rows, the header row included.
  virtual int RowCount() = 0;
  virtual bool RowChecked(int row) = 0;
  virtual std::string RowFile(int row) = 0;
  // A message box with a catalogue text; the id tells the headless mode which
  // question it is without reading the text. Returns the button pressed.
  virtual int32_t Ask(int32_t textId, const std::string& text, int32_t buttons) = 0;
  virtual void SaveSettings() {}
  virtual void SetBusy(bool /*busy*/) {}
  // The run's buttons and lists (and File, Exit) off during the conversions.
  virtual void SetRunControlsEnabled(bool /*enabled*/) {}
  // The progress bar; the window lets pending events run after each change.
  virtual void SetProgress(int /*minimum*/, int /*maximum*/, int /*value*/) {}
  // Row `row` is about to be converted: the n-th of `total` checked rows.
  virtual void RowStarted(int /*row*/, int /*n*/, int /*total*/, const std::string& /*file*/) {}
  virtual void RunFinished() {}
  virtual void ShowLog(const std::string& /*path*/) {}
  virtual void HideBusyWindow() {}
  // Called every tenth of a second or so while a copy runs.
  virtual void Waiting() {}
};

// The speeds the window offers, in its order; several texts end in a blank,
// and go to the log unchanged.
struct SpeedChoice {
  const char* text;
  int value;
};
// The speed of a set at its original prompts, against which every recorded speed counts.
inline constexpr int kOriginalSpeed = 100;
inline constexpr SpeedChoice kSpeedChoices[] = {
    {"%105 (speed up a little)", 105},
    {"%110", 110},
    {"%115", 115},
    {"%120", 120},
    {"%125 ", 125},
    {"%130", 130},
    {"%135 ", 135},
    {"%140 (speed up a lot)", 140},
    {"%95 (slow down a little)", 95},
    {"%90 ", 90},
    {"%85", 85},
    {"%80", 80},
    {"%75 ", 75},
    {"%70", 70},
    {"%65 ", 65},
    {"%60 (slow down a lot)", 60},
};

struct SpeedRunRequest {
  std::string rootPath;  // the host's "Root Path"
  std::string code;      // the chosen set's language code
  int speedValue = 0;
  std::string speedText;
  bool backup = false;
  std::string backupFolder;  // as typed or browsed
};

enum class RunOutcome { Stopped, Finished, FinishedWithErrors };
RunOutcome RunSpeedAdjustment(const SpeedRunRequest& request, RunHost& host);

// What a run toward a declared speed found and did (or, checking, would do).
struct DeclaredSpeedReport {
  std::string host, set, backupFolder, logFile;
  // Where the set stood against its originals (100: the originals); none when its prompts
  // stood at different speeds, or some were added or recorded anew since.
  std::optional<int> speedBefore;
  int speedAfter = 0;
  std::vector<std::string> converted, unchanged, failed;
  std::vector<std::string> added, recordedAnew;  // among those converted: new originals
  double secondsBefore = 0, secondsAfter = 0;
  bool changed = false;
};
// Makes the set be its originals at `request.speedValue` percent (100: the originals
// themselves): each prompt is converted from its original in the backup of
// `request.backupFolder`, never from an earlier conversion; a prompt that stands there already
// is left alone. A prompt added since, or recorded anew (neither its original nor its recorded
// conversion), becomes an original first, the older one kept beside the backup. Without a
// backup the prompts as they are become the originals. `checkOnly`: says what would be done
// and changes nothing (no backup, log or marker).
RunOutcome RunDeclaredSpeed(const SpeedRunRequest& request, bool checkOnly, RunHost& host, DeclaredSpeedReport& report);

// Where the listed prompts of set `code` stand against their originals recorded in the
// backup of `backupFolder`: 100 at the originals, else the speed; none when there is no such
// record, or the prompts stand at different speeds, or some were added or recorded anew.
// Looks only: asks nothing, shows nothing, changes nothing.
std::optional<int> SpeedAgainstOriginals(const std::string& rootPath, const std::string& code,
                                         const std::string& backupFolder, const std::vector<std::string>& prompts);

struct RestoreRequest {
  std::string rootPath;
  std::string backupFolder;
};
enum class RestoreOutcome { Stopped, Restored, Failed };
RestoreOutcome RunRestore(const RestoreRequest& request, RunHost& host);

// The host's "Root Path"; throws VbError when the registry cannot be read.
std::string ReadRootPath();

// "localize\prompts\" below the root, and a set's folder below that.
std::string PromptRootOf(const std::string& rootPath);
std::string PromptFolderOf(const std::string& rootPath, const std::string& code);

// The backup folder as the run uses it: a typed folder gets its final separator.
std::string WithFinalSeparator(const std::string& folder);

// The prompt files of a set, sub-folders first. Links to folders are never
// followed; a file name holding a backslash keeps it (the listing joins with
// "/" only), so the run can refuse it instead of taking it for a separator.
struct ListingHooks {
  std::function<void()> g729Found;  // once per listing, at the first G.729 file
  std::function<void(const std::exception&)> failed;
};
std::vector<std::string> ListPromptFiles(const std::string& folder, const ListingHooks& hooks);

// The start-up gates in their order: host version, remote session, host
// status, loaded languages. Returns 0 and the loaded languages when all pass,
// else the text id of the gate that failed. `report` gets every failure met
// while a gate was evaluated.
int32_t CheckHost(std::string& loadedLanguages, const std::function<void(const std::exception&)>& report);

// The marker of an interrupted run or restore in a set's folder (exists while a run converts
// or a restore copies).
std::string RunMarkerPath(const std::string& promptFolder);

// The record of a set's originals that a backup carries beside the set's folder
// ("<backup>/<CODE>.Velmora-manifest"): host, set, time, the speed the run applied, and for
// every original its relative name, size, mode, owner and SHA-256. Restores check the backup
// against it before touching a prompt and every prompt after.
std::string ManifestPath(const std::string& backupFolder, const std::string& code);
// Writes the manifest of the backup of set `code` in `backupFolder` as it stands (a backup
// made by hand, or by an earlier version, is adopted this way). Returns "" or the reason.
std::string RecordBackup(const std::string& backupFolder, const std::string& code, int speed);
