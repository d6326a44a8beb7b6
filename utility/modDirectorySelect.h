// The folder browser behind one call.
#pragma once
#include <QWidget>
#include <functional>
#include <string>

// Shows the folder browser owned by the control's window; the chosen folder's
// path, or empty text when the user cancels. It opens at `typed` when given.
std::string BrowseForFolder(QWidget* owner, const QString& typed = QString());

// Where the browser opens: the typed folder (or the nearest folder above it that
// exists), else the user's desktop folder, else the home folder.
QString BrowseStartFolder(const QString& typed = QString());

// Replaces the browser (tests answer it); an empty one restores the dialog.
// Returns the previous one.
using FolderBrowser = std::function<std::string(QWidget* owner)>;
FolderBrowser SetFolderBrowser(FolderBrowser browser);
