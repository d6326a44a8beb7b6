// Starting the shipped Velmora as a process of its own: its streams in files,
// an environment of its own, and, for a root test run, another user.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "scoped_override.h"
#include "temp_dir.h"

// What the program sees of this process's environment: the C locale and no display.
struct HeadlessEnvironment {
  testsupport::ScopedEnv locale{"LC_ALL", "C"};
  testsupport::ScopedEnv display{"DISPLAY", nullptr};
  testsupport::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
};

struct Outcome {
  int status = -1;  // exit status, or -1 when a signal ended it
  std::string out, err;
};

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // set in the child only
  std::filesystem::path out, err;
  uid_t uid = static_cast<uid_t>(-1);  // -1: stay who we are
  gid_t gid = static_cast<gid_t>(-1);
};

inline pid_t StartProcess(const Launch& l) {
  std::vector<std::string> args = l.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so that a kill reaches the converter it waits for too.
    setpgid(0, 0);
    const int o = open(l.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(l.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    for (const auto& [name, value] : l.env) setenv(name.c_str(), value.c_str(), 1);
    if (l.gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(l.gid) != 0)) _exit(126);
    if (l.uid != static_cast<uid_t>(-1) && setuid(l.uid) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Also here, so that a kill right after the start finds the group.
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

inline Outcome FinishProcess(pid_t pid, const Launch& l) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Outcome r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = testsupport::ReadFile(l.out);
  r.err = testsupport::ReadFile(l.err);
  return r;
}
