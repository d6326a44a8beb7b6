#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal.h"

namespace basekit {

namespace {

// A settings file is small; anything bigger is not one of ours: it reads as empty and is
// never rewritten.
constexpr long kMaxProfileBytes = 1 << 20;

// False with errno when the file cannot be read: missing (ENOENT), not a regular file (a FIFO
// is never waited for), over the cap (EFBIG) or unreadable; out is then empty.
bool ReadFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  else if (st.st_size > kMaxProfileBytes)
    err = EFBIG;
  char buf[4096];
  while (err == 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    if (out.size() > size_t(kMaxProfileBytes)) err = EFBIG;  // grew while we read
  }
  close(fd);
  if (err != 0) {
    out.clear();
    errno = err;
    return false;
  }
  if (out.size() >= 3 && out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// "[name]" gives name; anything else is not a section header.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool KeyLine(const std::string& line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

bool Lookup(const char* section, const char* key, const std::string& text, std::string& value) {
  bool inSection = false;
  for (const std::string& line : SplitLines(text)) {
    std::string name, k, v;
    if (SectionName(line, name)) {
      inSection = strcasecmp(name.c_str(), section) == 0;
    } else if (inSection && KeyLine(line, k, v) && strcasecmp(k.c_str(), key) == 0) {
      // A value wholly in quotes is read without them.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      value = v;
      return true;
    }
  }
  return false;
}

bool MakeParentDirs(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeParentDirs(dir)) return false;
  return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

std::string ProfileLoad(const std::string& path) {
  std::string text;
  ReadFile(path, text);
  return text;
}

int ProfileGetInt(const char* section, const char* key, int fallback, const std::string& text) {
  std::string v;
  if (!Lookup(section, key, text, v)) return fallback;
  // As the platform reads it: leading digits in decimal, a negative value reads as 0.
  const char* p = v.c_str();
  if (*p == '-') return 0;
  if (*p == '+') ++p;
  long long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return int(n);
}

std::string ProfileGetString(const char* section, const char* key, const char* fallback, size_t maxChars,
                             const std::string& text) {
  std::string v;
  if (!Lookup(section, key, text, v)) v = fallback ? fallback : "";
  if (v.size() > maxChars) v.resize(maxChars);
  return v;
}

bool ProfileWriteString(const char* section, const char* key, const std::string& value, const std::string& path) {
  if (path.empty()) return false;
  std::string text;
  // Only a missing file is started afresh: one we cannot read is the user's, left as it is.
  if (!ReadFile(path, text) && errno != ENOENT) return false;
  std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = SplitLines(text);
  std::string entry = std::string(key) + "=" + value;
  bool inSection = false, done = false;
  long sectionEnd = -1;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, k, v;
    if (SectionName(lines[i], name)) {
      if (inSection) break;
      inSection = strcasecmp(name.c_str(), section) == 0;
      if (inSection) sectionEnd = long(i) + 1;
    } else if (inSection) {
      if (KeyLine(lines[i], k, v) && strcasecmp(k.c_str(), key) == 0) {
        lines[i] = entry;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        sectionEnd = long(i) + 1;
      }
    }
  }
  if (!done) {
    if (sectionEnd >= 0) {
      lines.insert(lines.begin() + sectionEnd, entry);
    } else {
      lines.push_back(std::string("[") + section + "]");
      lines.push_back(entry);
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + eol;

  // Written beside the file and renamed over it, so a failed write never loses the other keys.
  if (!MakeParentDirs(path)) return false;
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string TraceIniPath() {
  const char* over = getenv("BASEKIT_TRACE_INI");
  if (over && *over) return over;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/basekit/trace.ini";
  const char* home = getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/basekit/trace.ini";
  return std::string();
}

}  // namespace basekit
