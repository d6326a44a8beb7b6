// notepad.exe: hands its file to the desktop's opener and returns at once,
// so the caller, which does not wait for it, is never held up by the editor.
#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
  // Detach the opener in its own session: the caller's window may close first.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char opener[] = "xdg-open";
  char* args[] = {opener, file.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, opener, nullptr, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "notepad.exe: cannot start xdg-open for %s\n", file.c_str());
    return 1;
  }
  return 0;
}
