#include "Basekit/fsat.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace fsat {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::string ErrText(int err) { return std::strerror(err); }

std::string Shown(const std::string& shown, const std::string& name) { return shown.empty() ? name : shown; }

bool OneComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The thread's file-system uid: the one every check and new file goes by.
uid_t FsUid() { return static_cast<uid_t>(::syscall(SYS_setfsuid, -1)); }
gid_t FsGid() { return static_cast<gid_t>(::syscall(SYS_setfsgid, -1)); }

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Access as the thread's file-system ids, on the very file `fd` holds (an O_PATH one too).
int AccessFd(int fd, int mode) {
  if (::syscall(SYS_faccessat2, fd, "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return errno;
  return ::faccessat(AT_FDCWD, ProcPath(fd).c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// ---- Extended attributes -------------------------------------------------------------
// An O_PATH descriptor has no attribute calls; its /proc name reaches the same file.

ssize_t ListXattr(int fd, char* buf, size_t size) {
  const ssize_t n = ::flistxattr(fd, buf, size);
  if (n >= 0 || errno != EBADF) return n;
  return ::listxattr(ProcPath(fd).c_str(), buf, size);
}

ssize_t GetXattr(int fd, const char* name, void* buf, size_t size) {
  const ssize_t n = ::fgetxattr(fd, name, buf, size);
  if (n >= 0 || errno != EBADF) return n;
  return ::getxattr(ProcPath(fd).c_str(), name, buf, size);
}

int Names(int fd, std::vector<std::string>& names) {
  names.clear();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ListXattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    std::string buf(static_cast<size_t>(size) + 1, '\0');
    const ssize_t n = ListXattr(fd, buf.data(), buf.size());
    if (n < 0 && errno == ERANGE) continue;  // grown meanwhile
    if (n < 0) return errno;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      const size_t end = buf.find('\0', at);
      if (end == std::string::npos || end == at) break;
      names.push_back(buf.substr(at, end - at));
      at = end + 1;
    }
    return 0;
  }
  return ERANGE;
}

int Value(int fd, const std::string& name, std::string& value) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = GetXattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value.assign(static_cast<size_t>(size), '\0');
    const ssize_t n = GetXattr(fd, name.c_str(), value.data(), value.size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) return errno;
    value.resize(static_cast<size_t>(n));
    return 0;
  }
  return ERANGE;
}

// `to` gets exactly the attributes of `from`: those it has and `from` lacks (a default ACL of
// its folder) go too. `skip` names one left out; `strict` fails on any that cannot be given.
std::string CopyXattrs(int from, int to, const std::string& shown, bool strict, const char* skip = nullptr) {
  std::vector<std::string> want, have;
  if (int err = Names(from, want))
    return strict ? "Cannot read the extended attributes of " + shown + ": " + ErrText(err) + "." : "";
  if (int err = Names(to, have))
    return strict ? "Cannot read the extended attributes of " + shown + ": " + ErrText(err) + "." : "";
  for (const std::string& name : have) {
    bool wanted = false;
    for (const std::string& w : want) wanted = wanted || (w == name && !(skip && name == skip));
    // A security label the file system put there itself is not ours to remove.
    if (!wanted && ::fremovexattr(to, name.c_str()) != 0 && strict && name.rfind("security.", 0) != 0)
      return "Cannot remove the extended attribute " + name + " from the new " + shown + ": " + ErrText(errno) + ".";
  }
  for (const std::string& name : want) {
    if (skip && name == skip) continue;
    std::string value;
    if (int err = Value(from, name, value)) {
      if (err == ENODATA) continue;  // removed meanwhile
      if (!strict) continue;
      return "Cannot read the extended attribute " + name + " of " + shown + ": " + ErrText(err) + ".";
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    const int err = errno;
    std::string there;
    if (Value(to, name, there) == 0 && there == value) continue;  // a label it got anyway
    if (strict) return "Cannot keep the extended attribute " + name + " of " + shown + ": " + ErrText(err) + ".";
  }
  return "";
}

// ---- Temporary files removed on a kill -----------------------------------------------
//
// A fixed table, so that the signal handler reads it without locks or allocation. A slot is
// free (0), being written (1) or holds a name (2); the handler only touches slots in state 2.

constexpr int kSlots = 64;
struct Slot {
  std::atomic<int> state{0};
  int dir = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  char name[NAME_MAX + 1]{};
};
// Zeros known at compile time: untouched memory until a slot is used.
constinit Slot g_slots[kSlots];

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_childToEnd{-1};

void OnSignal(int sig) {
  const int saved = errno;
  // Whatever the child renames into place after we unlinked would stay behind.
  if (const int child = g_childToEnd.load();
      child >= 0 && ::syscall(SYS_pidfd_send_signal, child, SIGTERM, nullptr, 0) == 0) {
    siginfo_t info;
    while (::waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(child), &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
  }
  RemoveTemporaries();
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

// Blocks the kill signals in this thread while a name and its table entry come and go together.
class KillsBlocked {
 public:
  KillsBlocked() {
    sigset_t kills;
    sigemptyset(&kills);
    for (int sig : kSignals) sigaddset(&kills, sig);
    pthread_sigmask(SIG_BLOCK, &kills, &saved_);
  }
  ~KillsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// ---- Resolving below a folder --------------------------------------------------------

std::atomic<bool> g_noOpenat2{false};

// Opens the folder at `path` below `root`, never leaving it; without openat2, one component at
// a time and through no link at all. Returns the descriptor or -errno (EXDEV: leads out).
int OpenFolderBeneath(int root, const std::string& path) {
  if (!g_noOpenat2.load()) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN) continue;  // a rename raced with ".."
      if (errno != ENOSYS) return -errno;
      g_noOpenat2 = true;
      break;
    }
  }
  std::vector<Fd> stack;
  stack.emplace_back(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!stack.back().valid()) return -errno;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.size() == 1) return -EXDEV;
      stack.pop_back();
      continue;
    }
    const int fd = ::openat(stack.back().get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    stack.emplace_back(fd);
  }
  return stack.back().release();
}

void SplitLast(const std::string& path, std::string& folder, std::string& last) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    folder.clear();
    last = p;
  } else {
    folder = slash == 0 ? "/" : p.substr(0, slash);
    last = p.substr(slash + 1);
  }
}

int ReadLink(int dir, const std::string& name, std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
  if (n < 0) return errno;
  if (static_cast<size_t>(n) >= sizeof buf) return ENAMETOOLONG;
  target.assign(buf, static_cast<size_t>(n));
  return 0;
}

// Copies everything of `in` from its start to `out`; 0 or the errno, `failedSide` 0 for
// the reading side and 1 for the writing one.
int CopyContent(int in, int out, int& failedSide) {
  static thread_local char buf[1 << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(in, buf, sizeof buf, at);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      failedSide = 0;
      return errno;
    }
    at += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failedSide = 1;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

// ---- Opening -------------------------------------------------------------------------

Fd OpenFolder(const std::string& path, std::string& why) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  why = fd.valid() ? "" : "Cannot open the folder " + path + ": " + ErrText(errno) + ".";
  return fd;
}

Fd OpenChildFolder(int dir, const std::string& name, std::string& why) {
  why.clear();
  if (!OneComponent(name)) {
    why = "Cannot open the folder " + name + ": not a name within a folder.";
    return Fd();
  }
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return fd;
  const int err = errno;
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    why = "Cannot open the folder " + name + (S_ISLNK(st.st_mode) ? ": it is a link." : ": it is not a folder.");
  else
    why = "Cannot open the folder " + name + ": " + ErrText(err) + ".";
  return fd;
}

Fd OpenChildFile(int dir, const std::string& name, std::string& why) {
  why.clear();
  if (!OneComponent(name)) {
    why = "Cannot open " + name + ": not a name within a folder.";
    return Fd();
  }
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    why = "Cannot open " + name + (errno == ELOOP ? ": it is a link." : ": " + ErrText(errno) + ".");
    return fd;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "Cannot open " + name + ": it is not a regular file.";
    return Fd();
  }
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) {
    why = "Cannot open " + name + ": " + ErrText(errno) + ".";
    return Fd();
  }
  return fd;
}

Fd MakeChildFolder(int dir, const std::string& name, mode_t mode, bool& made, std::string& why) {
  made = false;
  if (!OneComponent(name)) {
    why = "Cannot make the folder " + name + ": not a name within a folder.";
    return Fd();
  }
  if (::mkdirat(dir, name.c_str(), mode) == 0) {
    made = true;
  } else if (errno != EEXIST) {
    why = "Cannot make the folder " + name + ": " + ErrText(errno) + ".";
    return Fd();
  }
  // Opened without following: a link put there since is refused.
  return OpenChildFolder(dir, name, why);
}

std::string FindBeneath(int root, const std::string& relative, Place& place) {
  place = Place();
  const std::string outside = "Cannot follow " + relative + ": it leads outside its folder.";
  std::string path = relative;
  for (int hops = 0;;) {
    if (path.empty() || path[0] == '/') return outside;
    std::string folder, last;
    SplitLast(path, folder, last);
    const bool wholeFolder = last == "." || last == ".." || path.back() == '/';
    const std::string toOpen = wholeFolder ? path : folder.empty() ? "." : folder;
    const int fd = OpenFolderBeneath(root, toOpen);
    if (fd == -EXDEV) return outside;
    if (fd < 0) return "Cannot follow " + relative + ": " + ErrText(-fd) + ".";
    Fd opened(fd);
    if (wholeFolder) {
      place = Place{std::move(opened), "."};
      return "";
    }
    struct stat st;
    if (::fstatat(opened.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return "Cannot follow " + relative + ": " + ErrText(errno) + ".";
      place = Place{std::move(opened), last};
      return "";
    }
    if (!S_ISLNK(st.st_mode)) {
      place = Place{std::move(opened), last};
      return "";
    }
    // Without openat2 no link is known to stay below the root.
    if (g_noOpenat2.load()) return "Cannot follow " + relative + ": it passes a link.";
    if (++hops > 40) return "Cannot follow " + relative + ": " + ErrText(ELOOP) + ".";
    std::string target;
    if (int err = ReadLink(opened.get(), last, target)) return "Cannot follow " + relative + ": " + ErrText(err) + ".";
    if (target.empty() || target[0] == '/') return outside;
    path = folder.empty() ? target : folder + "/" + target;
  }
}

bool MayFollowLink(const struct stat& folder, const struct stat& link, uid_t follower) {
  if (!(folder.st_mode & S_ISVTX) || (folder.st_mode & S_IWOTH) == 0) return true;
  return link.st_uid == folder.st_uid || link.st_uid == follower;
}

std::string FollowFinalLinks(int dir, const std::string& name, Place& place, std::string& shown) {
  place = Place();
  const std::string first = shown.empty() ? name : shown;
  if (!OneComponent(name)) return "Cannot examine " + first + ": not a name within a folder.";
  Fd folder(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return "Cannot examine " + first + ": " + ErrText(errno) + ".";
  std::string current = name, currentShown = first;
  for (int hops = 0;; ++hops) {
    struct stat st;
    const bool missing = ::fstatat(folder.get(), current.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    if (missing && errno != ENOENT) return "Cannot examine " + currentShown + ": " + ErrText(errno) + ".";
    if (missing || !S_ISLNK(st.st_mode)) {
      place = Place{std::move(folder), current};
      shown = currentShown;
      return "";
    }
    if (hops == 40) return "Cannot follow the link " + first + ": " + ErrText(ELOOP) + ".";
    struct stat folderStat;
    if (::fstat(folder.get(), &folderStat) != 0) return "Cannot examine " + currentShown + ": " + ErrText(errno) + ".";
    if (!MayFollowLink(folderStat, st, FsUid()))
      return "Cannot follow the link " + currentShown +
             ": it lies in a sticky folder others may write and belongs neither to the folder's owner nor to the "
             "writer.";
    std::string target;
    if (int err = ReadLink(folder.get(), current, target))
      return "Cannot read the link " + currentShown + ": " + ErrText(err) + ".";
    std::string linkFolder, last;
    SplitLast(target, linkFolder, last);
    if (last.empty() || last == "." || last == ".." || target.back() == '/')
      return "Cannot follow the link " + currentShown + ": it leads to a folder.";
    std::string shownFolder, ignored;
    SplitLast(currentShown, shownFolder, ignored);
    if (!linkFolder.empty()) {
      Fd next(::openat(folder.get(), linkFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!next.valid()) return "Cannot follow the link " + currentShown + ": " + ErrText(errno) + ".";
      folder = std::move(next);
    }
    currentShown = target[0] == '/' || shownFolder.empty() ? target
                   : shownFolder == "/"                    ? "/" + target
                                                           : shownFolder + "/" + target;
    current = last;
  }
}

std::string FolderChain(int dir, std::vector<struct stat>& chain) {
  chain.clear();
  Fd at(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!at.valid()) return "Cannot follow the folder up: " + ErrText(errno) + ".";
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat st;
    if (::fstat(at.get(), &st) != 0) return "Cannot examine a folder on the way up: " + ErrText(errno) + ".";
    // "/" is its own parent.
    if (!chain.empty() && chain.back().st_dev == st.st_dev && chain.back().st_ino == st.st_ino) return "";
    chain.push_back(st);
    Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) return "Cannot open the folder above a folder: " + ErrText(errno) + ".";
    at = std::move(up);
  }
  return "Cannot follow the folder up: " + ErrText(ELOOP) + ".";
}

std::string ListFolder(int dir, std::vector<Entry>& entries) {
  entries.clear();
  // A descriptor of its own: the caller's keeps its position, and closedir closes only this one.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "Cannot read the folder: " + ErrText(errno) + ".";
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return "Cannot read the folder: " + ErrText(err) + ".";
  }
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    entries.push_back(Entry{name, type});
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  return err ? "Cannot read the folder: " + ErrText(err) + "." : "";
}

// ---- Replacing -------------------------------------------------------------------------

Fd MakeTemporary(int dir, const std::string& name, std::string& tempName, std::string& why,
                 const ReplaceOptions& options, mode_t mode) {
  std::string base = name;
  constexpr size_t kExtra = 1 + 5 + 8;  // ".", ".tmp-", eight random letters
  if (base.size() + kExtra > NAME_MAX) base.resize(NAME_MAX - kExtra);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned> counter{0};
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    unsigned char rnd[8];
    if (getrandom(rnd, sizeof rnd, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof rnd)) {
      const unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u + counter++;
      for (size_t i = 0; i < sizeof rnd; ++i) rnd[i] = static_cast<unsigned char>(seed >> (i * 4));
    }
    std::string candidate = "." + base + ".tmp-";
    for (unsigned char c : rnd) candidate += kLetters[c % (sizeof kLetters - 1)];
    if (options.beforeCreate) options.beforeCreate(candidate);
    // The name and its table entry appear together: a kill never leaves one without the other.
    KillsBlocked blocked;
    Fd fd(::openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) {
      RegisterTemporary(dir, candidate);
      tempName = candidate;
      why.clear();
      return fd;
    }
    err = errno;
  }
  why = "Cannot create a temporary file beside " + Shown(options.shown, name) + ": " + ErrText(err) + ".";
  return Fd();
}

std::string Replacement::Begin(int dir, const std::string& name, mode_t newMode, const ReplaceOptions& options) {
  Discard();
  shown_ = Shown(options.shown, name);
  if (!OneComponent(name)) return "Cannot replace " + shown_ + ": not a name within a folder.";
  flush_ = options.flush;
  writerOwnsNewFile_ = options.writerOwnsNewFile;
  name_ = name;
  // O_PATH: looking opens nothing (no FIFO waits, no device wakes up), and a link is the link.
  old_.reset(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!old_.valid() && errno != ENOENT) return "Cannot examine " + shown_ + ": " + ErrText(errno) + ".";
  if (old_.valid()) {
    if (::fstat(old_.get(), &oldStat_) != 0) return "Cannot examine " + shown_ + ": " + ErrText(errno) + ".";
    if (S_ISLNK(oldStat_.st_mode)) return "Cannot replace " + shown_ + ": it is a link.";
    if (!S_ISREG(oldStat_.st_mode)) return "Cannot replace " + shown_ + ": it is not a regular file.";
    if (!(options.evenReadOnly && oldStat_.st_uid == FsUid()))
      if (int err = AccessFd(old_.get(), W_OK)) return "Cannot replace " + shown_ + ": " + ErrText(err) + ".";
  }
  dir_.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!dir_.valid()) return "Cannot replace " + shown_ + ": " + ErrText(errno) + ".";
  std::string why;
  // A file new to its folder gets its mode as any new file does, from the kernel at creation:
  // the umask applied without touching it, a default ACL of the folder honoured; set-id bits
  // only once whole. One that takes another file's attributes is private until it has them.
  temp_ = MakeTemporary(dir_.get(), name, tempName_, why, options, old_.valid() ? 0600 : newMode & 0777);
  if (!temp_.valid()) return why;
  if (old_.valid() && (oldStat_.st_uid != FsUid() || oldStat_.st_gid != FsGid()) &&
      ::fchown(temp_.get(), oldStat_.st_uid, oldStat_.st_gid) != 0) {
    why = "Cannot keep the owner and group of " + shown_ + ": " + ErrText(errno) + ".";
    Discard();
    return why;
  }
  return "";
}

std::string Replacement::Commit() {
  if (!temp_.valid()) return "Cannot replace " + shown_ + ": nothing was written.";
  std::string why;
  if (old_.valid()) {
    why = CopyAttributes(old_.get(), temp_.get(), shown_);
  } else if (source_ >= 0) {
    struct stat src;
    if (::fstat(source_, &src) != 0) {
      why = "Cannot examine the source of " + shown_ + ": " + ErrText(errno) + ".";
    } else {
      mode_t mode = src.st_mode & 07777;
      bool ownerKept = !writerOwnsNewFile_ && ::fchown(temp_.get(), src.st_uid, src.st_gid) == 0;
      if (!ownerKept) {
        ownerKept = src.st_uid == FsUid();
        // Not allowed to give the file away: the group where we may, and no set-id bit for
        // an owner or a group the source did not have.
        if (::fchown(temp_.get(), static_cast<uid_t>(-1), src.st_gid) != 0) mode &= ~mode_t{S_ISGID};
      }
      if (!ownerKept) mode &= ~mode_t{S_ISUID};
      CopyXattrs(source_, temp_.get(), shown_, false, ownerKept ? nullptr : "security.capability");
      if (::fchmod(temp_.get(), mode) != 0) why = "Cannot give " + shown_ + " its mode: " + ErrText(errno) + ".";
    }
  }
  if (why.empty() && source_ >= 0) {
    struct stat src;
    if (::fstat(source_, &src) == 0) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, src.st_mtim};
      ::futimens(temp_.get(), times);  // a date that cannot be kept is no reason to fail
    }
  }
  if (why.empty() && flush_ && ::fsync(temp_.get()) != 0)
    why = "Cannot flush the new " + shown_ + ": " + ErrText(errno) + ".";
  if (why.empty() && ::close(temp_.release()) != 0)
    why = "Cannot write the new " + shown_ + ": " + ErrText(errno) + ".";
  if (why.empty() && ::renameat(dir_.get(), tempName_.c_str(), dir_.get(), name_.c_str()) != 0)
    why = "Cannot put the new " + shown_ + " in place: " + ErrText(errno) + ".";
  if (!why.empty()) {
    Discard();
    return why;
  }
  UnregisterTemporary(dir_.get(), tempName_);
  tempName_.clear();
  old_.reset();
  if (flush_) {
    if (std::string failed = SyncFolder(dir_.get()); !failed.empty()) why = shown_ + " was replaced. " + failed;
  }
  dir_.reset();
  return why;
}

void Replacement::Discard() {
  temp_.reset();
  if (!tempName_.empty() && dir_.valid()) {
    KillsBlocked blocked;
    ::unlinkat(dir_.get(), tempName_.c_str(), 0);
    UnregisterTemporary(dir_.get(), tempName_);
  }
  tempName_.clear();
  old_.reset();
  dir_.reset();
}

std::string ReplaceAt(int dir, const std::string& name, int source, const ReplaceOptions& options) {
  Replacement r;
  const std::string shown = Shown(options.shown, name);
  struct stat src;
  if (::fstat(source, &src) != 0) return "Cannot read the source of " + shown + ": " + ErrText(errno) + ".";
  if (!S_ISREG(src.st_mode)) return "Cannot copy to " + shown + ": the source is not a regular file.";
  if (std::string why = r.Begin(dir, name, src.st_mode & 07777, options); !why.empty()) return why;
  r.source_ = source;
  int side = 0;
  if (int err = CopyContent(source, r.fd(), side))
    return side == 0 ? "Cannot read the source of " + shown + ": " + ErrText(err) + "."
                     : "Cannot write the new " + shown + ": " + ErrText(err) + ".";
  return r.Commit();
}

std::string WriteAt(int dir, const std::string& name, std::string_view content, mode_t newMode,
                    const ReplaceOptions& options) {
  Replacement r;
  if (std::string why = r.Begin(dir, name, newMode, options); !why.empty()) return why;
  for (size_t done = 0; done < content.size();) {
    const ssize_t w = ::write(r.fd(), content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return "Cannot write the new " + Shown(options.shown, name) + ": " + ErrText(errno) + ".";
    done += static_cast<size_t>(w);
  }
  return r.Commit();
}

std::string CopyAttributes(int from, int to, const std::string& shown) {
  struct stat f, t;
  if (::fstat(from, &f) != 0 || ::fstat(to, &t) != 0) return "Cannot examine " + shown + ": " + ErrText(errno) + ".";
  // Only what differs: an owner may not always name its own file's group again.
  const uid_t uid = f.st_uid == t.st_uid ? static_cast<uid_t>(-1) : f.st_uid;
  const gid_t gid = f.st_gid == t.st_gid ? static_cast<gid_t>(-1) : f.st_gid;
  if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) && ::fchown(to, uid, gid) != 0)
    return "Cannot keep the owner and group of " + shown + ": " + ErrText(errno) + ".";
  // After the owner, whose change drops a file capability; the access ACL sets the group
  // bits to its mask, and the mode below sets them back, equal to the old file's.
  if (std::string why = CopyXattrs(from, to, shown, true); !why.empty()) return why;
  // Last: a change of owner clears set-id bits.
  if (::fchmod(to, f.st_mode & 07777) != 0) return "Cannot keep the mode of " + shown + ": " + ErrText(errno) + ".";
  return "";
}

std::string SyncFolder(int dir) {
  if (::fsync(dir) == 0) return "";
  // Some file systems cannot flush a folder at all; nothing more can be done there.
  if (errno == EINVAL || errno == EROFS) return "";
  return "Cannot flush the folder: " + ErrText(errno) + ".";
}

// ---- Temporary files removed on a kill -------------------------------------------------

void RegisterTemporary(int dir, const std::string& name) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  struct stat st;
  if (name.empty() || name.size() > NAME_MAX || ::fstat(dir, &st) != 0) return;
  for (Slot& s : g_slots) {
    int expected = 0;
    if (!s.state.compare_exchange_strong(expected, 1)) continue;
    s.dir = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (s.dir < 0) {
      s.state.store(0);
      return;
    }
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    s.state.store(2);
    return;
  }
  // A full table only means this name is not removed on a kill.
}

void UnregisterTemporary(int dir, const std::string& name) {
  struct stat st;
  if (::fstat(dir, &st) != 0) return;
  for (Slot& s : g_slots) {
    if (s.state.load() != 2 || s.dev != st.st_dev || s.ino != st.st_ino || name != s.name) continue;
    int expected = 2;
    if (s.state.compare_exchange_strong(expected, 1)) {
      ::close(s.dir);
      s.dir = -1;
      s.name[0] = 0;
      s.state.store(0);
      return;
    }
  }
}

void RemoveTemporaries() {
  for (Slot& s : g_slots)
    if (s.state.load() == 2) ::unlinkat(s.dir, s.name, 0);
}

void EndFirstOnKill(int pidfd) {
  const int old = g_childToEnd.exchange(pidfd);
  if (old >= 0) ::close(old);
}

// ---- Identity --------------------------------------------------------------------------

AsOwner::AsOwner(uid_t uid, gid_t gid) {
  if (::geteuid() != 0 || FsUid() == uid) return;
  // The groups of the owner, as a login of theirs would have them.
  std::vector<gid_t> groups{gid};
  {
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
      int n = 32;
      groups.assign(static_cast<size_t>(n), 0);
      while (::getgrouplist(pw.pw_name, gid, groups.data(), &n) < 0) groups.assign(static_cast<size_t>(n), 0);
      groups.resize(static_cast<size_t>(n));
    }
  }
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  if (count < 0) {
    why_ = "Cannot read this thread's groups: " + ErrText(errno) + ".";
    return;
  }
  oldGroups_.resize(static_cast<size_t>(count));
  if (count > 0 && ::syscall(SYS_getgroups, count, oldGroups_.data()) < 0) {
    why_ = "Cannot read this thread's groups: " + ErrText(errno) + ".";
    return;
  }
  oldUid_ = FsUid();
  oldGid_ = FsGid();
  // Raw calls: the C library's setgroups changes every thread of the process.
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) {
    why_ = "Cannot take the groups of user " + std::to_string(uid) + ": " + ErrText(errno) + ".";
    return;
  }
  changed_ = true;
  ::syscall(SYS_setfsgid, gid);
  ::syscall(SYS_setfsuid, uid);
  // setfsuid and setfsgid tell nothing of a failure but by the ids that stay.
  if (FsGid() != gid || FsUid() != uid) why_ = "Cannot work as user " + std::to_string(uid) + ".";
}

AsOwner::~AsOwner() {
  if (!changed_) return;
  // The uid first: going back to root gives back the rights the others need.
  ::syscall(SYS_setfsuid, oldUid_);
  ::syscall(SYS_setfsgid, oldGid_);
  ::syscall(SYS_setgroups, oldGroups_.size(), oldGroups_.data());
}

}  // namespace fsat
