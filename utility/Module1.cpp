#include "Module1.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frmMain.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/fs.h"
#include "winport/msgbox.h"
#include "winport/process.h"
#include "winport/settings.h"
#include "winport/system.h"

namespace {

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

std::string singleToText(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

}  // namespace

std::string ProcedureError(const winport::VbError& e, const std::string& procedure, const std::string& owner) {
  return "(error):" + std::to_string(e.Number()) + " (" + e.Description() + ") in procedure " + procedure + " of " +
         owner;
}

winport::VbError AsVbError(const std::exception& e) {
  if (auto* vb = dynamic_cast<const winport::VbError*>(&e)) return *vb;
  return winport::VbError(5, e.what());
}

void LoadSettings(frmMain& form) {
  const std::string app = settingsApp();
  auto report = [](const std::exception& e) {
    winport::MsgBox(ProcedureError(AsVbError(e), "LoadSettings", "Module Module1"));
  };
  try {
    form.txtBackupTarget->setText(QString::fromStdString(winport::GetSetting(app, kSection, "BackupPath", "")));
  } catch (const std::exception& e) {
    report(e);
  }
  struct Edge {
    const char* key;
    float (frmMain::*get)() const;
    void (frmMain::*set)(float);
  };
  // The load reads the top edge as "Formtop": keys match without regard to case.
  const Edge edges[] = {{"FormLeft", &frmMain::Left, &frmMain::SetLeft},
                        {"Formtop", &frmMain::Top, &frmMain::SetTop},
                        {"FormWidth", &frmMain::Width, &frmMain::SetWidth},
                        {"FormHeight", &frmMain::Height, &frmMain::SetHeight}};
  for (const Edge& edge : edges) {
    try {
      const std::string text = winport::GetSetting(app, kSection, edge.key, singleToText((form.*edge.get)()));
      (form.*edge.set)(textToSingle(text));
    } catch (const std::exception& e) {
      report(e);
    }
  }
  form.KeepOnScreen();
}

void SaveSettings(frmMain& form) {
  const std::string app = settingsApp();
  const std::pair<const char*, std::function<std::string()>> values[] = {
      {"BackupPath", [&] { return form.txtBackupTarget->text().toStdString(); }},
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
    throw winport::VbError(53, code < 0 ? "notepad.exe did not end normally"
                                        : "notepad.exe ended with exit code " + std::to_string(code));
}

void ExitProgram(frmMain& form) {
  // SaveSettings reports its own failures; here nothing may stop the exit.
  try {
    SaveSettings(form);
  } catch (...) {
  }
  try {
    CloseLogFile();
  } catch (...) {
  }
  if (exitHook()) {
    exitHook()();
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

int32_t GetSystemMetrics(int32_t index) {
  if (index == SM_REMOTESESSION) return winport::InRemoteSession() ? 1 : 0;
  return 0;
}
