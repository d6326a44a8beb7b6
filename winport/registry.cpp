#include "winport/registry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "winport/pe_strings.h"

namespace winport {
namespace {

// A registry file larger than this is not a registry export; treat it as unreadable.
constexpr size_t kMaxRegistryFile = 64u << 20;
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxKeyNameChars = 255;  // UTF-16 units, as the registry stores names

struct RootAlias {
  const char* name;
  HKEY root;
};
constexpr RootAlias kRoots[] = {
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", HKEY_USERS},
    {"HKU", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKCC", HKEY_CURRENT_CONFIG},
};

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Windows-1252, the ANSI code page an old export is written in. The five
// bytes it leaves undefined keep their own code, as the platform maps them.
std::string Windows1252ToUtf8(std::string_view in) {
  static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string u;
  u.reserve(in.size());
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    u.push_back(c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c));
  }
  return Utf16ToUtf8(u);
}

// Narrow text: UTF-8 when all of it is, else the ANSI code page. One encoding
// for the whole text, so a UTF-8 look-alike in an ANSI file is not half-read.
std::string NarrowToUtf8(std::string_view in) { return IsValidUtf8(in) ? std::string(in) : Windows1252ToUtf8(in); }

std::string DecodeFile(std::string_view bytes) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  bool utf16 = false;
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
    utf16 = true;
    bytes.remove_prefix(2);
  } else if (bytes.size() >= 2 && b(0) != 0 && b(1) == 0) {
    utf16 = true;  // UTF-16LE that lost its byte-order mark
  }
  if (utf16) return Utf16LeToUtf8({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) bytes.remove_prefix(3);
  return NarrowToUtf8(bytes);
}

std::vector<uint8_t> TextToRegSz(std::string_view text) {
  std::u16string u = Utf8ToUtf16(text);
  std::vector<uint8_t> data;
  data.reserve(u.size() * 2 + 2);
  for (char16_t c : u) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

bool IsTextType(uint32_t t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to eight hex digits, as the dword and hex(type) forms hold them.
bool ParseHex32(std::string_view h, uint32_t& out) {
  if (h.empty() || h.size() > 8) return false;
  out = 0;
  for (char c : h) {
    int d = HexDigit(c);
    if (d < 0) return false;
    out = out * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// Reads a quoted string starting at s[0] == '"'; returns false when unterminated.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\' && pos < s.size()) {
      char n = s[pos++];
      // The editor escapes only these two; any other backslash is kept as written.
      switch (n) {
        case '\\':
          out.push_back('\\');
          break;
        case '"':
          out.push_back('"');
          break;
        default:
          out.push_back('\\');
          out.push_back(n);
      }
      continue;
    }
    out.push_back(c);
  }
  return false;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (c == ';') break;  // trailing comment
    int hi = HexDigit(c);
    if (hi < 0) return false;
    int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    if (lo < 0) {
      out.push_back(static_cast<uint8_t>(hi));
      ++i;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
      i += 2;
    }
    if (i < s.size() && HexDigit(s[i]) >= 0) return false;  // more than two digits
  }
  return true;
}

}  // namespace

class RegParser {
 public:
  explicit RegParser(Registry& r) : reg_(r) {}

  void Run(std::string_view raw) {
    std::string text = DecodeFile(raw);
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
        lines.emplace_back(text.data() + start, i - start);
        if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
      }
    }
    size_t n = 0;
    // The header comes first, blank lines aside.
    while (n < lines.size() && Trim(lines[n]).empty()) ++n;
    if (n == lines.size()) return;
    std::string_view header = Trim(lines[n]);
    if (header == "Windows Registry Editor Version 5.00")
      unicode_ = true;
    else if (header == "REGEDIT4")
      unicode_ = false;
    else
      return;
    for (++n; n < lines.size(); ++n) {
      std::string_view line = Trim(lines[n]);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        Section(line);
        continue;
      }
      if (current_.empty()) continue;
      std::string joined;
      size_t eq = ValueNameEnd(line);
      if (eq != std::string_view::npos) {
        std::string_view data = Trim(line.substr(eq + 1));
        if (StartsWithHex(data)) {
          joined.assign(line);
          // A hex list continues while its line ends in a backslash.
          while (!joined.empty() && joined.back() == '\\' && n + 1 < lines.size()) {
            joined.pop_back();
            joined.append(Trim(lines[++n]));
          }
          line = joined;
        }
      }
      ValueLine(line);
    }
  }

 private:
  static bool StartsWithHex(std::string_view d) { return d.substr(0, 4) == "hex:" || d.substr(0, 4) == "hex("; }

  // Position of the '=' after the value name, npos when the line is no value line.
  static size_t ValueNameEnd(std::string_view line) {
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (line.front() == '"') {
      std::string name;
      if (!ReadQuoted(line, pos, name)) return std::string_view::npos;
    } else {
      return std::string_view::npos;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    return pos < line.size() && line[pos] == '=' ? pos : std::string_view::npos;
  }

  void Section(std::string_view line) {
    current_.clear();
    size_t close = line.rfind(']');
    if (close == std::string_view::npos) return;
    std::string_view path = line.substr(1, close - 1);
    bool remove = !path.empty() && path.front() == '-';
    if (remove) path.remove_prefix(1);
    auto canon = Registry::CanonicalKey(path);
    if (!canon) return;
    if (remove) {
      // A key and its sub-keys sit side by side in the ordered map.
      reg_.keys_.erase(*canon);
      std::string prefix = *canon + "\\";
      auto first = reg_.keys_.lower_bound(prefix);
      auto last = first;
      while (last != reg_.keys_.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
      reg_.keys_.erase(first, last);
      return;
    }
    current_ = *canon;
    reg_.keys_[current_];
  }

  void ValueLine(std::string_view line) {
    size_t pos = 0;
    std::string name;
    if (line.front() == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, pos, name)) {
      return;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return;
    std::string_view data = Trim(line.substr(pos + 1));
    auto& values = reg_.keys_[current_].values;
    std::string key = Upper(name);
    if (data == "-") {
      values.erase(key);
      return;
    }
    RegValue v;
    if (!data.empty() && data.front() == '"') {
      size_t p = 0;
      std::string text;
      if (!ReadQuoted(data, p, text)) return;
      v.type = REG_SZ;
      v.data = TextToRegSz(text);
    } else if (data.substr(0, 6) == "dword:") {
      uint32_t x = 0;
      if (!ParseHex32(Trim(data.substr(6)), x)) return;
      v.type = REG_DWORD;
      for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(x >> (8 * i)));
    } else if (data.substr(0, 4) == "hex:") {
      v.type = REG_BINARY;
      if (!ParseHexBytes(data.substr(4), v.data)) return;
    } else if (data.substr(0, 4) == "hex(") {
      size_t close = data.find(')');
      if (close == std::string_view::npos || close + 1 >= data.size() || data[close + 1] != ':') return;
      uint32_t type = 0;
      if (!ParseHex32(data.substr(4, close - 4), type)) return;
      v.type = type;
      if (!ParseHexBytes(data.substr(close + 2), v.data)) return;
      if (!unicode_ && IsTextType(type)) {
        // An old export holds text types as narrow bytes; keep them as the registry does.
        std::string narrow(v.data.begin(), v.data.end());
        v.data.clear();
        for (char16_t c : Utf8ToUtf16(NarrowToUtf8(narrow))) {
          v.data.push_back(static_cast<uint8_t>(c & 0xFF));
          v.data.push_back(static_cast<uint8_t>(c >> 8));
        }
      }
    } else {
      return;
    }
    values[key] = std::move(v);
  }

  Registry& reg_;
  std::string current_;
  bool unicode_ = true;
};

Registry Registry::Parse(std::string_view fileBytes) {
  Registry r;
  RegParser(r).Run(fileBytes);
  return r;
}

Registry Registry::LoadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Registry();
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxRegistryFile) return Registry();
  f.seekg(0);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!f.read(bytes.data(), size)) return Registry();
  return Parse(bytes);
}

std::optional<std::string> Registry::CanonicalKey(std::string_view fullKeyPath) {
  std::string_view p = Trim(fullKeyPath);
  size_t sep = p.find('\\');
  std::string rootName = Upper(p.substr(0, sep));
  const RootAlias* found = nullptr;
  for (const auto& r : kRoots)
    if (rootName == r.name) found = &r;
  if (!found) return std::nullopt;
  std::string out = RootName(found->root);
  if (sep == std::string_view::npos) return out;
  std::string_view rest = p.substr(sep + 1);
  size_t i = 0, depth = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string_view::npos) j = rest.size();
    if (j > i) {
      // The platform's own limits: 255 characters a name, 512 levels.
      std::string_view name = rest.substr(i, j - i);
      if ((name.size() > kMaxKeyNameChars && Utf8ToUtf16(name).size() > kMaxKeyNameChars) || ++depth > kMaxKeyDepth)
        return std::nullopt;
      out.push_back('\\');
      out += Upper(name);
    }
    i = j + 1;
  }
  return out;
}

std::string Registry::RootName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
      return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG:
      return "HKEY_CURRENT_CONFIG";
    default:
      return std::string();
  }
}

namespace {
// HKEY_CLASSES_ROOT is a view of the machine's SOFTWARE\Classes.
std::optional<std::string> ClassesAlias(const std::string& canon) {
  static const std::string hkcr = "HKEY_CLASSES_ROOT";
  if (canon.compare(0, hkcr.size(), hkcr) != 0) return std::nullopt;
  return "HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES" + canon.substr(hkcr.size());
}
}  // namespace

bool Registry::KeyExists(const std::string& fullKeyPath) const {
  auto canon = CanonicalKey(fullKeyPath);
  if (!canon) return false;
  if (canon->find('\\') == std::string::npos) return true;  // a root always exists
  auto alias = ClassesAlias(*canon);
  return HasKeyOrBelow(*canon) || (alias && HasKeyOrBelow(*alias));
}

// A key exists when it was named or when a key below it was.
bool Registry::HasKeyOrBelow(const std::string& canon) const {
  if (keys_.count(canon)) return true;
  std::string prefix = canon + "\\";
  auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::optional<RegValue> Registry::Value(const std::string& fullKeyPath, const std::string& name) const {
  auto canon = CanonicalKey(fullKeyPath);
  if (!canon) return std::nullopt;
  auto it = keys_.find(*canon);
  if (it == keys_.end()) {
    auto alias = ClassesAlias(*canon);
    if (alias) it = keys_.find(*alias);
    if (it == keys_.end()) return std::nullopt;
  }
  auto v = it->second.values.find(Upper(name));
  if (v == it->second.values.end()) return std::nullopt;
  return v->second;
}

std::string RegistryFilePath() {
  const char* e = std::getenv("VELMORA_REGISTRY");
  if (e && *e) return e;
  return "/etc/vantrel/registry.reg";
}

Registry LoadMachineRegistry() { return Registry::LoadFile(RegistryFilePath()); }

namespace {

struct OpenKey {
  std::shared_ptr<const Registry> reg;
  std::string path;  // canonical
};

struct HandleTable {
  std::mutex mu;
  std::map<HKEY, OpenKey> open;
  HKEY next = 1;
};

HandleTable& Handles() {
  static HandleTable t;
  return t;
}

}  // namespace

int32_t RegOpenKeyEx(HKEY root, const std::string& subKey, uint32_t, uint32_t, HKEY* result) {
  if (result) *result = 0;
  auto& t = Handles();
  std::shared_ptr<const Registry> reg;
  std::string base;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.open.find(root);
    if (it != t.open.end()) {
      reg = it->second.reg;
      base = it->second.path;
    }
  }
  if (!reg) {
    base = Registry::RootName(root);
    if (base.empty()) return ERROR_INVALID_HANDLE;
    reg = std::make_shared<const Registry>(LoadMachineRegistry());
  }
  std::string full = subKey.empty() ? base : base + "\\" + subKey;
  if (!reg->KeyExists(full)) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> lock(t.mu);
  HKEY h = t.next++;
  if (t.next >= 0x80000000u) t.next = 1;
  t.open[h] = OpenKey{reg, *Registry::CanonicalKey(full)};
  if (result) *result = h;
  return ERROR_SUCCESS;
}

int32_t RegQueryValueEx(HKEY key, const std::string& valueName, uint32_t* type, uint8_t* buffer, uint32_t* size) {
  OpenKey k;
  {
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.open.find(key);
    if (it == t.open.end()) return ERROR_INVALID_HANDLE;
    k = it->second;
  }
  auto v = k.reg->Value(k.path, valueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  std::vector<uint8_t> bytes;
  if (IsTextType(v->type)) {
    // The narrow call hands text over in the program's code page.
    std::string narrow = Utf16LeToUtf8(v->data);
    bytes.assign(narrow.begin(), narrow.end());
  } else {
    bytes = v->data;
  }
  if (type) *type = v->type;
  uint32_t capacity = size ? *size : 0;
  if (size) *size = static_cast<uint32_t>(bytes.size());
  if (!buffer) return ERROR_SUCCESS;
  if (bytes.size() > capacity) return ERROR_MORE_DATA;
  std::copy(bytes.begin(), bytes.end(), buffer);
  return ERROR_SUCCESS;
}

int32_t RegCloseKey(HKEY key) {
  auto& t = Handles();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.open.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace winport
