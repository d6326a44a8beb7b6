// notepad.exe: hands its file to the desktop's opener. It waits for the opener
// only as long as an opener that cannot open the file takes to say so (no
// handler, no terminal for a console editor); one still running by then has
// started a viewer, which may stay open for hours and must not hold the caller.
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr int kOpenerVerdictMs = 3000;

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  for (int i = 1; i < argc; ++i) {
    if (!file.empty()) file += ' ';
    file += argv[i];  // an unquoted path with blanks arrives in pieces
  }
  std::replace(file.begin(), file.end(), '\\', '/');
  if (file.empty()) {
    std::fprintf(stderr, "notepad.exe: no file given\n");
    return 1;
  }
  // The opener in its own session: the caller's window may close first.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char opener[] = "xdg-open";
  char* args[] = {opener, file.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, opener, nullptr, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "notepad.exe: cannot start xdg-open for %s: %s\n", file.c_str(), std::strerror(rc));
    return 1;
  }
  // Without a pidfd (an old kernel) nothing bounds the wait: the opener is left to itself.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return 0;
  pollfd p{pidfd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, kOpenerVerdictMs)) < 0 && errno == EINTR) {
  }
  ::close(pidfd);
  if (ready == 0) return 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(stderr, "notepad.exe: xdg-open could not open %s (exit status %d)\n", file.c_str(), code);
  return code;
}
