// The folder browser behind one call.
#pragma once
#include <QWidget>
#include <functional>
#include <string>

// Shows the folder browser owned by the control's window; the chosen folder's
// path, or empty text when the user cancels.
std::string BrowseForFolder(QWidget* owner);

// Where the browser opens: the user's desktop folder, else the home folder.
QString BrowseStartFolder();

// Replaces the browser (tests answer it); an empty one restores the dialog.
// Returns the previous one.
using FolderBrowser = std::function<std::string(QWidget* owner)>;
FolderBrowser SetFolderBrowser(FolderBrowser browser);
