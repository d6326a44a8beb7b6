// A call that may block for ever (reading a FIFO nobody writes) is run in a child process,
// waited for by its end. The limit only bounds a failing case; a passing one ends with its work.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

enum class Outcome { Held, Failed, Hung };

// `body` returns whether what it saw was right.
inline Outcome RunGuarded(const std::function<bool()>& body, int limitMs = 20000) {
  const pid_t pid = ::fork();
  if (pid < 0) return Outcome::Failed;
  if (pid == 0) ::_exit(body() ? 0 : 1);
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  struct pollfd p = {fd, POLLIN, 0};
  const bool ended = fd >= 0 && ::poll(&p, 1, limitMs) == 1;
  if (fd >= 0) ::close(fd);
  if (!ended) ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
  }
  if (!ended) return Outcome::Hung;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? Outcome::Held : Outcome::Failed;
}

}  // namespace testsupport
