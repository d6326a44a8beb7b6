#include "modDirectorySelect.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "modLocalize.h"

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

QString BrowseStartFolder() {
  // The desktop, as on the platform the browser comes from; the home folder
  // where the user has no desktop folder.
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QDir(desktop).exists()) return desktop;
  return QDir::homePath();
}

std::string BrowseForFolder(QWidget* owner) {
  if (browser()) return browser()(owner);
  // Only real folders can be confirmed, and the dialog can make a new one.
  QFileDialog dialog(owner ? owner->window() : nullptr, QString::fromStdString(mymyLoadString(61)),
                     BrowseStartFolder());
  dialog.setObjectName(QStringLiteral("BrowseForFolder"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
  const std::string path = QDir::cleanPath(dialog.selectedFiles().front()).toStdString();
  const auto nul = path.find('\0');
  return nul == std::string::npos ? path : path.substr(0, nul);
}
