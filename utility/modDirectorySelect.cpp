#include "modDirectorySelect.h"

#include <QFileDialog>

namespace {
FolderBrowser& browser() {
  static FolderBrowser b;
  return b;
}
}  // namespace

FolderBrowser SetFolderBrowser(FolderBrowser b) {
  auto previous = std::move(browser());
  browser() = std::move(b);
  return previous;
}

std::string BrowseForFolder(QWidget* owner) {
  if (browser()) return browser()(owner);
  // Only real folders can be confirmed, and the dialog can make a new one.
  const QString dir = QFileDialog::getExistingDirectory(owner ? owner->window() : nullptr, QString(), QString(),
                                                        QFileDialog::ShowDirsOnly);
  const std::string path = dir.toStdString();
  const auto nul = path.find('\0');
  return nul == std::string::npos ? path : path.substr(0, nul);
}
