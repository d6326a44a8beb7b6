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
#include <cstdlib>
#include <thread>

#include "winport/app.h"
#include "winport/error.h"
#include "winport/fs.h"

extern char** environ;

namespace winport {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True once our child has ended; it is left unreaped, so its id (and with it
// its process group's id) cannot be taken by another process yet.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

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

// Runs in the child while the starting thread is suspended, on a stack of its own and in our
// memory: only plain system calls, nothing that takes a lock or allocates.
int StartTied(void* arg) {
  auto* s = static_cast<TiedStart*>(arg);
  // A handler of ours (the kill table's) must never run here, in our memory: every caught
  // signal goes back to its default while all are still blocked.
  for (int sig = 1; sig < _NSIG; ++sig) {
    struct sigaction sa;
    if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL) continue;
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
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
    for (const auto& x : extraEnvironment) replaced |= eq != std::string_view::npos && x.compare(0, eq + 1, entry.substr(0, eq + 1)) == 0;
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

CaptureResult RunAndCapture(const std::string& commandLine, int timeoutMs) {
  CaptureResult res;
  std::vector<std::string> argv = SplitCommandLine(commandLine);
  if (argv.empty()) return res;
  std::string program = FindProgram(argv[0]);
  if (program.empty()) return res;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return res;
  pid_t pid = Spawn(argv, program, fds[1], true, /*ownGroup=*/true);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return res;
  }
  res.started = true;
  const size_t kCap = 64 * 1024;
  int64_t deadline = NowMs() + std::max(0, timeoutMs);
  bool open = true, ended = false;
  int status = 0;
  char buf[4096];
  while (!ended) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    if (open) {
      struct pollfd p = {fds[0], POLLIN, 0};
      int pr = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 50)));
      if (pr > 0) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
          if (res.output.size() < kCap)
            res.output.append(buf, std::min(static_cast<size_t>(n), kCap - res.output.size()));
        } else if (n == 0 || errno != EINTR) {
          open = false;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
    }
    if (HasEnded(pid)) ended = true;
  }
  // The call is over: end the command's whole group, so nothing it started
  // (a `sleep` of a script, say) runs on without it.
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    res.timedOut = true;
  } else {
    // Take what is still in the pipe; a grandchild holding it open cannot stall us.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while (open && (n = ::read(fds[0], buf, sizeof buf)) > 0)
      if (res.output.size() < kCap) res.output.append(buf, std::min(static_cast<size_t>(n), kCap - res.output.size()));
    res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  return res;
}

}  // namespace winport
