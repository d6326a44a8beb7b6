#include "winport/safefile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace winport {

namespace {

// ---- Temporary files removed on a kill -------------------------------------------------

// A fixed table, so that the signal handler reads it without locks or allocation. A slot is
// free (0), being written (1) or holds a name (2); the handler only touches slots in state 2.
constexpr int kSlots = 64;
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX]{};
};
// Zeros known at compile time: untouched memory until a slot is used, where a constructor run at
// start-up wrote into each of the table's pages, in every process.
constinit Slot g_slots[kSlots];

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int sig) {
  const int saved = errno;
  RemoveTemporaryFiles();
  errno = saved;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void InstallHandlers() {
  for (int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // Left alone: an ignored signal (nohup) and a program's own handler.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = OnSignal;
    sigemptyset(&act.sa_mask);
    for (int other : kSignals) sigaddset(&act.sa_mask, other);
    sigaction(sig, &act, nullptr);
  }
}

// ---- Helpers ---------------------------------------------------------------------------

std::string ErrText(int err) { return std::strerror(err); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes a descriptor and removes a temporary file on every way out that does not commit.
class TempFile {
 public:
  ~TempFile() { Discard(); }
  // Creates ".<name>.tmp-XXXXXX" beside `finalPath`, registered before it exists.
  std::string Create(const std::string& finalPath) {
    std::string name = NameOf(finalPath);
    constexpr size_t kExtra = 1 + 5 + 8;  // ".", ".tmp-", eight random letters
    if (name.size() + kExtra > NAME_MAX) name.resize(NAME_MAX - kExtra);
    const std::string stem = FolderOf(finalPath) + "/." + name + ".tmp-";
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      unsigned char rnd[8];
      if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
        static std::atomic<unsigned> counter{0};
        const unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u + counter++;
        for (size_t i = 0; i < sizeof rnd; ++i) rnd[i] = static_cast<unsigned char>(seed >> (i * 4));
      }
      std::string candidate = stem;
      for (unsigned char c : rnd) candidate += kLetters[c % (sizeof kLetters - 1)];
      RegisterTemporaryFile(candidate);
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        path_ = candidate;
        return "";
      }
      err = errno;
      UnregisterTemporaryFile(candidate);
    }
    return "Cannot create a temporary file beside " + finalPath + ": " + ErrText(err) + ".";
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Hands the open descriptor over; the file is no longer removed on the way out.
  int Release() {
    Committed();
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  // After the rename: the name is gone, nothing to remove.
  void Committed() {
    UnregisterTemporaryFile(path_);
    path_.clear();
  }
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      UnregisterTemporaryFile(path_);
      path_.clear();
    }
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Copies everything from `in` to `out`; returns 0 or the errno of the failing call.
int CopyContent(int in, int out, int& failedSide) {
  static thread_local char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      failedSide = 0;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failedSide = 1;
        return errno;
      }
      done += w;
    }
  }
}

std::string Replace(const std::string& source, const std::string& target, bool evenReadOnly) {
  std::string finalPath;
  if (std::string why = ResolveLinks(target, finalPath); !why.empty()) return why;

  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "Cannot open " + source + ": " + ErrText(errno) + ".";
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeIn{in};
  struct stat src;
  if (::fstat(in, &src) != 0) return "Cannot read " + source + ": " + ErrText(errno) + ".";
  if (!S_ISREG(src.st_mode)) return "Cannot copy " + source + ": it is not a regular file.";

  struct stat old;
  bool exists = ::stat(finalPath.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return "Cannot examine " + finalPath + ": " + ErrText(errno) + ".";
  if (exists && !S_ISREG(old.st_mode)) return "Cannot replace " + finalPath + ": it is not a regular file.";
  if (exists && !(evenReadOnly && old.st_uid == ::geteuid()) &&
      ::faccessat(AT_FDCWD, finalPath.c_str(), W_OK, AT_EACCESS) != 0)
    return "Cannot replace " + finalPath + ": " + ErrText(errno) + ".";

  TempFile tmp;
  if (std::string why = tmp.Create(finalPath); !why.empty()) return why;

  int side = 0;
  if (int err = CopyContent(in, tmp.fd(), side))
    return side == 0 ? "Cannot read " + source + ": " + ErrText(err) + "."
                     : "Cannot write a copy of " + source + " beside " + finalPath + ": " + ErrText(err) + ".";

  if (exists) {
    if (::fchown(tmp.fd(), old.st_uid, old.st_gid) != 0)
      return "Cannot keep the owner and group of " + finalPath + ": " + ErrText(errno) + ".";
    // After the chown, which clears set-id bits.
    if (::fchmod(tmp.fd(), old.st_mode & 07777) != 0)
      return "Cannot keep the mode of " + finalPath + ": " + ErrText(errno) + ".";
  } else {
    mode_t mode = src.st_mode & 07777;
    if (::fchown(tmp.fd(), src.st_uid, src.st_gid) != 0) {
      // Not allowed to give the file away: keep the group where we may, and no set-id bits
      // for a file that has not got the source's owner.
      if (::fchown(tmp.fd(), static_cast<uid_t>(-1), src.st_gid) != 0) mode &= ~mode_t{S_ISGID};
      mode &= ~mode_t{S_ISUID};
    }
    if (::fchmod(tmp.fd(), mode) != 0)
      return "Cannot give " + finalPath + " the mode of " + source + ": " + ErrText(errno) + ".";
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, src.st_mtim};
  ::futimens(tmp.fd(), times);  // a date that cannot be kept is no reason to fail

  if (::fsync(tmp.fd()) != 0)
    return "Cannot flush the copy of " + source + " beside " + finalPath + ": " + ErrText(errno) + ".";
  if (int err = tmp.Close())
    return "Cannot write a copy of " + source + " beside " + finalPath + ": " + ErrText(err) + ".";
  if (::rename(tmp.path().c_str(), finalPath.c_str()) != 0)
    return "Cannot put the new " + finalPath + " in place: " + ErrText(errno) + ".";
  tmp.Committed();
  if (std::string why = SyncParentFolder(finalPath); !why.empty()) return finalPath + " was replaced. " + why;
  return "";
}

}  // namespace

void RegisterTemporaryFile(const std::string& path) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (Slot& s : g_slots) {
    int expected = 0;
    if (!s.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.state.store(2);
    return;
  }
  // A full table only means this name is not removed on a kill.
}

void UnregisterTemporaryFile(const std::string& path) {
  for (Slot& s : g_slots) {
    if (s.state.load() != 2 || path != s.path) continue;
    int expected = 2;
    if (s.state.compare_exchange_strong(expected, 1)) {
      s.path[0] = 0;
      s.state.store(0);
      return;
    }
  }
}

void RemoveTemporaryFiles() {
  for (Slot& s : g_slots)
    if (s.state.load() == 2) ::unlink(s.path);
}

std::string ResolveLinks(const std::string& path, std::string& finalPath) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return "Cannot examine " + p + ": " + ErrText(errno) + ".";
      finalPath = p;
      return "";
    }
    if (!S_ISLNK(st.st_mode)) {
      finalPath = p;
      return "";
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return "Cannot read the link " + p + ": " + ErrText(errno) + ".";
    std::string link(buf, static_cast<size_t>(n));
    p = link[0] == '/' ? link : FolderOf(p) + "/" + link;
  }
  return "Cannot follow the link " + path + ": " + ErrText(ELOOP) + ".";
}

std::string SyncParentFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "Cannot open the folder " + folder + " to flush it: " + ErrText(errno) + ".";
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot flush a folder at all; nothing more can be done there.
  if (err == EINVAL || err == EROFS) err = 0;
  return err ? "Cannot flush the folder " + folder + ": " + ErrText(err) + "." : "";
}

std::string ReplaceFileWithCopy(const std::string& source, const std::string& target) {
  return Replace(source, target, false);
}

std::string ReplaceReadOnlyFileWithCopy(const std::string& source, const std::string& target) {
  return Replace(source, target, true);
}

std::string ReplaceFileWithMove(const std::string& source, const std::string& target) {
  if (std::string why = Replace(source, target, false); !why.empty()) return why;
  if (::unlink(source.c_str()) != 0 && errno != ENOENT)
    return target + " was replaced, but its temporary source " + source + " cannot be removed: " + ErrText(errno) + ".";
  UnregisterTemporaryFile(source);
  SyncParentFolder(source);  // a leftover name there would only be a stale temporary file
  return "";
}

int CreateLockedFile(const std::string& target, const std::string& content, std::string& why) {
  TempFile tmp;
  if ((why = tmp.Create(target)); !why.empty()) return -1;
  // Locked before the name appears, so no reader ever sees it unlocked.
  if (::flock(tmp.fd(), LOCK_EX | LOCK_NB) != 0) {
    why = "Cannot lock " + tmp.path() + ": " + ErrText(errno) + ".";
    return -1;
  }
  errno = 0;
  if (::fchmod(tmp.fd(), 0644) != 0 ||
      ::write(tmp.fd(), content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      ::fdatasync(tmp.fd()) != 0) {
    why = "Cannot write " + tmp.path() + ": " + ErrText(errno ? errno : EIO) + ".";
    return -1;
  }
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) {
    why = "Cannot rename " + tmp.path() + " to " + target + ": " + ErrText(errno) + ".";
    return -1;
  }
  const int fd = tmp.Release();
  if ((why = SyncParentFolder(target)); !why.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace winport
