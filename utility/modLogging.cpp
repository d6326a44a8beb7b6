#include "modLogging.h"

#include <cctype>
#include <cstdio>

#include "WorkStationInfo.h"
#include "VantrelVersion.h"
#include "winport/app.h"
#include "winport/error.h"
#include "winport/events.h"
#include "winport/fs.h"
#include "winport/locale.h"
#include "winport/msgbox.h"
#include "winport/system.h"

namespace {

std::string g_logFilePath;
int32_t g_logErrorCount = 0;
std::FILE* g_log = nullptr;
std::function<std::time_t()> g_clock;

std::time_t Now() { return g_clock ? g_clock() : std::time(nullptr); }

const char* const kRule = "================================================================";

std::tm Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// An error line starts with the marker (after the indent of the run's lines); a prompt's name
// that holds the word, in a "Converting" line, is no error.
bool IsErrorLine(const std::string& text) {
  static const std::string marker = "(error)";
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos || text.size() - at < marker.size()) return false;
  for (size_t k = 0; k < marker.size(); ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != marker[k]) return false;
  }
  return true;
}

// Days since 1970-01-01 of a civil date.
long DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

long LocalDayNumber(std::time_t t) {
  std::tm tm = Local(t);
  return DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

// United States settings: M/d/yyyy h:mm:ss tt.
std::string UsDateTime(const std::tm& tm) {
  char buf[64];
  int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, h12,
                tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace

void SetLogClock(std::function<std::time_t()> clock) { g_clock = std::move(clock); }

int32_t LogErrorCount() { return g_logErrorCount; }
const std::string& LogFilePath() { return g_logFilePath; }

namespace {

// The user's state folder of the XDG base directories, for logs that have no
// place beside the program.
std::string StateFolder() { return winport::UserStateHome() + "/Velmora"; }

std::string StateLogFolder() { return StateFolder() + "/logs"; }

// Creates the folder and any missing parent; a part that is no folder makes
// the next step fail with "Path not found".
void CreateFolderPath(const std::string& folder) {
  const std::string path = winport::MapPath(folder);
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    const winport::EntryKind kind = winport::KindOf(part, true);
    if (kind == winport::EntryKind::Missing || kind == winport::EntryKind::Unreachable) winport::CreateFolder(part);
    if (slash == std::string::npos) break;
  }
}

}  // namespace

std::string UserStateFolder() {
  const std::string folder = StateFolder();
  CreateFolderPath(folder);
  return folder;
}

// The one place that decides where logs go. Beside the program while it may
// write there, as in a build tree; an installed program directory is no place
// for logs, so the package makes its "logs" a link to /var/log/velmora, which
// only root may write. Anyone else, and a tree whose link leads nowhere, logs to
// the user's own state folder.
std::string LogFolder() {
  const std::string appPath = winport::AppPath();
  const std::string beside = appPath + "\\logs";
  const std::string path = winport::MapPath(beside);
  const winport::EntryKind kind = winport::KindOf(path, false);
  if (kind == winport::EntryKind::Missing)
    return winport::MayWriteInto(winport::MapPath(appPath)) ? beside : StateLogFolder();
  if (kind == winport::EntryKind::Unreachable || !winport::MayWriteInto(path)) return StateLogFolder();
  if (kind != winport::EntryKind::Link) return beside;
  // A link someone else made could lead the log and its sweep anywhere.
  if (!winport::LinkIsOurs(path)) return StateLogFolder();
  // The link's target is what the user should be shown.
  const std::string real = winport::RealPath(path);
  return real.empty() ? beside : real;
}

std::string LogNameTime(std::time_t when) {
  std::tm tm = Local(when);
  char buf[32];
  std::strftime(buf, sizeof buf, "%y%m%d_%H_%M_%S", &tm);
  return buf;
}

std::string GeneralDateTime(std::time_t when) {
  std::tm tm = Local(when);
  std::string name = winport::TimeLocaleName();
  std::string base = name.substr(0, name.find_first_of(".@"));
  if (base == "C" || base == "POSIX" || base == "en_US") return UsDateTime(tm);
  return winport::LocaleDateTime(name, tm).value_or(UsDateTime(tm));
}

std::string GenerateNewLogFileName() {
  const std::string fileName = winport::AppExeName() + "_Log_" + LogNameTime(Now()) + ".TXT";
  try {
    CreateFolderPath(LogFolder());
  } catch (const winport::VbError& e) {
    winport::MsgBox("(error):" + std::to_string(e.Number()) + " (" + e.Description() +
                        ") in procedure GenerateNewLogFileName of Module Module1",
                    winport::vbOKOnly, winport::AppTitle());
  }
  PurgeOldLogFiles();
  g_logFilePath = LogFolder() + "\\" + fileName;
  return g_logFilePath;
}

namespace {

// Only the names this program gives its logs: the folder may hold anything else.
bool IsOwnLogName(const std::string& name) {
  const std::string prefix = winport::AppExeName() + "_Log_";
  const std::string shape = "000000_00_00_00.txt";
  if (name.size() != prefix.size() + shape.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[prefix.size() + i])));
    if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

void PurgeOldLogFiles() {
  const std::string folder = LogFolder();
  if (!winport::FolderExists(folder)) return;
  const long today = LocalDayNumber(Now());
  winport::RemoveFilesWhere(winport::MapPath(folder), [&](const std::string& name, std::time_t modified) {
    return IsOwnLogName(name) && today - LocalDayNumber(modified) > 30;
  });
}

void OpenLogFile(const std::string& path) {
  CloseLogFile();
  try {
    if (winport::FileExists(path)) winport::DeleteFileForce(path);
  } catch (const winport::VbError&) {
  }
  g_log = winport::OpenForAppend(path);
  const WorkStationInfo& ws = TheWorkStationInfo();
  WriteLogLine(kRule, false);
  WriteLogLine("Running " + winport::AppExeName() + ", version " + AppVersionText() + "\r\n", false);
  WriteLogLine("Local Vantrel version=" + LocalVantrelVersion.Text, false);
  WriteLogLine("User running application=" + ws.UserName() + "\\" + ws.Domain(), false);
  WriteLogLine("Local time=" + GeneralDateTime(Now()), false);
  WriteLogLine(std::string(kRule) + "\r\n", false);
  g_logErrorCount = 0;
}

void WriteLogLine(const std::string& text, bool withTime) {
  if (IsErrorLine(text)) ++g_logErrorCount;
  if (g_log) {
    std::string line = withTime ? GeneralDateTime(Now()) + ": " + text : text;
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), g_log);
    // Each line reaches the disk at once, so a run that dies keeps its log.
    std::fflush(g_log);
  }
  winport::DoEvents();
}

void CloseLogFile() {
  if (g_log) {
    std::fclose(g_log);
    g_log = nullptr;
  }
}
