// File-system helpers. Paths arrive as the program builds them (backslashes
// included); MapPath is the one place where "\" becomes "/". All calls but the
// existence tests throw VbError on failure.
#pragma once
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

std::string MapPath(std::string_view path);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Creates the folder (its parent must exist, as the platform's CreateFolder).
void CreateFolder(const std::string& path);
// Names (not paths) of the files / sub-folders directly in a folder.
std::vector<std::string> ListFiles(const std::string& folder);
std::vector<std::string> ListSubFolders(const std::string& folder);
// Copies over an existing target, also a read-only one.
void CopyFileOverwrite(const std::string& source, const std::string& target);
// Deletes a file also when it is read-only.
void DeleteFileForce(const std::string& path);
// Local last-modified time of a file.
std::time_t DateLastModified(const std::string& path);
// Sets the last-modified time (for tests and tools).
void SetDateLastModified(const std::string& path, std::time_t when);

}  // namespace winport
