#include "winport/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "winport/error.h"

namespace winport {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string ConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x == '/') return x;
  const char* h = std::getenv("HOME");
  return std::string(h && *h ? h : ".") + "/.config";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool SectionHeader(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = Lower(Trim(t.substr(1, t.size() - 2)));
  return true;
}

bool KeyLine(const std::string& line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Lower(Trim(line.substr(0, eq)));
  // The value is kept as written, blanks included: it is read back as it was saved.
  value = line.substr(eq + 1);
  return true;
}

}  // namespace

std::string SettingsFilePath(const std::string& appName) {
  return ConfigHome() + "/" + appName + "/" + appName + ".ini";
}

std::string GetSetting(const std::string& appName, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  std::string want = Lower(section), wantKey = Lower(key), current, k, v;
  bool in = false;
  for (const std::string& line : ReadLines(SettingsFilePath(appName))) {
    if (SectionHeader(line, current)) {
      in = current == want;
    } else if (in && KeyLine(line, k, v) && k == wantKey) {
      return v;
    }
  }
  return defaultValue;
}

void SaveSetting(const std::string& appName, const std::string& section, const std::string& key,
                 const std::string& value) {
  // One line per value: a value cannot carry a line break.
  std::string clean = value;
  for (char& c : clean)
    if (c == '\n' || c == '\r') c = ' ';
  std::string path = SettingsFilePath(appName);
  std::string dir = path.substr(0, path.rfind('/'));
  std::string parent = dir.substr(0, dir.rfind('/'));
  ::mkdir(parent.c_str(), 0700);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw VbError::FromErrno(errno);

  std::vector<std::string> lines = ReadLines(path);
  std::string want = Lower(section), wantKey = Lower(key), current, k, v;
  bool in = false, done = false;
  size_t sectionEnd = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (SectionHeader(lines[i], current)) {
      if (in) break;
      in = current == want;
      if (in) sectionEnd = i + 1;
    } else if (in) {
      if (KeyLine(lines[i], k, v) && k == wantKey) {
        lines[i] = key + "=" + clean;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        sectionEnd = i + 1;
      }
    }
  }
  if (!done) {
    if (sectionEnd == std::string::npos) {
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      lines.push_back("[" + section + "]");
      lines.push_back(key + "=" + clean);
    } else {
      lines.insert(lines.begin() + static_cast<long>(sectionEnd), key + "=" + clean);
    }
  }
  // Write beside and rename, so a failure never leaves half a file.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::trunc);
    for (const auto& l : lines) f << l << '\n';
    f.flush();
    if (!f) {
      int e = errno ? errno : EIO;
      std::remove(tmp.c_str());
      throw VbError::FromErrno(e);
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    std::remove(tmp.c_str());
    throw VbError::FromErrno(e);
  }
}

}  // namespace winport
