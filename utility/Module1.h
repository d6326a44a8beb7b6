// The program-wide procedures of the utility: settings, the way out, window
// geometry in twips, and the few platform calls the windows need.
#pragma once
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "winport/error.h"

class frmMain;

constexpr int kTwipsPerPixel = 15;
inline int Twips(int twips) { return twips / kTwipsPerPixel; }
// Places a widget by the twips of its layout (left, top, width, height).
inline void PlaceTwips(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}

void LoadSettings(frmMain& form);
void SaveSettings(frmMain& form);
// Saves the settings, closes the run log and ends the process; no step's
// failure stops the next one.
void ExitProgram(frmMain& form);
// The process end of ExitProgram (tests record it instead); returns the previous.
std::function<void()> SetExitHook(std::function<void()> hook);

// Opens a finished run's log for the user: "notepad.exe " and the path, started
// in a normal window. A headless run names the file instead; returns the previous.
void ShowLogFile(const std::string& path);
std::function<void(const std::string&)> SetShowLogHook(std::function<void(const std::string&)> hook);

// "(error):" number " (" description ") in procedure " proc " of " owner.
std::string ProcedureError(const winport::VbError& e, const std::string& procedure, const std::string& owner);
// The same for anything else caught.
winport::VbError AsVbError(const std::exception& e);

// The remote-session test: SM_REMOTESESSION is non-zero inside an xrdp session.
constexpr int32_t SM_REMOTESESSION = 0x1000;
int32_t GetSystemMetrics(int32_t index);

// Mouse pointer values of the windows.
constexpr int vbDefault = 0;
constexpr int vbHourglass = 11;
