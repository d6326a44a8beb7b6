// Replacing a file so that it is always either its old or its new content, keeping what the
// file's users rely on (owner, group, mode, ACLs and other extended attributes), and temporary
// files that a kill does not leave behind. Paths are file-system paths (already mapped with
// MapPath). The work itself is Basekit/fsat's, from opened folders.
#pragma once
#include <string>

namespace winport {

// Puts a copy of `source` in place of `target`: written beside target under a unique hidden
// temporary name, flushed, given target's owner, group, mode and extended attributes when
// target exists (else the source's mode, and its owner/group where allowed), given the
// source's modification time,
// renamed over target, then the folder flushed. Target's folder is opened once by its path
// (links on the way followed: the caller chose the path) and all the rest is done from it.
// When target's name is a symbolic link the copy goes to the link's final target and the link
// stays, but a link is followed only as the kernel's protected_symlinks rule allows
// (fsat::MayFollowLink: in a sticky folder others may write, only a link of the folder's owner
// or of the caller), else refused. Returns "" on success, else the reason, a plain English
// sentence naming the file. On failure target is untouched and no temporary file stays.
// Refuses when target exists and is not a regular file, when the caller may not write it (as
// the thread's file-system ids, fsat::AsOwner's; root may), or when its owner, group or
// extended attributes (ACLs among them) cannot be given to the new file.
std::string ReplaceFileWithCopy(const std::string& source, const std::string& target);

// Same, for a copy that overwrites read-only files as the copy command's /r does: a target
// without write permission is replaced as well when the caller owns it (its owner could lift
// the protection anyway). Another user's file is still refused.
std::string ReplaceReadOnlyFileWithCopy(const std::string& source, const std::string& target);

// Same as ReplaceFileWithCopy, for a temporary `source` of ours (possibly in another folder or file system): its
// content replaces target as above, then source is removed. When only that removal fails,
// target has been replaced and the reason says so.
std::string ReplaceFileWithMove(const std::string& source, const std::string& target);

// A new file holding `content` in place of `target`: written beside it, locked (flock,
// exclusive), flushed and renamed there, so the name never shows a partial file. Returns the
// descriptor, open for writing after `content` and holding the lock, or -1 and the reason in
// `why`; then target is untouched, unless only the folder's flush after the rename failed.
// A link at target is replaced by the file, never followed.
int CreateLockedFile(const std::string& target, const std::string& content, std::string& why);
// Same, as `name` in the opened `folder`; `shown` names it in the reason.
int CreateLockedFileAt(int folder, const std::string& name, const std::string& shown, const std::string& content,
                       std::string& why);

// Temporary files removed when the process gets SIGTERM, SIGINT or SIGHUP: the handler
// unlinks the registered names, then the signal takes its default action. Register before
// creating, unregister after the rename or delete. The handlers are installed by the first
// registration, for each of the three signals whose action is still the default. The one table
// of fsat's RegisterTemporary: the path's folder is opened at registration (it must exist then)
// and the name is removed from that folder, wherever its path leads later.
void RegisterTemporaryFile(const std::string& path);
void UnregisterTemporaryFile(const std::string& path);

}  // namespace winport
