// The few facts of the machine and its processes that the utility asks for
// outside the Windows stand-ins proper.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace winport {

// The machine's host name; empty when unknown.
std::string HostName();
// True inside a remote-desktop (xrdp) session.
bool InRemoteSession();
// True when the effective user is root.
bool RunsAsRoot();
// Waits for a child of ours and gives its exit status; -1 when it did not end
// normally or is no child of ours.
int32_t WaitForExitCode(int32_t pid);
// The same, calling `meanwhile` about every `everyMs` while the child runs: a
// window keeps painting during a long copy.
int32_t WaitForExitCode(int32_t pid, const std::function<void()>& meanwhile, int everyMs);
// Sets this process's scheduling niceness (-20 to 19); false when refused.
bool SetNiceness(int nice);
// The user's state folder of the XDG base directories: $XDG_STATE_HOME when it
// is an absolute path, else ~/.local/state, where ~ is $HOME when absolute,
// else the effective user's home from the user database, else /tmp. No final "/".
std::string UserStateHome();
// Whether standard error writes to a terminal, and that terminal's columns (0
// when unknown).
bool ErrorIsTerminal();
size_t ErrorTerminalColumns();
// Keeps standard output for a result alone: returns a stream on what standard
// output was, and points descriptor 1 at standard error, so that whatever the
// started programs print lands there. Null when the descriptors could not be
// moved (standard output is then left as it was).
std::FILE* SetStandardOutputAside();

}  // namespace winport
