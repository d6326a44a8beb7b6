#include "modDirectorySelect.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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

QString BrowseStartFolder(const QString& typed) {
  // The user has named a place already: the browser starts there, or as near as exists.
  QString at = QString(typed).replace(QLatin1Char('\\'), QLatin1Char('/')).trimmed();
  if (!at.isEmpty() && QDir::isAbsolutePath(at)) {
    at = QDir::cleanPath(at);
    while (!QDir(at).exists() && at != QLatin1String("/")) at = QFileInfo(at).path();
    if (at != QLatin1String("/") || typed.trimmed() == QLatin1String("/")) return at;
  }
  // The desktop, as on the platform the browser comes from; the home folder
  // where the user has no desktop folder.
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QDir(desktop).exists()) return desktop;
  return QDir::homePath();
}

std::string BrowseForFolder(QWidget* owner, const QString& typed) {
  if (browser()) return browser()(owner);
  // Only real folders can be confirmed, and the dialog can make a new one.
  QFileDialog dialog(owner ? owner->window() : nullptr,
                     QString::fromStdString(mymyLoadString(kTextBackupOriginalPrompts)), BrowseStartFolder(typed));
  dialog.setObjectName(QStringLiteral("BrowseForFolder"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
  const std::string path = QDir::cleanPath(dialog.selectedFiles().front()).toStdString();
  const auto nul = path.find('\0');
  return nul == std::string::npos ? path : path.substr(0, nul);
}
