#include "winport/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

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

// Lines of the file, decoded to UTF-8 one at a time, so the file itself is never held whole.
// A line ends at CR LF, CR or LF; a file of n line breaks has n + 1 lines, the last one
// possibly empty, as splitting the whole text would give.
class RegLines {
 public:
  using Reader = std::function<size_t(char*, size_t)>;  // 0 at the end
  RegLines(Reader read, bool ansi) : read_(std::move(read)), ansi_(ansi) {
    Fill(3);
    auto b = [&](size_t i) { return static_cast<unsigned char>(buf_[i]); };
    if (buf_.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
      utf16_ = true;
      pos_ = 2;
    } else if (buf_.size() >= 2 && b(0) != 0 && b(1) == 0) {
      utf16_ = true;  // UTF-16LE that lost its byte-order mark
    } else if (buf_.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
      pos_ = 3;
    }
  }

  bool Utf16() const { return utf16_; }
  // Narrow text is UTF-8 only when all of it is; the first line that is not says so here.
  bool SawInvalidUtf8() const { return invalidUtf8_; }

  bool Next(std::string& line) {
    if (done_) return false;
    const size_t unit = utf16_ ? 2 : 1;
    size_t scanned = 0;  // from pos_, which a fill may move
    for (;;) {
      size_t i = pos_ + scanned;
      for (; i + unit <= buf_.size(); i += unit) {
        if (Break(i)) break;
      }
      if (i + unit > buf_.size()) {
        scanned = i - pos_;
        if (Fill(buf_.size() - pos_ + kChunk)) continue;
        // The end: what is left is the last line (a lone odd byte of UTF-16 is dropped).
        Decode(pos_, buf_.size(), line);
        done_ = true;
        return true;
      }
      // A CR may be followed by its LF in the part not read yet.
      if (Unit(i) == '\r' && i + 2 * unit > buf_.size()) {
        const size_t keep = i - pos_;
        Fill(buf_.size() - pos_ + unit);
        i = pos_ + keep;
      }
      Decode(pos_, i, line);
      size_t next = i + unit;
      if (Unit(i) == '\r' && next + unit <= buf_.size() && Unit(next) == '\n') next += unit;
      pos_ = next;
      return true;
    }
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  unsigned Unit(size_t i) const {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(buf_[k]); };
    return utf16_ ? (b(i) | (unsigned{b(i + 1)} << 8)) : b(i);
  }
  bool Break(size_t i) const {
    const unsigned u = Unit(i);
    return u == '\n' || u == '\r';
  }

  // Makes at least `want` bytes from pos_ available, unless the file ends first.
  bool Fill(size_t want) {
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    bool grew = false;
    while (!eof_ && buf_.size() - pos_ < want) {
      const size_t old = buf_.size();
      buf_.resize(old + kChunk);
      const size_t n = read_(buf_.data() + old, kChunk);
      buf_.resize(old + n);
      if (n == 0) eof_ = true;
      grew |= n > 0;
    }
    return grew;
  }

  void Decode(size_t from, size_t to, std::string& line) {
    const std::string_view raw(buf_.data() + from, to - from);
    if (utf16_) {
      line = Utf16LeToUtf8({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()});
    } else if (ansi_) {
      line = Windows1252ToUtf8(raw);
    } else {
      if (!invalidUtf8_ && !IsValidUtf8(raw)) invalidUtf8_ = true;
      line.assign(raw);
    }
  }

  Reader read_;
  bool ansi_;
  std::string buf_;
  size_t pos_ = 0;
  bool utf16_ = false, eof_ = false, done_ = false, invalidUtf8_ = false;
};

class RegParser {
 public:
  explicit RegParser(Registry& r) : reg_(r) {}

  // False when narrow text turned out not to be UTF-8: the caller parses again as ANSI.
  bool Run(RegLines& lines) {
    std::string line;
    // The header comes first, blank lines aside.
    bool any = false;
    while ((any = lines.Next(line)) && Trim(line).empty()) {
    }
    if (!any) return !Restart(lines);
    const std::string_view header = Trim(line);
    if (header == "Windows Registry Editor Version 5.00")
      unicode_ = true;
    else if (header == "REGEDIT4")
      unicode_ = false;
    else
      return !Restart(lines);
    bool more = lines.Next(line);
    std::string joined, next;
    while (more) {
      if (Restart(lines)) return false;
      std::string_view view = Trim(line);
      bool advanced = false;
      if (!view.empty() && view.front() != ';') {
        if (view.front() == '[') {
          Section(view);
        } else if (!current_.empty()) {
          size_t eq = ValueNameEnd(view);
          if (eq != std::string_view::npos && StartsWithHex(Trim(view.substr(eq + 1)))) {
            joined.assign(view);
            // A hex list continues while its line ends in a backslash.
            while (!joined.empty() && joined.back() == '\\' && (more = lines.Next(next))) {
              joined.pop_back();
              joined.append(Trim(next));
            }
            advanced = true;
            view = joined;
          }
          ValueLine(view);
        }
      }
      if (!advanced)
        more = lines.Next(line);
      else if (more)
        more = lines.Next(line);
    }
    return !Restart(lines);
  }

 private:
  // A decision on the whole text: an ANSI byte anywhere makes every line ANSI.
  static bool Restart(const RegLines& lines) { return !lines.Utf16() && lines.SawInvalidUtf8(); }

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
      reg_.EraseKeyAndBelow(*canon);
      return;
    }
    current_ = *canon;
    currentId_ = reg_.KeyId(current_);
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
    std::string key = Upper(name);
    if (data == "-") {
      reg_.Erase(currentId_, key);
      return;
    }
    uint32_t type = REG_NONE;
    std::vector<uint8_t> bytes;
    if (!data.empty() && data.front() == '"') {
      size_t p = 0;
      std::string text;
      if (!ReadQuoted(data, p, text)) return;
      reg_.Put(currentId_, key, REG_SZ, text, true);
      return;
    } else if (data.substr(0, 6) == "dword:") {
      uint32_t x = 0;
      if (!ParseHex32(Trim(data.substr(6)), x)) return;
      type = REG_DWORD;
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(x >> (8 * i)));
    } else if (data.substr(0, 4) == "hex:") {
      type = REG_BINARY;
      if (!ParseHexBytes(data.substr(4), bytes)) return;
    } else if (data.substr(0, 4) == "hex(") {
      size_t close = data.find(')');
      if (close == std::string_view::npos || close + 1 >= data.size() || data[close + 1] != ':') return;
      if (!ParseHex32(data.substr(4, close - 4), type)) return;
      if (!ParseHexBytes(data.substr(close + 2), bytes)) return;
      if (!unicode_ && IsTextType(type)) {
        // An old export holds text types as narrow bytes; keep them as the registry does.
        std::string narrow(bytes.begin(), bytes.end());
        bytes.clear();
        for (char16_t c : Utf8ToUtf16(NarrowToUtf8(narrow))) {
          bytes.push_back(static_cast<uint8_t>(c & 0xFF));
          bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
      }
    } else {
      return;
    }
    reg_.Put(currentId_, key, type, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, false);
  }

  Registry& reg_;
  std::string current_;
  uint32_t currentId_ = 0;
  bool unicode_ = true;
};

namespace {

Registry ParseLines(const std::function<RegLines::Reader()>& open) {
  for (bool ansi : {false, true}) {
    Registry r;
    RegLines lines(open(), ansi);
    if (RegParser(r).Run(lines)) return r;
  }
  return Registry();
}

}  // namespace

Registry Registry::Parse(std::string_view fileBytes) {
  return ParseLines([fileBytes] {
    return [rest = fileBytes](char* out, size_t n) mutable {
      n = std::min(n, rest.size());
      std::copy_n(rest.data(), n, out);
      rest.remove_prefix(n);
      return n;
    };
  });
}

namespace {

Registry LoadFd(int fd) {
  return ParseLines([fd] {
    return [fd, at = off_t(0)](char* out, size_t n) mutable -> size_t {
      for (;;) {
        const ssize_t got = ::pread(fd, out, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        at += got;
        return static_cast<size_t>(got);
      }
    };
  });
}

}  // namespace

Registry Registry::LoadFile(const std::string& path) {
  FileStamp stamp;
  const int fd = OpenInputFile(path, &stamp);
  if (fd < 0) return Registry();
  Registry r = stamp.size <= kMaxRegistryFile ? LoadFd(fd) : Registry();
  ::close(fd);
  return r;
}

uint32_t Registry::KeyId(const std::string& canon) {
  auto [it, made] = keys_.try_emplace(canon, static_cast<uint32_t>(keyUse_.size()));
  if (made) keyUse_.push_back(KeyUse{});
  return it->second;
}

// A key and its sub-keys sit side by side in the ordered map; their values go with them,
// counted as waste until a compaction drops them.
void Registry::EraseKeyAndBelow(const std::string& canon) {
  auto drop = [&](std::map<std::string, uint32_t>::iterator first, std::map<std::string, uint32_t>::iterator last) {
    for (auto it = first; it != last; ++it) {
      KeyUse& u = keyUse_[it->second];
      u.alive = false;
      liveSlots_ -= u.values;
      wastedBytes_ += u.bytes;
    }
    keys_.erase(first, last);
  };
  auto self = keys_.find(canon);
  if (self != keys_.end()) drop(self, std::next(self));
  std::string prefix = canon + "\\";
  auto first = keys_.lower_bound(prefix);
  auto last = first;
  while (last != keys_.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
  drop(first, last);
  CompactIfWasteful();
}

namespace {
size_t HashOf(uint32_t key, std::string_view name) {
  return std::hash<std::string_view>()(name) ^ (size_t(key) * 0x9E3779B97F4A7C15ull);
}
}  // namespace

size_t Registry::Bucket(uint32_t key, std::string_view name) const {
  if (index_.empty()) return 0;
  const size_t mask = index_.size() - 1;
  for (size_t b = HashOf(key, name) & mask;; b = (b + 1) & mask) {
    if (index_[b] == 0) return index_.size();
    const Slot& s = slots_[index_[b] - 1];
    if (s.key == key && NameOf(s) == name) return b;
  }
}

void Registry::Reindex(size_t buckets) {
  index_.assign(buckets, 0);
  const size_t mask = buckets - 1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.key == kErased || !keyUse_[s.key].alive) continue;
    size_t b = HashOf(s.key, NameOf(s)) & mask;
    while (index_[b] != 0) b = (b + 1) & mask;
    index_[b] = static_cast<uint32_t>(i + 1);
  }
}

void Registry::Put(uint32_t key, std::string_view name, uint32_t type, std::string_view data, bool utf8Text) {
  KeyUse& use = keyUse_[key];
  const size_t b = Bucket(key, name);
  if (b < index_.size()) {
    // Replaced: the old bytes become waste, the name stays where it is.
    Slot& s = slots_[index_[b] - 1];
    wastedBytes_ += s.dataLen;
    use.bytes -= s.dataLen;
    s.type = type;
    s.data = static_cast<uint32_t>(arena_.size());
    s.dataLen = static_cast<uint32_t>(data.size());
    s.utf8Text = utf8Text;
    arena_.append(data);
    use.bytes += data.size();
    CompactIfWasteful();
    return;
  }
  if ((slots_.size() + 1) * 2 > index_.size()) Reindex(std::max<size_t>(16, index_.size() * 2));
  Slot s{key,
         type,
         static_cast<uint32_t>(arena_.size()),
         static_cast<uint32_t>(name.size()),
         0,
         static_cast<uint32_t>(data.size()),
         utf8Text};
  arena_.append(name);
  s.data = static_cast<uint32_t>(arena_.size());
  arena_.append(data);
  slots_.push_back(s);
  ++liveSlots_;
  ++use.values;
  use.bytes += name.size() + data.size();
  const size_t mask = index_.size() - 1;
  size_t at = HashOf(key, name) & mask;
  while (index_[at] != 0) at = (at + 1) & mask;
  index_[at] = static_cast<uint32_t>(slots_.size());
}

void Registry::Erase(uint32_t key, std::string_view name) {
  size_t hole = Bucket(key, name);
  if (hole >= index_.size()) return;
  Slot& s = slots_[index_[hole] - 1];
  keyUse_[key].values -= 1;
  keyUse_[key].bytes -= s.nameLen + s.dataLen;
  wastedBytes_ += s.nameLen + s.dataLen;
  s.key = kErased;
  --liveSlots_;
  // Linear probing: move later entries of the run back over the hole.
  const size_t mask = index_.size() - 1;
  for (size_t b = (hole + 1) & mask; index_[b] != 0; b = (b + 1) & mask) {
    const Slot& t = slots_[index_[b] - 1];
    const size_t home = HashOf(t.key, NameOf(t)) & mask;
    const bool between = hole <= b ? (hole < home && home <= b) : (hole < home || home <= b);
    if (!between) {
      index_[hole] = index_[b];
      index_[b] = 0;
      hole = b;
    }
  }
  index_[hole] = 0;
  CompactIfWasteful();
}

// Deleted and replaced values are dropped once they outweigh the kept ones, so memory
// follows what the registry holds, not how much of the file said it.
void Registry::CompactIfWasteful() {
  const size_t deadSlots = slots_.size() - liveSlots_;
  if (!(wastedBytes_ > (64u << 10) && wastedBytes_ > arena_.size() / 2) &&
      !(deadSlots > 4096 && deadSlots > slots_.size() / 2))
    return;
  std::string arena;
  arena.reserve(arena_.size() - wastedBytes_);
  std::vector<Slot> slots;
  slots.reserve(liveSlots_);
  for (const Slot& s : slots_) {
    if (s.key == kErased || !keyUse_[s.key].alive) continue;
    Slot t = s;
    t.name = static_cast<uint32_t>(arena.size());
    arena.append(arena_, s.name, s.nameLen);
    t.data = static_cast<uint32_t>(arena.size());
    arena.append(arena_, s.data, s.dataLen);
    slots.push_back(t);
  }
  arena_ = std::move(arena);
  slots_ = std::move(slots);
  wastedBytes_ = 0;
  size_t buckets = 16;
  while (buckets < slots_.size() * 2 + 2) buckets *= 2;
  Reindex(buckets);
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
  const size_t b = Bucket(it->second, Upper(name));
  if (b >= index_.size()) return std::nullopt;
  const Slot& s = slots_[index_[b] - 1];
  const std::string_view data = std::string_view(arena_).substr(s.data, s.dataLen);
  RegValue v;
  v.type = s.type;
  if (s.utf8Text)
    v.data = TextToRegSz(data);
  else
    v.data.assign(data.begin(), data.end());
  return v;
}

std::string RegistryFilePath() {
  const char* e = std::getenv("VELMORA_REGISTRY");
  if (e && *e) return e;
  return "/etc/vantrel/registry.reg";
}

// Every query of a run reads the same file: parse it once, and again only when it changed.
std::shared_ptr<const Registry> MachineRegistry() {
  static std::mutex mu;
  static std::string cachedPath;
  static FileStamp cachedStamp;
  static std::shared_ptr<const Registry> cached;
  static const auto empty = std::make_shared<const Registry>();
  const std::string path = RegistryFilePath();
  FileStamp stamp;
  const int fd = OpenInputFile(path, &stamp);
  if (fd < 0) return empty;
  std::lock_guard<std::mutex> lock(mu);
  if (!cached || path != cachedPath || !(stamp == cachedStamp)) {
    cached.reset();  // the old one is not kept beside the new one
    cached = std::make_shared<const Registry>(stamp.size <= kMaxRegistryFile ? LoadFd(fd) : Registry());
    cachedPath = path;
    cachedStamp = stamp;
  }
  ::close(fd);
  return cached;
}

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
    reg = MachineRegistry();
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
