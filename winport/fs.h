// File-system helpers. Paths arrive as the program builds them (backslashes
// included); MapPath is the one place where "\" becomes "/". All calls but the
// existence tests throw VbError on failure.
#pragma once
#include <cstdio>
#include <ctime>
#include <functional>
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

// The calls below take paths as the system names them: no backslash is mapped.

enum class EntryKind { Missing, Unreachable, File, Folder, Link, Other };
// What the name is; with followLinks a link answers for its target (a dangling
// one is Missing). Unreachable: the system refused to say (no search right...).
EntryKind KindOf(const std::string& path, bool followLinks);

struct FolderEntry {
  std::string name;
  EntryKind kind;  // as KindOf without following links
};
// The entries of a folder but "." and "..", unsorted; an entry that vanishes
// while it is read is left out. Throws VbError when the folder cannot be read.
std::vector<FolderEntry> ReadFolder(const std::string& folder);

// The canonical path, links resolved; empty when it does not exist.
std::string RealPath(const std::string& path);
// The canonical form of the part that exists, the rest appended as written;
// for folders that may not exist yet.
std::string ResolvePath(const std::string& path);
// A folder the effective user may create and remove entries in.
bool MayWriteInto(const std::string& folder);
// Makes a folder for the effective user alone (mode 0700) when it is missing, and
// throws when what stands there is a link, no folder, another user's, or open to
// others' writes: runtime files kept there are trusted later.
void MakePrivateFolder(const std::string& path);
// Removes a name (not a folder); false when the system refused.
bool RemoveEntry(const std::string& path);

// A link that the program or the system made (its owner is the effective user or root): only
// such a link is followed to a folder the program then writes or sweeps.
bool LinkIsOurs(const std::string& path);

// Opens a file for appending, made when missing; never through a link, never a FIFO or a
// device. Null with errno set when refused.
std::FILE* OpenForAppend(const std::string& path);

// Removes the regular files of `folder` (opened once, entries never followed) for which
// `remove(name, last modified)` says so. A folder that cannot be read, or a file that cannot be
// removed, is left as it is.
void RemoveFilesWhere(const std::string& folder, const std::function<bool(const std::string&, std::time_t)>& remove);

}  // namespace winport
