// Folders opened once, and the files in them worked on from there: what is checked is what is
// read, replaced or removed. For the prompt sets, their backups and the program's own files,
// which other accounts may be able to change while a run works on them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace winport {

class Folder {
 public:
  Folder() = default;
  // The folder by the path its caller names (links on the way are followed: the caller chose
  // the path). Throws VbError with the reason.
  static Folder Open(const std::string& path);
  // A sub-folder, never through a link. Throws VbError.
  Folder Child(const std::string& name) const;
  // Makes the sub-folder (mode before the umask) or takes the one there, never through a link.
  Folder MakeChild(const std::string& name, uint32_t mode) const;
  // The folder holding `relative` ("/"-separated) and its last name, links followed only while
  // they stay below this folder. Throws VbError with the reason when the path leads out.
  Folder Beneath(const std::string& relative, std::string& name) const;

  bool Valid() const { return fd_ != nullptr; }
  // The path it was opened by, for messages.
  const std::string& Path() const { return path_; }
  uint32_t Owner() const { return uid_; }
  uint32_t Mode() const { return mode_; }
  // A folder anyone may write and nobody is kept from renaming others' entries in.
  bool OpenToAll() const { return (mode_ & 0002) != 0 && (mode_ & 01000) == 0; }
  bool WritableByAll() const { return (mode_ & 0002) != 0; }
  // The same folder, by device and inode, whatever path led here.
  bool SameAs(const Folder& other) const { return dev_ == other.dev_ && ino_ == other.ino_; }
  uint64_t Device() const { return dev_; }
  uint64_t Inode() const { return ino_; }
  // True when this folder is `other` or lies below it, by device and inode of every folder up
  // to "/" (a bind mount or a link leads to where the data lies).
  bool Within(const Folder& other) const;

  // An exclusive lock on the folder itself, taken at once or not at all, held while this
  // object (or a copy) lives. An open folder needs no write right to be locked.
  bool TryLock() const;

  // What the folder holds ("." and ".." left out), as stored: a link is a link.
  struct Entry {
    std::string name;
    bool folder = false;
    bool file = false;  // a regular file
    bool link = false;
  };
  std::vector<Entry> List() const;
  // True when a name (anything, a link too) exists in the folder.
  bool Has(const std::string& name) const;
  // A regular file's content, never through a link or from a FIFO; at most `cap` bytes.
  // Throws VbError with the reason.
  std::string Read(const std::string& name, size_t cap) const;
  // Size, mode, owner and group of a regular file (not followed); false when it is none.
  struct FileInfo {
    uint64_t size = 0;
    uint32_t mode = 0, uid = 0, gid = 0;
    uint64_t dev = 0, ino = 0;
  };
  bool Info(const std::string& name, FileInfo& info) const;
  // The SHA-256 (hex) of a regular file, never through a link. Throws VbError.
  std::string Sha256(const std::string& name) const;
  // Removes a name that is not a folder; false when the system refused.
  bool Remove(const std::string& name) const;
  // A new file holding `content` in place of `name` (written beside, flushed, renamed). Throws.
  void Write(const std::string& name, const std::string& content, uint32_t mode) const;
  // Puts the content of the file `sourcePath` (opened once, never through a link) in place of
  // `name`: written beside under a hidden name (told to `beforeCreate` first), keeping the old
  // file's owner, group, mode, ACLs and extended attributes, renamed over it. `flush` off only
  // when the caller flushes the file system before relying on it. Returns "" or the reason.
  // The source is opened with the thread's own rights, the replacement made with the rights
  // of `rightsOf`'s owner (see OwnerRights).
  std::string ReplaceWith(const std::string& name, const std::string& sourcePath, bool flush,
                          const std::function<void(const std::string&)>& beforeCreate, const Folder& rightsOf) const;
  // Same with the content in hand (already read, and checked or hashed by the caller).
  std::string ReplaceWithContent(const std::string& name, const std::string& content, bool flush,
                                 const std::function<void(const std::string&)>& beforeCreate,
                                 const Folder& rightsOf) const;
  // Copies the regular file `fromName` of `from` (opened with the rights of `readRightsOf`'s
  // owner, never through a link) in place of `name` here, as ReplaceWith does, with our rights.
  std::string CopyFrom(const std::string& name, const Folder& from, const std::string& fromName,
                       const Folder& readRightsOf, bool flush) const;
  // Renames `name` to `newName` in `to` (both here or below us), never replacing what is there.
  std::string MoveTo(const std::string& name, const Folder& to, const std::string& newName) const;
  // Flushes everything of the file system this folder lies on (syncfs).
  void SyncFileSystem() const;
  // Flushes the folder's own entries.
  void Sync() const;

  int Descriptor() const;

 private:
  // Takes over an open folder descriptor; throws VbError (and closes it) when it cannot be examined.
  static Folder Adopt(int fd, const std::string& path);

  std::shared_ptr<int> fd_;
  std::string path_;
  uint32_t uid_ = 0, mode_ = 0;
  uint64_t dev_ = 0, ino_ = 0;
};

// For the calling thread, while it lives: file operations go by the rights of the folder's
// owner when that is another account and the program runs as root, so nothing that account
// planted in its folders reaches what it could not reach itself.
class OwnerRights {
 public:
  explicit OwnerRights(const Folder& folder);
  ~OwnerRights();
  OwnerRights(const OwnerRights&) = delete;
  OwnerRights& operator=(const OwnerRights&) = delete;
  // "" when in force (or not needed), else why the rights could not be taken.
  const std::string& Why() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The effective user, for ownership checks.
uint32_t EffectiveUser();

// The SHA-256 (hex) of bytes in hand.
std::string Sha256Hex(const std::string& bytes);

}  // namespace winport
