// Destinations: written beside their target under a hidden name, then flushed and renamed
// over it; a kill removes the hidden file.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "wavfile.h"

namespace sonral {
namespace {

// ---- Destinations in the making -------------------------------------------------------
//
// A destination is written beside its target under a hidden temporary name. A kill
// (SIGTERM, SIGINT, SIGHUP) must not leave that file behind, so its name sits in a fixed
// table that the signal handler reads without locks or allocation: a slot is free (0),
// being written (1) or holds a name (2).

constexpr int kTempSlots = 16;
struct TempSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX]{};
};
// Zeros known at compile time: the table stays untouched memory until a slot is used, where a
// constructor run at start-up wrote into each of its sixteen pages, in every process.
constinit TempSlot g_temps[kTempSlots];
const int kKillSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onKill(int sig) {
  for (TempSlot& t : g_temps)
    if (t.state.load() == 2) unlink(t.path);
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

// Once, for each signal whose action is still the default: an ignored signal and a host
// program's own handler are left alone.
void installKillHandlers() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  for (int sig : kKillSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = onKill;
    sigemptyset(&act.sa_mask);
    for (int other : kKillSignals) sigaddset(&act.sa_mask, other);
    sigaction(sig, &act, nullptr);
  }
}

void rememberTemp(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (TempSlot& t : g_temps) {
    int expected = 0;
    if (!t.state.compare_exchange_strong(expected, 1)) continue;
    memcpy(t.path, path.c_str(), path.size() + 1);
    t.state.store(2);
    return;
  }
}

}  // namespace

void forgetTemp(const std::string& path) {
  for (TempSlot& t : g_temps) {
    int expected = 2;
    if (t.state.load() == 2 && path == t.path && t.state.compare_exchange_strong(expected, 1)) {
      t.path[0] = 0;
      t.state.store(0);
      return;
    }
  }
}

std::string& destinationFailure() {
  static thread_local std::string text;
  return text;
}

namespace {

// Kept for WavGetErrorText as well as for the last error.
bool failWith(const std::string& what, int err) {
  destinationFailure() = what + ": " + strerror(err);
  return fail(SONRAL_E_FILE, destinationFailure());
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The name a destination finally lands at: through symbolic links, so that a link stays a
// link and its file gets the audio.
bool followLinks(const std::string& path, std::string& final) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      final = p;
      return true;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return failWith("cannot read the link " + p, errno);
    std::string link(buf, size_t(n));
    p = link[0] == '/' ? link : folderOf(p) + "/" + link;
  }
  return failWith("cannot follow the link " + path, ELOOP);
}

// Opens the hidden temporary file beside `target` with the owner, group and mode that the
// existing target has (a new one gets the usual 0666 less the umask). Fails, with the
// reason kept, where that cannot be done: the old file then stays as it is.
int openTempBeside(const std::string& target, std::string& temp) {
  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return failWith("cannot examine " + target, errno), -1;
  if (exists && !S_ISREG(old.st_mode)) return failWith("cannot replace " + target, EISDIR), -1;
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return failWith("cannot replace " + target, errno), -1;

  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string suffix = ".sonral-XXXXXX";
  if (1 + base.size() + suffix.size() > NAME_MAX) base.resize(NAME_MAX - 1 - suffix.size());
  std::string name = dir + "." + base + suffix;

  // The name is in the table before a kill could leave the file behind.
  installKillHandlers();
  sigset_t kills, saved;
  sigemptyset(&kills);
  for (int sig : kKillSignals) sigaddset(&kills, sig);
  sigprocmask(SIG_BLOCK, &kills, &saved);
  int fd = mkstemp(name.data());
  const int err = errno;
  if (fd >= 0) rememberTemp(name);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (fd < 0) return failWith("cannot create a temporary file beside " + target, err), -1;

  auto drop = [&](const std::string& why, int e) {
    close(fd);
    unlink(name.c_str());
    forgetTemp(name);
    failWith(why, e);
    return -1;
  };
  if (exists) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) return drop("cannot keep the owner and group of " + target, errno);
    if (fchmod(fd, old.st_mode & 07777) != 0) return drop("cannot keep the mode of " + target, errno);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  temp = name;
  return fd;
}

namespace {

// Flushes the folder that holds `path` after a rename there.
bool syncFolder(const std::string& path) {
  const std::string dir = folderOf(path);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failWith("cannot flush the folder " + dir, errno);
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (err && err != EINVAL && err != EROFS) return failWith("cannot flush the folder " + dir, err);
  return true;
}

}  // namespace
}  // namespace sonral

using namespace sonral;

SonralWav::~SonralWav() {
  if (fp) fclose(fp);
  if (!temp.empty()) {
    unlink(temp.c_str());
    forgetTemp(temp);
  }
}

bool SonralWav::finishWrite() {
  if (!raw) {
    if ((written & 1) && fputc(0, fp) == EOF) return failWith("cannot write " + temp, errno);
    if (written + headerBytes + 1 > 0xFFFFFFFFull)
      return fail(SONRAL_E_FILE, textf("%s would pass the 4 GB a WAV file can hold", target.c_str()));
    // Written again whole with the sizes, and with the record as the encoder settled it
    // (WMA option words), which keeps its size.
    std::vector<uint8_t> h = header();
    if (h.size() != headerBytes) return fail(SONRAL_E_ENCODE, "the encoder changed the size of its record");
    if (fseeko(fp, 0, SEEK_SET) != 0 || fwrite(h.data(), 1, h.size(), fp) != h.size())
      return failWith("cannot write " + temp, errno);
  }
  // On the disk before the rename, so that a power cut cannot leave a renamed but empty file.
  if (fflush(fp) != 0 || fsync(fileno(fp)) != 0) return failWith("cannot write " + temp, errno);
  FILE* f = fp;
  fp = nullptr;
  if (fclose(f) != 0) return failWith("cannot write " + temp, errno);
  if (rename(temp.c_str(), target.c_str()) != 0) return failWith("cannot put the new " + target + " in place", errno);
  forgetTemp(temp);
  temp.clear();
  return syncFolder(target);
}
