#include "winport/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "winport/error.h"
#include "winport/safefile.h"
#include "winport/system.h"

namespace winport {

FolderLock::FolderLock(const std::string& folder, const std::string& name) {
  fd_ = ::open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const bool writable = fd_ >= 0;
  if (fd_ < 0) fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    why_ = "cannot open " + folder + ": " + std::strerror(errno);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    char buf[256] = {};
    const ssize_t n = writable ? ::pread(fd_, buf, sizeof buf - 1, 0) : 0;
    std::string who(buf, n > 0 ? static_cast<size_t>(n) : 0);
    while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
    why_ = who.empty() ? folder : who;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  held_ = true;
  if (writable) {
    const std::string me = HostName() + ", process " + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, me.data(), me.size(), 0) < 0) {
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

void JournalFile::Append(const std::string& text) {
  if (fd_ < 0) return;
  errno = 0;
  if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fdatasync(fd_) != 0)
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
