/*
 * Routes each message box to the one installed answerer, or prints it to standard error when there
 * is none. That answerer is process-wide state without a lock.
 */
#include "winport/msgbox.h"

#include <cstdio>

#include "winport/app.h"

namespace winport {
namespace {

MsgBoxAnswerer& Answerer() {
  // Built on first use, so installing one during static initialization works too.
  static MsgBoxAnswerer a;
  return a;
}

int32_t DefaultAnswer(const std::string& text, int32_t buttons, const std::string& title) {
  std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
  return FirstButtonAnswer(buttons);
}

}  // namespace

// Icon bits do not matter: 52 (vbYesNo + vbExclamation) masks to 4 and gives vbYes.
int32_t FirstButtonAnswer(int32_t buttons) {
  switch (ButtonSet(buttons)) {
    case vbOKCancel:
      return vbOK;
    case vbAbortRetryIgnore:
      return vbAbort;
    case vbYesNoCancel:
    case vbYesNo:
      return vbYes;
    case vbRetryCancel:
      return vbRetry;
    default:
      return vbOK;
  }
}

int32_t MsgBox(const std::string& text, int32_t buttons, const std::string& title) {
  const std::string shown = title.empty() ? AppTitle() : title;
  if (Answerer()) return Answerer()(text, buttons, shown);
  return DefaultAnswer(text, buttons, shown);
}

MsgBoxAnswerer SetMsgBoxAnswerer(MsgBoxAnswerer answerer) {
  MsgBoxAnswerer old = std::move(Answerer());
  Answerer() = std::move(answerer);
  return old;
}

}  // namespace winport
