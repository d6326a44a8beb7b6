#include "winport/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "winport/error.h"
#include "winport/pe_strings.h"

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

// Our own file holds a handful of keys; a bigger one is not ours to read or rewrite.
constexpr uint64_t kMaxSettingsFile = 1u << 20;

// The file's lines, false (errno set) when it cannot be read: missing (ENOENT), not a regular
// file (a FIFO is never waited for), over the cap (EFBIG) or unreadable.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, FileStamp* stamp = nullptr) {
  lines.clear();
  FileStamp st;
  const int fd = OpenInputFile(path, &st);
  if (fd < 0) return false;
  if (stamp) *stamp = st;
  if (st.size > kMaxSettingsFile) {
    ::close(fd);
    errno = EFBIG;
    return false;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxSettingsFile) {  // grew while we read
      ::close(fd);
      errno = EFBIG;
      return false;
    }
  }
  ::close(fd);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return true;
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

namespace {

// The file's values by lower-cased section and key, the first of a name winning as a scan
// from the top would find it.
using SettingsMap = std::map<std::string, std::map<std::string, std::string>>;

SettingsMap ParseSettings(const std::vector<std::string>& lines) {
  SettingsMap m;
  std::map<std::string, std::string>* in = nullptr;
  std::string current, k, v;
  for (const std::string& line : lines) {
    if (SectionHeader(line, current))
      in = &m[current];
    else if (in && KeyLine(line, k, v))
      in->try_emplace(k, v);
  }
  return m;
}

// A window reads a dozen keys at start: the file is parsed once, and again only after it changed.
std::shared_ptr<const SettingsMap> LoadSettings(const std::string& path) {
  static std::mutex mu;
  static std::string cachedPath;
  static FileStamp cachedStamp;
  static std::shared_ptr<const SettingsMap> cached;
  FileStamp stamp;
  const int fd = OpenInputFile(path, &stamp);
  if (fd < 0) return nullptr;
  ::close(fd);
  std::lock_guard<std::mutex> lock(mu);
  if (cached && path == cachedPath && stamp == cachedStamp) return cached;
  std::vector<std::string> lines;
  FileStamp readStamp;
  if (!ReadLines(path, lines, &readStamp)) return nullptr;
  cached = std::make_shared<const SettingsMap>(ParseSettings(lines));
  cachedPath = path;
  cachedStamp = readStamp;
  return cached;
}

}  // namespace

std::string GetSetting(const std::string& appName, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  const auto settings = LoadSettings(SettingsFilePath(appName));
  if (!settings) return defaultValue;
  const auto s = settings->find(Lower(section));
  if (s == settings->end()) return defaultValue;
  const auto k = s->second.find(Lower(key));
  return k == s->second.end() ? defaultValue : k->second;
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

  // Only a missing file starts empty: one we cannot read (too big, not a regular file, no
  // right to read it) is left as it is and the value is not saved.
  std::vector<std::string> lines;
  if (!ReadLines(path, lines) && errno != ENOENT) throw VbError::FromErrno(errno);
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
