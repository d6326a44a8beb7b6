// Starting programs from a Windows command line, never through a shell.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

// Window modes of the platform's Shell call.
enum WindowMode : int16_t {
  vbHide = 0,
  vbNormalFocus = 1,
  vbMinimizedFocus = 2,
  vbMaximizedFocus = 3,
  vbNormalNoFocus = 4,
  vbMinimizedNoFocus = 6,
};

// Splits a command line the way CommandLineToArgvW does.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Finds the program named first: the program's own directory, the current
// directory, then PATH (a name with a separator is taken as a path). Empty if none.
std::string FindProgram(const std::string& name);

// Starts the command line and returns the process id. Hidden: no terminal
// input or output; other modes inherit the terminal. Throws VbError 53
// ("File not found") when the program cannot be found or started.
int32_t Shell(const std::string& commandLine, WindowMode mode = vbMinimizedFocus);

// Same, for a command the caller waits for: it runs in a process group of its own and gets
// SIGTERM when the calling thread ends, however it ends (even by SIGKILL), so nothing it writes
// lands after its caller is gone.
// `extraEnvironment`: "NAME=value" entries the command gets beside ours.
int32_t ShellTied(const std::string& commandLine, WindowMode mode,
                  const std::vector<std::string>& extraEnvironment = {});

// For a started program nobody waits for (an editor, a browser, a script):
// its end is collected in the background, so it leaves no defunct entry behind.
void ReapWhenEnded(int32_t pid);

// Waits until the process has ended or the time-out (ms, -1 = none) passed.
// False only when the wait fails, e.g. no process of that id.
bool WaitForProcess(int32_t pid, int32_t timeoutMs);

struct CaptureResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;   // -1 when killed by a signal or not ended
  std::string output;  // standard output, capped at 64 KiB
};
// Runs the command line hidden, under a helper process of its own (its own process group, a
// subreaper of all the command starts), and captures its standard output. When the command has
// ended, or at the time limit, the helper kills all it started, including what left for a group
// or session of its own, and the call returns once all of it is gone.
CaptureResult RunAndCapture(const std::string& commandLine, int timeoutMs);

}  // namespace winport
