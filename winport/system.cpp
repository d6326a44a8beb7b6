#include "winport/system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace winport
