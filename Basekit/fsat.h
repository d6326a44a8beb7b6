// Files worked on from opened folders: the file that is checked is the file that is read,
// replaced or removed, and no name is resolved twice. Shared by the converter's destination,
// the utility's file layer and XCOPY, which run as root over folders other accounts may write.
//
// Every call that can fail returns "" or the reason: a plain English sentence naming the file
// as `shown` (the caller's path for the folder, or the name when no path is given).
#pragma once
#include <dirent.h>  // the DT_ kinds of Entry
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fsat {

// An owned descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// ---- Opening -----------------------------------------------------------------------------

// A folder by the whole path its caller names: links on the way are followed, the caller chose
// the path. Read-only (an flock on it needs no write right).
Fd OpenFolder(const std::string& path, std::string& why);
// The folder `name` (one component) of `dir`, never through a link.
Fd OpenChildFolder(int dir, const std::string& name, std::string& why);
// The regular file `name` of `dir`, for reading, never through a link and without waiting on a
// FIFO; anything but a regular file is refused.
Fd OpenChildFile(int dir, const std::string& name, std::string& why);
// Makes the folder `name` in `dir` (mode before the umask), or takes the one there; a link or a
// file of that name is refused. `made` tells whether it was made now.
Fd MakeChildFolder(int dir, const std::string& name, mode_t mode, bool& made, std::string& why);

// Where a "/"-separated path relative to `root` finally lands, links followed only while every
// step stays below `root` (no absolute link, no ".." above it): the opened folder holding it
// and its name there, which is not a link (it may be missing). A path leading out of `root`,
// or through more than 40 links, is refused with the reason.
// A path ending in "." or ".." lands on that folder itself, named ".".
struct Place {
  Fd folder;
  std::string name;
};
std::string FindBeneath(int root, const std::string& relative, Place& place);

// The kernel's rule for links (protected_symlinks): a link in a sticky folder that others may
// write is followed only when its owner is the folder's owner or `follower`.
bool MayFollowLink(const struct stat& folder, const struct stat& link, uid_t follower);

// Where the entry `name` of `dir` finally lands when a link there is followed as the kernel
// does under that rule, for the thread's file-system uid (AsOwner's), at every hop and up to
// 40 links: the opened folder holding it and its name there, not a link (it may be missing).
// A link's folders are taken as the link names them (its owner chose them). `shown` names
// `name` in the reasons on the way in, and the place found on the way out.
std::string FollowFinalLinks(int dir, const std::string& name, Place& place, std::string& shown);

// Device and inode of each folder from `dir` up to "/" (through "..", so a bind mount or a
// link leads to the folders the data really lies in), `dir` first.
std::string FolderChain(int dir, std::vector<struct stat>& chain);

// Every entry of `dir` but "." and "..", with its kind as stored (a link is a link).
struct Entry {
  std::string name;
  unsigned char type;  // DT_REG, DT_DIR, DT_LNK, ... (from fstatat when the folder does not say)
};
std::string ListFolder(int dir, std::vector<Entry>& entries);

// ---- Replacing ---------------------------------------------------------------------------

struct ReplaceOptions {
  // A target without write permission is replaced as well when the writer owns it (the copy
  // command's /r); another's read-only file is still refused.
  bool evenReadOnly = false;
  // Flush the new file before its rename and the folder after. Off only for a caller that
  // flushes the whole file system itself (syncfs) before it relies on the result.
  bool flush = true;
  // Told the hidden name of the temporary file before it is made in `dir` (for a journal of
  // what a killed run leaves behind).
  std::function<void(const std::string& tempName)> beforeCreate;
  // How reasons name the target (the caller's path for it); empty: its name.
  std::string shown;
  // A new file stays the writer's instead of taking the source's owner (ReplaceAt); it still
  // gets the source's group where the writer may.
  bool writerOwnsNewFile = false;
};

// Makes the hidden temporary file ".<name>.tmp-XXXXXXXX" beside `name` in `dir`, with `mode`
// as a new file gets it (the umask, or the folder's default ACL, applied by the kernel),
// registered for removal on a kill from the moment it exists (options.beforeCreate and
// options.shown are used). The caller renames or unlinks it, then unregisters it.
Fd MakeTemporary(int dir, const std::string& name, std::string& tempName, std::string& why,
                 const ReplaceOptions& options = {}, mode_t mode = 0600);

// Puts the content of `source` (read from its start) in place of `name` in `dir`: written
// beside it under a hidden temporary name ".<name>.tmp-XXXXXXXX", given the old file's owner,
// group, mode and extended attributes (POSIX ACLs among them) when it exists, else the
// source's where the writer may give them (no set-id bit or file capability that its owner
// or group did not come with), and the source's modification time, renamed over it. A target
// that is a link or not a regular file is refused, as is one the writer may not write
// (checked as the writer, after AsOwner too). On failure the target is untouched and no
// temporary file stays, unless only the folder's flush after the rename failed (the reason
// then says it was replaced).
std::string ReplaceAt(int dir, const std::string& name, int source, const ReplaceOptions& options = {});
// Same with the content in memory; a new file gets `newMode` (before the umask).
std::string WriteAt(int dir, const std::string& name, std::string_view content, mode_t newMode,
                    const ReplaceOptions& options = {});

// Owner, group, mode and every extended attribute of `from` given to `to`; `shown` names the
// file in the reason. An attribute the file system of `to` cannot hold is a failure.
std::string CopyAttributes(int from, int to, const std::string& shown);

// A replacement written piece by piece (the converter's destination): Begin checks the old
// file as ReplaceAt does, makes the temporary file and gives it the old file's owner and
// group, so a refusal comes before any work; fd() is then written; Commit gives it the old
// file's attributes (a new file: `newMode` before the umask), flushes it, renames it over the
// name and flushes the folder. Destroyed or discarded before that, the temporary file goes.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement() { Discard(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  std::string Begin(int dir, const std::string& name, mode_t newMode, const ReplaceOptions& options = {});
  int fd() const { return temp_.get(); }
  const std::string& TempName() const { return tempName_; }
  std::string Commit();
  void Discard();

 private:
  friend std::string ReplaceAt(int, const std::string&, int, const ReplaceOptions&);
  Fd dir_, temp_, old_;
  struct stat oldStat_ {};
  std::string name_, tempName_, shown_;
  bool flush_ = true, writerOwnsNewFile_ = false;
  int source_ = -1;  // ReplaceAt's: a new file takes after it
};

// Flushes the folder after a rename or an unlink in it (file systems that cannot are fine).
std::string SyncFolder(int dir);

// ---- Temporary files removed on a kill ---------------------------------------------------

// Names removed when the process gets SIGTERM, SIGINT or SIGHUP: the handler unlinks them
// (async-signal-safe), then the signal takes its default action. The handlers are installed at
// the first registration for each signal whose action is still the default; a program with
// its own handler calls RemoveTemporaries() from it. Register before creating, unregister
// after the rename or the unlink. The folder descriptor is duplicated and kept while registered.
void RegisterTemporary(int dir, const std::string& name);
void UnregisterTemporary(int dir, const std::string& name);
void RemoveTemporaries();
// A child that may still be writing one of those names (a converter we wait for), as a pidfd
// (pidfd_open), or -1: on a kill it gets SIGTERM and is waited for before the names go. The
// descriptor is ours from then on; the next call closes it.
void EndFirstOnKill(int pidfd);

// ---- Identity ----------------------------------------------------------------------------

// For the calling thread only: file-system checks and new files go by `uid`, `gid` and the
// groups of `uid` (setfsuid, setfsgid and setgroups, thread-wide), as logrotate's "su" does, so
// that nothing planted in another account's folder reaches what that account could not. Does
// nothing when the thread already works as `uid` or the process is not root. Restores the
// thread's identity when it ends.
class AsOwner {
 public:
  AsOwner(uid_t uid, gid_t gid);
  ~AsOwner();
  AsOwner(const AsOwner&) = delete;
  AsOwner& operator=(const AsOwner&) = delete;
  // "" when the thread now works as the owner (or needed no change), else the reason.
  const std::string& Why() const { return why_; }

 private:
  bool changed_ = false;
  uid_t oldUid_ = 0;
  gid_t oldGid_ = 0;
  std::vector<gid_t> oldGroups_;
  std::string why_;
};

}  // namespace fsat
