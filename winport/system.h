// The few facts of the machine and its processes that the utility asks for
// outside the Windows stand-ins proper.
#pragma once
#include <cstdint>
#include <string>

namespace winport {

// The machine's host name; empty when unknown.
std::string HostName();
// True inside a remote-desktop (xrdp) session.
bool InRemoteSession();
// Waits for a child of ours and gives its exit status; -1 when it did not end
// normally or is no child of ours.
int32_t WaitForExitCode(int32_t pid);

}  // namespace winport
