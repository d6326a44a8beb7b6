/*
 * Answers small questions about the host, the user and standard error from system calls and the
 * environment. The wait with a callback only watches for the child's end; reaping it and decoding
 * the status is left to the plain wait. SetStandardOutputAside differs from the rest in
 * rearranging the process's own descriptors.
 */
#include "winport/system.h"

#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace winport {

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool InRemoteSession() { return std::getenv("XRDP_SESSION") != nullptr; }

int32_t WaitForExitCode(int32_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != static_cast<pid_t>(pid) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int32_t WaitForExitCode(int32_t pid, const std::function<void()>& meanwhile, int everyMs) {
  // Without a pidfd (pid of 0 or less, or the call refused) the loop is skipped and the final wait
  // blocks, never calling `meanwhile`.
  const int pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)) : -1;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    for (;;) {
      const int r = ::poll(&p, 1, everyMs);
      // An interrupted poll counts as a tick, so `meanwhile` can run sooner than everyMs.
      if (r > 0 || (r < 0 && errno != EINTR)) break;
      if (meanwhile) meanwhile();
    }
    ::close(pidfd);
  }
  return WaitForExitCode(pid);
}

bool SetNiceness(int nice) { return ::setpriority(PRIO_PROCESS, 0, nice) == 0; }

std::string UserStateHome() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = ::getpwuid(::geteuid());
      home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.local/state";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

bool ErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

size_t ErrorTerminalColumns() {
  winsize ws{};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

bool RunsAsRoot() { return ::geteuid() == 0; }

std::FILE* SetStandardOutputAside() {
  // Text still buffered must leave while descriptor 1 is the old output, or it would land on
  // standard error.
  std::fflush(stdout);
  // The copy is numbered 3 or higher, clear of the standard three, and closes on exec so started
  // programs don't inherit it.
  const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return nullptr;
  std::FILE* result = ::fdopen(kept, "w");
  if (!result) {
    ::close(kept);
    return nullptr;
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(result);
    return nullptr;
  }
  return result;
}

}  // namespace winport
