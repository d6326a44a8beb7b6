// Locks that the system releases when their holder ends, whatever way it ends.
#pragma once
#include <string>

namespace winport {

// An exclusive lock on folder/name, taken at once or not at all. The file is
// made when missing; in a folder nobody may write to (an installed one) the
// folder itself is locked. The holder writes "<host>, process <pid>" into the
// file, so the next one refused can say who holds it.
class FolderLock {
 public:
  FolderLock(const std::string& folder, const std::string& name);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return held_; }
  // When refused: the holder's note, else the folder; when it could not be
  // opened: the reason.
  const std::string& Why() const { return why_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string why_;
};

// A file written in steps, each on the disk before the call returns, and
// locked while it is open, so that IsLockHeld tells a live writer from a dead one.
class JournalFile {
 public:
  JournalFile() = default;
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Puts a new file holding `first` in place of `path` (a link there is replaced, never
  // followed); a kill leaves no name holding less. Throws VbError.
  void Create(const std::string& path, const std::string& first);
  // Same, as `name` in a folder already opened (`folderFd`), never by its path again; `shown`
  // names it in the reason.
  void CreateIn(int folderFd, const std::string& name, const std::string& shown, const std::string& first);
  // Throws VbError; nothing happens while no file is open. Without `flush` the text survives a
  // kill of the writer but not a power cut.
  void Append(const std::string& text, bool flush = true);
  void Close();

 private:
  int fd_ = -1;
};

// True while another open file holds an exclusive lock on the file (a link is not followed).
bool IsLockHeld(const std::string& path);

}  // namespace winport
