// The running program's identity: its directory, executable name and title.
#pragma once
#include <string>

namespace winport {

// Directory of the program's executable (from /proc/self/exe), no trailing separator.
std::string AppPath();
// The executable's file name without its extension ("Velmora" as shipped).
std::string AppExeName();
// Title shown on message boxes that name none of their own.
std::string AppTitle();

// Tests and the headless driver place the program elsewhere; an empty value
// returns to the real one.
void SetAppPath(const std::string& dir);
void SetAppExeName(const std::string& name);
void SetAppTitle(const std::string& title);

}  // namespace winport
