/*
 * Keeps a window's backup folder and place in stored settings between runs, opens a finished log,
 * and ends the process. Loading and saving go through the SettingsForm interface and treat each
 * value separately, so one bad entry costs only itself. Two process-wide hooks, both empty at
 * first, replace the notepad start and the process end; the functions that set them hand back the
 * previous hook so that a caller can restore it. Leaving saves the settings first, then closes the
 * log, then exits.
 */
#include "Module1.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ErrorReport.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/fs.h"
#include "winport/msgbox.h"
#include "winport/process.h"
#include "winport/settings.h"
#include "winport/system.h"

namespace {

// A function-local static is built on first use, so setting the hook during another file's static
// initialisation still works.
std::function<void()>& exitHook() {
  static std::function<void()> hook;
  return hook;
}

std::function<void(const std::string&)>& showLogHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

constexpr const char* kSection = "Settings";

std::string settingsApp() { return winport::AppExeName(); }

// CSng of a stored text: surrounding blanks allowed, anything else is a mismatch.
float textToSingle(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(begin, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == begin || !end || *end != '\0' || !std::isfinite(v)) throw winport::VbError(13, "Type mismatch");
  if (errno == ERANGE) throw winport::VbError(6, "Overflow");
  return v;
}

// Seven significant digits: 1234.5 becomes "1234.5", while 12345678 becomes "1.234568e+07", which
// textToSingle can still read.
std::string singleToText(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

}  // namespace

void LoadSettings(SettingsForm& form) {
  const std::string app = settingsApp();
  auto report = [](const std::exception& e) {
    winport::MsgBox(ProcedureError(AsVbError(e), "LoadSettings", "Module Module1"));
  };
  try {
    form.SetBackupTarget(winport::GetSetting(app, kSection, "BackupPath", ""));
  } catch (const std::exception& e) {
    report(e);
  }
  struct Edge {
    const char* key;
    float (SettingsForm::*get)() const;
    void (SettingsForm::*set)(float);
  };
  // The load reads the top edge as "Formtop": keys match without regard to case.
  const Edge edges[] = {{"FormLeft", &SettingsForm::Left, &SettingsForm::SetLeft},
                        {"Formtop", &SettingsForm::Top, &SettingsForm::SetTop},
                        {"FormWidth", &SettingsForm::Width, &SettingsForm::SetWidth},
                        {"FormHeight", &SettingsForm::Height, &SettingsForm::SetHeight}};
  for (const Edge& edge : edges) {
    try {
      // The edge's present value is the default, so a missing key sets the form to what it already
      // has, within seven digits. A failed conversion throws before the setter runs and leaves
      // that edge alone.
      const std::string text = winport::GetSetting(app, kSection, edge.key, singleToText((form.*edge.get)()));
      (form.*edge.set)(textToSingle(text));
    } catch (const std::exception& e) {
      report(e);
    }
  }
  // Runs last, and also after reported failures, so it sees the final position and size together.
  form.KeepOnScreen();
}

void SaveSettings(SettingsForm& form) {
  const std::string app = settingsApp();
  // The getters are wrapped in lambdas so that they run inside the loop's try: one that throws is
  // reported and the next key is still saved.
  const std::pair<const char*, std::function<std::string()>> values[] = {
      {"BackupPath", [&] { return form.BackupTarget(); }},
      {"FormLeft", [&] { return singleToText(form.Left()); }},
      {"FormTop", [&] { return singleToText(form.Top()); }},
      {"FormWidth", [&] { return singleToText(form.Width()); }},
      {"FormHeight", [&] { return singleToText(form.Height()); }},
  };
  for (const auto& [key, value] : values) {
    try {
      winport::SaveSetting(app, kSection, key, value());
    } catch (const std::exception& e) {
      winport::MsgBox(ProcedureError(AsVbError(e), "SaveSettings", "Module Module1"));
    }
  }
}

std::function<void()> SetExitHook(std::function<void()> hook) {
  auto previous = std::move(exitHook());
  exitHook() = std::move(hook);
  return previous;
}

std::function<void(const std::string&)> SetShowLogHook(std::function<void(const std::string&)> hook) {
  auto previous = std::move(showLogHook());
  showLogHook() = std::move(hook);
  return previous;
}

void ShowLogFile(const std::string& path) {
  if (showLogHook()) {
    showLogHook()(path);
    return;
  }
  // notepad.exe hands the file to the desktop's opener and ends at once; its exit
  // status says whether that opener could be started at all.
  const int32_t code = winport::WaitForExitCode(winport::ShellTied("notepad.exe " + path, winport::vbNormalFocus));
  if (code != 0)
    throw winport::VbError(
        53, code < 0 ? "notepad.exe did not end normally" : "notepad.exe ended with exit code " + std::to_string(code));
}

void ExitProgram(SettingsForm& form) {
  // SaveSettings reports its own failures; here nothing may stop the exit.
  try {
    SaveSettings(form);
  } catch (...) {
  }
  try {
    CloseLogFile();
  } catch (...) {
  }
  // With a hook installed control returns to the caller, so code after ExitProgram does run.
  if (exitHook()) {
    exitHook()();
    return;
  }
  // _Exit runs no destructors or atexit handlers and need not flush stdio, hence the explicit
  // flush.
  std::fflush(nullptr);
  std::_Exit(0);
}

int32_t GetSystemMetrics(int32_t index) {
  if (index == SM_REMOTESESSION) return winport::InRemoteSession() ? 1 : 0;
  return 0;
}
