/*
 * Shows message boxes as modal Qt dialogs and answers with the winport button codes. Once
 * installed as the answerer, showBox splits the flags into a button list and an icon, waits for
 * the user, and maps the chosen Qt button back through the same list. A QApplication must exist
 * before the first box is shown.
 */
#include "MsgBoxQt.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>
#include <vector>

#include "winport/msgbox.h"

namespace {

using Button = std::pair<QMessageBox::StandardButton, int32_t>;

// Order matters to showBox: the position picks the default button, and the last entry is the
// answer when the box is closed.
std::vector<Button> buttonsOf(int32_t flags) {
  switch (winport::ButtonSet(flags)) {
    case winport::vbOKCancel:
      return {{QMessageBox::Ok, winport::vbOK}, {QMessageBox::Cancel, winport::vbCancel}};
    case winport::vbAbortRetryIgnore:
      return {{QMessageBox::Abort, winport::vbAbort},
              {QMessageBox::Retry, winport::vbRetry},
              {QMessageBox::Ignore, winport::vbIgnore}};
    case winport::vbYesNoCancel:
      return {{QMessageBox::Yes, winport::vbYes},
              {QMessageBox::No, winport::vbNo},
              {QMessageBox::Cancel, winport::vbCancel}};
    case winport::vbYesNo:
      return {{QMessageBox::Yes, winport::vbYes}, {QMessageBox::No, winport::vbNo}};
    case winport::vbRetryCancel:
      return {{QMessageBox::Retry, winport::vbRetry}, {QMessageBox::Cancel, winport::vbCancel}};
    default:
      return {{QMessageBox::Ok, winport::vbOK}};
  }
}

QMessageBox::Icon iconOf(int32_t flags) {
  // Compared as a whole field, not bit by bit: exclamation (0x30) contains the bits of critical
  // (0x10) and question (0x20).
  switch (flags & 0x70) {
    case winport::vbCritical:
      return QMessageBox::Critical;
    case winport::vbQuestion:
      return QMessageBox::Question;
    case winport::vbExclamation:
      return QMessageBox::Warning;
    case winport::vbInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

int32_t showBox(const std::string& text, int32_t flags, const std::string& title) {
  const auto buttons = buttonsOf(flags);
  QMessageBox box(iconOf(flags), QString::fromStdString(title), QString::fromStdString(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  for (const auto& b : buttons) box.addButton(b.first);
  // Zero-based: vbYesNo with vbDefaultButton2 gives 1, which is No. An index past the list, such
  // as 2 for vbYesNo, sets no default here.
  const size_t def = (flags & winport::vbDefaultButton3) ? 2 : (flags & winport::vbDefaultButton2) ? 1 : 0;
  if (def < buttons.size()) box.setDefaultButton(buttons[def].first);
  // Closing the box answers as its Cancel (or only) button would.
  box.setEscapeButton(buttons.back().first);
  const auto chosen = static_cast<QMessageBox::StandardButton>(box.exec());
  for (const auto& b : buttons)
    if (b.first == chosen) return b.second;
  return buttons.back().second;
}

}  // namespace

void InstallQtMsgBox() { winport::SetMsgBoxAnswerer(showBox); }
