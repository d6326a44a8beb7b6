#include "winport/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "winport/error.h"
#include "winport/safefile.h"
#include "winport/system.h"

namespace winport {

FolderLock::FolderLock(const std::string& folder, const std::string& name) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    why_ = "cannot open " + folder + ": " + std::strerror(errno);
    return;
  }
  // Never through a link, never waiting on a FIFO, and never truncated: whoever may write the
  // folder could have put anything under that name.
  fd_ = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st {};
  bool ours = false;
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    // The note is written only into a file of our own that has no other name.
    ours = st.st_uid == ::geteuid() && st.st_nlink == 1;
  } else {
    fd_ = dir;
  }
  if (fd_ != dir) ::close(dir);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    char buf[256] = {};
    const ssize_t n = fd_ != dir ? ::pread(fd_, buf, sizeof buf - 1, 0) : 0;
    std::string who(buf, n > 0 ? static_cast<size_t>(n) : 0);
    who = who.substr(0, who.find_first_of("\r\n"));
    while (!who.empty() && who.back() == ' ') who.pop_back();
    why_ = who.empty() ? folder : who;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  held_ = true;
  if (ours) {
    // Padded to a fixed width: the first line is the holder, whatever stood there before.
    std::string me = HostName() + ", process " + std::to_string(::getpid());
    if (me.size() < 127) me.resize(127, ' ');
    me += "\n";
    if (::pwrite(fd_, me.data(), me.size(), 0) < 0) {
      // Only a courtesy for the next one refused.
    }
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

JournalFile::~JournalFile() { Close(); }

void JournalFile::Create(const std::string& path, const std::string& first) {
  Close();
  std::string why;
  fd_ = CreateLockedFile(path, first, why);
  if (fd_ < 0) throw VbError(75, why);
}

void JournalFile::CreateIn(int folderFd, const std::string& name, const std::string& shown, const std::string& first) {
  Close();
  std::string why;
  fd_ = CreateLockedFileAt(folderFd, name, shown, first, why);
  if (fd_ < 0) throw VbError(75, why);
}

void JournalFile::Append(const std::string& text, bool flush) {
  if (fd_ < 0) return;
  errno = 0;
  if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || (flush && ::fdatasync(fd_) != 0))
    throw VbError::FromErrno(errno ? errno : EIO);
}

void JournalFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool IsLockHeld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace winport
