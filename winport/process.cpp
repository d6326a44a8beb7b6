#include "winport/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Basekit/fsat.h"
#include "winport/app.h"
#include "winport/error.h"
#include "winport/fs.h"

extern char** environ;

namespace winport {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for a process we may or may not have started; true when it has ended.
bool PollEnded(pid_t pid, int timeoutMs) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    return r > 0;
  }
  // No pidfd: look now and then.
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    int st;
    if (::waitpid(pid, &st, WNOHANG) == pid) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (deadline >= 0 && NowMs() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ownGroup: the program leads a process group of its own, so it can be ended
// together with whatever it starts.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& program, int stdoutFd, bool quiet,
            bool ownGroup = false) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd < 0) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// What the tied child needs, prepared before it starts: it shares our memory until it execs.
struct TiedStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  pid_t parent;
  bool quiet;
  sigset_t mask;  // the starting thread's, put back just before exec
  int err;        // exec's error, written by the child
};

// In a child: every signal we catch back to its default action (async-signal-safe).
void DefaultCaughtSignals() {
  for (int sig = 1; sig < _NSIG; ++sig) {
    struct sigaction sa;
    if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL) continue;
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

// Runs in the child while the starting thread is suspended, on a stack of its own and in our
// memory: only plain system calls, nothing that takes a lock or allocates.
int StartTied(void* arg) {
  auto* s = static_cast<TiedStart*>(arg);
  // A handler of ours (the kill table's) must never run here, in our memory: every caught
  // signal goes back to its default while all are still blocked.
  DefaultCaughtSignals();
  ::setpgid(0, 0);
  // SIGTERM: our converter and XCOPY remove their hidden files on it, then end.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The starter may have died (the whole process killed) before the signal was armed.
  if (::getppid() != s->parent) ::_exit(127);
  if (s->quiet) {
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
  }
  // A SIGTERM pending since the starter's death is taken here, with its default action.
  ::sigprocmask(SIG_SETMASK, &s->mask, nullptr);
  ::execve(s->program, s->argv, s->envp);
  s->err = errno;
  ::_exit(127);
}

// A child that must not outlive the thread waiting for it: in a process group of its own (a
// terminal's signals reach only us, and we decide) and ended by the kernel when the thread that
// started it ends, however it ends, so no converter or copy of a dead run writes on after it.
// posix_spawn cannot set the parent-death signal, and a fork copies the page tables of this
// large program (about 1 ms a prompt): the child is cloned into our memory, vfork-like, with
// the starting thread suspended until it execs, and all signals blocked meanwhile.
pid_t SpawnTied(const std::vector<std::string>& argv, const std::string& program, bool quiet,
                const std::vector<std::string>& extraEnvironment) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    bool replaced = false;
    for (const auto& x : extraEnvironment)
      replaced |= eq != std::string_view::npos && x.compare(0, eq + 1, entry.substr(0, eq + 1)) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (const auto& x : extraEnvironment) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  constexpr size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  TiedStart s{program.c_str(), args.data(), env.data(), ::getpid(), quiet, {}, 0};
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &s.mask);
  const pid_t pid = ::clone(StartTied, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &s);
  const int cloneErr = errno;
  // Known to our kill handler before a signal held back meanwhile can run it: killed while the
  // child works, we end it before our temporary files go, or it could put one back.
  if (pid > 0 && s.err == 0) fsat::EndFirstOnKill(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ::pthread_sigmask(SIG_SETMASK, &s.mask, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) {
    errno = cloneErr;
    return -1;
  }
  if (s.err != 0) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    errno = s.err;
    return -1;
  }
  return pid;
}

[[noreturn]] void ThrowStartFailure(int e) {
  if (e == ENOENT) throw VbError(53, "File not found");
  if (e == EACCES) throw VbError(70, "Permission denied");
  throw VbError(5, "Invalid procedure call or argument");
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view cmd) {
  std::vector<std::string> out;
  size_t i = 0;
  // The program name: up to the closing quote, or to the first blank.
  while (i < cmd.size() && IsBlank(cmd[i])) ++i;
  if (i >= cmd.size()) return out;
  std::string first;
  if (cmd[i] == '"') {
    ++i;
    while (i < cmd.size() && cmd[i] != '"') first.push_back(cmd[i++]);
    if (i < cmd.size()) ++i;
  } else {
    while (i < cmd.size() && !IsBlank(cmd[i])) first.push_back(cmd[i++]);
  }
  out.push_back(first);
  // The arguments, with the backslash and quote rules of the platform's C runtime.
  for (;;) {
    while (i < cmd.size() && IsBlank(cmd[i])) ++i;
    if (i >= cmd.size()) break;
    std::string arg;
    int quotes = 0;
    size_t backslashes = 0;
    while (i < cmd.size()) {
      char c = cmd[i];
      if (IsBlank(c) && quotes == 0) break;
      if (c == '\\') {
        arg.push_back(c);
        ++backslashes;
        ++i;
      } else if (c == '"') {
        if (backslashes % 2 == 0) {
          arg.resize(arg.size() - backslashes / 2);
          ++quotes;
        } else {
          arg.resize(arg.size() - backslashes / 2 - 1);
          arg.push_back('"');
        }
        ++i;
        backslashes = 0;
        while (i < cmd.size() && cmd[i] == '"') {
          if (++quotes == 3) {
            arg.push_back('"');
            quotes = 0;
          }
          ++i;
        }
        if (quotes == 2) quotes = 0;
      } else {
        arg.push_back(c);
        backslashes = 0;
        ++i;
      }
    }
    out.push_back(arg);
  }
  return out;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  std::string n = MapPath(name);
  if (n.find('/') != std::string::npos) return Executable(n) ? n : std::string();
  std::vector<std::string> dirs = {AppPath()};
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t s = 0;
  while (s <= p.size()) {
    size_t e = p.find(':', s);
    if (e == std::string::npos) e = p.size();
    dirs.push_back(e > s ? p.substr(s, e - s) : std::string("."));
    s = e + 1;
  }
  for (const auto& d : dirs) {
    std::string full = d + "/" + n;
    if (Executable(full)) return full;
  }
  return std::string();
}

int32_t Shell(const std::string& commandLine, WindowMode mode) {
  std::vector<std::string> argv = SplitCommandLine(commandLine);
  if (argv.empty()) throw VbError(5, "Invalid procedure call or argument");
  std::string program = FindProgram(argv[0]);
  if (program.empty()) throw VbError(53, "File not found");
  pid_t pid = Spawn(argv, program, -1, mode == vbHide);
  if (pid < 0) ThrowStartFailure(errno);
  return static_cast<int32_t>(pid);
}

int32_t ShellTied(const std::string& commandLine, WindowMode mode, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> argv = SplitCommandLine(commandLine);
  if (argv.empty()) throw VbError(5, "Invalid procedure call or argument");
  std::string program = FindProgram(argv[0]);
  if (program.empty()) throw VbError(53, "File not found");
  pid_t pid = SpawnTied(argv, program, mode == vbHide, extraEnvironment);
  if (pid < 0) ThrowStartFailure(errno);
  return static_cast<int32_t>(pid);
}

void ReapWhenEnded(int32_t pid) {
  if (pid <= 0) return;
  std::thread([pid] {
    int st;
    while (::waitpid(static_cast<pid_t>(pid), &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool WaitForProcess(int32_t pid, int32_t timeoutMs) {
  if (pid <= 0) return false;
  int st;
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r == pid) return true;
  if (r == 0) {
    // Our own child, still running.
    if (timeoutMs < 0) {
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return true;
    }
    if (PollEnded(pid, timeoutMs)) ::waitpid(pid, &st, WNOHANG);
    return true;
  }
  // Not a child of ours: it must exist to be waited on.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  PollEnded(pid, timeoutMs);
  return true;
}

namespace {

// What the capture helper tells its caller when the command has ended.
struct CaptureEnd {
  int execError;  // errno of a failed start, else 0
  int status;     // the command's wait status
};

int64_t ReadWholly(int fd, void* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, static_cast<char*>(buf) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The helper's children, from the kernel's list of them, else from every process's parent.
// Plain system calls only: the helper is a fork of a threaded program.
size_t ListChildren(pid_t self, pid_t* out, size_t cap) {
  char path[64], buf[4096];
  size_t count = 0;
  snprintf(path, sizeof path, "/proc/%d/task/%d/children", self, self);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    pid_t cur = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9') {
          cur = cur * 10 + (buf[i] - '0');
        } else if (cur > 0) {
          if (count < cap) out[count++] = cur;
          cur = 0;
        }
      }
    }
    if (cur > 0 && count < cap) out[count++] = cur;
    ::close(fd);
    return count;
  }
  fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  long n;
  while ((n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
      off += d->reclen;
      pid_t pid = 0;
      const char* c = d->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != 0 || pid <= 0) continue;
      snprintf(path, sizeof path, "/proc/%d/stat", pid);
      const int sfd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (sfd < 0) continue;
      char stat[512];
      const ssize_t len = ::read(sfd, stat, sizeof stat - 1);
      ::close(sfd);
      if (len <= 0) continue;
      stat[len] = 0;
      // "pid (name) state ppid": the name may hold anything, so the last ')' ends it.
      const char* close = nullptr;
      for (const char* p = stat; *p; ++p)
        if (*p == ')') close = p;
      if (!close || close[1] != ' ' || !close[2] || close[3] != ' ') continue;
      if (std::atoi(close + 4) == self && count < cap) out[count++] = pid;
    }
  }
  ::close(fd);
  return count;
}

// Ends everything the helper has below it. Orphans of the command come to the helper (it is
// their subreaper) before their parent can be reaped, so each round finds the next ones.
void EndDescendants(pid_t self) {
  pid_t kids[1024];
  for (;;) {
    const size_t n = ListChildren(self, kids, sizeof kids / sizeof kids[0]);
    size_t reachable = 0;
    for (size_t i = 0; i < n; ++i)
      if (::kill(kids[i], SIGKILL) == 0 || errno == ESRCH) ++reachable;
    int st;
    pid_t r;
    // One that is not ours to signal (another user's program it started) ends on its own.
    if (n > 0 && reachable == 0) {
      r = ::waitpid(-1, &st, WNOHANG);
      if (r == 0) return;
    } else {
      r = ::waitpid(-1, &st, 0);
    }
    if (r < 0 && errno == ECHILD) return;
  }
}

// A word to a pipe whose reader takes silence for failure: if the reader is
// gone there is nobody left to tell.
void Tell(int fd, const void* data, size_t size) {
  while (::write(fd, data, size) < 0 && errno == EINTR) {
  }
}

// The helper: adopts whatever the command leaves (a `setsid` daemon escapes any process
// group), reports the command's end on `report`, and once the caller closes `control` (or
// dies) or the command has ended, ends all of it before it ends itself.
[[noreturn]] void RunCaptureHelper(const char* program, char* const* argv, int outFd, int report, int control) {
  DefaultCaughtSignals();
  // A terminal's signals are for the caller, which decides when the command ends.
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t none;
  sigemptyset(&none);
  int execPipe[2];
  CaptureEnd end{0, 0};
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    end.execError = errno;
    Tell(report, &end, sizeof end);
    ::_exit(0);
  }
  const pid_t cmd = ::fork();
  if (cmd == 0) {
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(outFd, 1);
    if (err >= 0) ::dup2(err, 2);
    ::execve(program, argv, environ);
    const int e = errno;
    Tell(execPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(execPipe[1]);
  ::close(outFd);
  if (cmd < 0) {
    end.execError = errno;
  } else if (ReadWholly(execPipe[0], &end.execError, sizeof end.execError) != sizeof end.execError) {
    end.execError = 0;
  }
  ::close(execPipe[0]);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (cmd > 0) {
    // The command's end, or the caller's word (its end of `control` closed), whichever first.
    const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, cmd, 0));
    for (;;) {
      struct pollfd p[2] = {{control, POLLIN, 0}, {pfd, POLLIN, 0}};
      const int r = ::poll(p, pfd >= 0 ? 2 : 1, pfd >= 0 ? -1 : 10);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && p[0].revents != 0) break;
      int st;
      if (::waitpid(cmd, &st, WNOHANG) == cmd) {
        end.status = st;
        Tell(report, &end, sizeof end);
        break;
      }
    }
  } else {
    Tell(report, &end, sizeof end);
  }
  EndDescendants(::getpid());
  ::_exit(0);
}

}  // namespace

CaptureResult RunAndCapture(const std::string& commandLine, int timeoutMs) {
  CaptureResult res;
  std::vector<std::string> argv = SplitCommandLine(commandLine);
  if (argv.empty()) return res;
  std::string program = FindProgram(argv[0]);
  if (program.empty()) return res;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2], report[2], control[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return res;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return res;
  }
  if (::pipe2(control, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], report[0], report[1]}) ::close(fd);
    return res;
  }
  // Nothing of ours may run in the helper before it has put every handler back.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::close(out[0]);
    ::close(report[0]);
    ::close(control[1]);
    RunCaptureHelper(program.c_str(), args.data(), out[1], report[1], control[0]);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(out[1]);
  ::close(report[1]);
  ::close(control[0]);
  if (helper < 0) {
    for (int fd : {out[0], report[0], control[1]}) ::close(fd);
    return res;
  }
  res.started = true;
  const size_t kCap = 64 * 1024;
  const int64_t deadline = NowMs() + std::max(0, timeoutMs);
  bool open = true, ended = false;
  CaptureEnd end{0, 0};
  char buf[4096];
  auto take = [&](ssize_t n) {
    if (res.output.size() < kCap) res.output.append(buf, std::min(static_cast<size_t>(n), kCap - res.output.size()));
  };
  while (!ended) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    struct pollfd p[2] = {{report[0], POLLIN, 0}, {open ? out[0] : -1, POLLIN, 0}};
    const int pr = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    if (p[1].revents != 0) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0)
        take(n);
      else if (n == 0 || errno != EINTR)
        open = false;
    }
    if (p[0].revents != 0) {
      // The command has ended (or the helper has, which would be a fault of its own).
      if (ReadWholly(report[0], &end, sizeof end) != sizeof end) end = CaptureEnd{0, -1};
      ended = true;
    }
  }
  // The call is over: the helper ends everything the command started, then itself.
  ::close(control[1]);
  int status;
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    res.timedOut = true;
  } else if (end.execError != 0) {
    res.started = false;
  } else {
    // What is still in the pipe; every writer is gone now.
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while (open && (n = ::read(out[0], buf, sizeof buf)) > 0) take(n);
    res.exitCode = end.status != -1 && WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
  }
  ::close(out[0]);
  ::close(report[0]);
  return res;
}

}  // namespace winport
