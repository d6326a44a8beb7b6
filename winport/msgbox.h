// Message boxes go through one replaceable answerer: the window installs the
// real dialog, tests script and record the boxes, a headless run prints them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace winport {

enum : int32_t {
  vbOKOnly = 0,
  vbOKCancel = 1,
  vbAbortRetryIgnore = 2,
  vbYesNoCancel = 3,
  vbYesNo = 4,
  vbRetryCancel = 5,
  vbCritical = 16,
  vbQuestion = 32,
  vbExclamation = 48,
  vbInformation = 64,
  vbDefaultButton1 = 0,
  vbDefaultButton2 = 256,
  vbDefaultButton3 = 512,
  vbApplicationModal = 0,
  vbSystemModal = 4096,
};

enum : int32_t {
  vbOK = 1,
  vbCancel = 2,
  vbAbort = 3,
  vbRetry = 4,
  vbIgnore = 5,
  vbYes = 6,
  vbNo = 7,
};

// The button set of a box's flags (vbOKOnly ... vbRetryCancel), its icon and
// default button left out.
constexpr int32_t ButtonSet(int32_t flags) { return flags & 7; }

// Receives the text, the button/icon flags and the title (never empty: the
// program's title stands in for a missing one); returns the answer (vbOK...).
using MsgBoxAnswerer = std::function<int32_t(const std::string& text, int32_t buttons, const std::string& title)>;

// Shows a box and returns the answer. An empty title means AppTitle().
int32_t MsgBox(const std::string& text, int32_t buttons = vbOKOnly, const std::string& title = std::string());

// Installs an answerer (an empty one restores the default) and returns the previous.
// The default prints the box to standard error and answers the first button.
MsgBoxAnswerer SetMsgBoxAnswerer(MsgBoxAnswerer answerer);

// The first button of a button set: what the default answerer picks.
int32_t FirstButtonAnswer(int32_t buttons);

}  // namespace winport
