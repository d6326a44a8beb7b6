/*
 * Tells where the program lies and what it is called: a value set by the setters wins, otherwise
 * the /proc/self/exe link is read anew at each call.
 */
#include "winport/app.h"

#include <unistd.h>

#include <climits>

namespace winport {
namespace {

struct AppState {
  std::string path, exeName, title;
};

AppState& State() {
  static AppState s;
  return s;
}

std::string SelfExe() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. On failure the
  // result is empty and AppPath falls back to ".".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string AppPath() {
  if (!State().path.empty()) return State().path;
  std::string exe = SelfExe();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

std::string AppExeName() {
  if (!State().exeName.empty()) return State().exeName;
  std::string exe = SelfExe();
  size_t slash = exe.rfind('/');
  std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A leading dot is no extension: "tool.bin" becomes "tool", ".tool" stays whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string AppTitle() { return State().title.empty() ? std::string("Velmora") : State().title; }

void SetAppPath(const std::string& dir) {
  // "/opt/x//" is stored as "/opt/x"; a lone "/" is kept.
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  State().path = d;
}
void SetAppExeName(const std::string& name) { State().exeName = name; }
void SetAppTitle(const std::string& title) { State().title = title; }

}  // namespace winport
