// The program-wide procedures of the utility: settings, the way out, and the
// few platform calls the windows need.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The window whose settings are kept: its backup folder and its place, in twips.
class SettingsForm {
 public:
  virtual ~SettingsForm() = default;
  virtual std::string BackupTarget() const = 0;
  virtual void SetBackupTarget(const std::string& folder) = 0;
  virtual float Left() const = 0;
  virtual float Top() const = 0;
  virtual float Width() const = 0;
  virtual float Height() const = 0;
  virtual void SetLeft(float twips) = 0;
  virtual void SetTop(float twips) = 0;
  virtual void SetWidth(float twips) = 0;
  virtual void SetHeight(float twips) = 0;
  // Brings a position saved on another (larger) screen back onto a visible one.
  virtual void KeepOnScreen() = 0;
};

void LoadSettings(SettingsForm& form);
void SaveSettings(SettingsForm& form);
// Saves the settings, closes the run log and ends the process; no step's
// failure stops the next one.
void ExitProgram(SettingsForm& form);
// The process end of ExitProgram (tests record it instead); returns the previous.
std::function<void()> SetExitHook(std::function<void()> hook);

// Opens a finished run's log for the user: "notepad.exe " and the path, started
// in a normal window. A headless run names the file instead; returns the previous.
void ShowLogFile(const std::string& path);
std::function<void(const std::string&)> SetShowLogHook(std::function<void(const std::string&)> hook);

// The remote-session test: SM_REMOTESESSION is non-zero inside an xrdp session.
constexpr int32_t SM_REMOTESESSION = 0x1000;
int32_t GetSystemMetrics(int32_t index);

// Mouse pointer values of the windows.
constexpr int vbDefault = 0;
constexpr int vbHourglass = 11;
