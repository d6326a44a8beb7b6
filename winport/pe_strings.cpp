#include "winport/pe_strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "Basekit/text.h"

namespace winport {
namespace {

constexpr size_t kMaxImage = 64u << 20;
constexpr uint32_t kRtString = 6;

}  // namespace

// Text of the windows, packs and registry: what has no form on the other side shows as U+FFFD.
bool IsValidUtf8(std::string_view in) { return basekit::IsValidUtf8(in); }

std::string Utf16ToUtf8(std::u16string_view s) { return basekit::ToUtf8(s, basekit::BadText::Replace); }

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  std::u16string u;
  u.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) u.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return Utf16ToUtf8(u);
}

std::u16string Utf8ToUtf16(std::string_view s) { return basekit::FromUtf8(s, basekit::BadText::Replace); }

int OpenInputFile(const std::string& path, FileStamp* stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (stamp) {
    stamp->device = st.st_dev;
    stamp->inode = st.st_ino;
    stamp->size = static_cast<uint64_t>(st.st_size);
    stamp->modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp->changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
  return fd;
}

// Walks the image's headers and resource tree. Every read goes through In(),
// which refuses a range that leaves the file; the tree is walked to its fixed
// depth of three, so a directory pointing back at itself cannot loop. Each
// directory is read once (blocks may share a language directory) and an entry
// count costs no reads of its own, so the walk is linear in the file's size.
class PeResourceWalker {
 public:
  PeResourceWalker(const std::vector<uint8_t>& img, PeStringTable::WalkCost& cost) : img_(img), cost_(cost) {}

  bool Walk(PeStringTable& out) {
    uint32_t lfanew;
    if (!U16(0, mz_) || mz_ != 0x5A4D || !U32(0x3C, lfanew)) return false;
    uint32_t sig;
    if (!U32(lfanew, sig) || sig != 0x00004550) return false;
    uint64_t coff = uint64_t(lfanew) + 4;
    uint16_t nsections, optSize;
    if (!U16(coff + 2, nsections) || !U16(coff + 16, optSize)) return false;
    if (nsections == 0 || nsections > 96) return false;  // the loader's own limit
    uint64_t opt = coff + 20;
    uint16_t magic;
    if (optSize < 2 || !U16(opt, magic)) return false;
    uint64_t countAt, dirsAt;
    if (magic == 0x10B) {
      countAt = 92;
      dirsAt = 96;
    } else if (magic == 0x20B) {
      countAt = 108;
      dirsAt = 112;
    } else {
      return false;
    }
    uint32_t ndirs;
    if (!U32(opt + countAt, ndirs) || ndirs < 3 || dirsAt + 3 * 8 > optSize) return false;
    uint32_t resRva, resSize;
    if (!U32(opt + dirsAt + 16, resRva) || !U32(opt + dirsAt + 20, resSize) || resRva == 0) return false;
    uint64_t secs = opt + optSize;
    if (!In(secs, uint64_t(nsections) * 40)) return false;
    for (uint16_t i = 0; i < nsections; ++i) {
      Section s;
      uint64_t h = secs + uint64_t(i) * 40;
      U32(h + 8, s.vsize);
      U32(h + 12, s.va);
      U32(h + 16, s.rawSize);
      U32(h + 20, s.rawPtr);
      sections_.push_back(s);
    }
    resRoot_ = resRva;

    // Level 1: resource types; level 2: string blocks; level 3: languages.
    auto typeDir = FindEntry(0, kRtString);
    if (!typeDir || !(*typeDir & 0x80000000u)) return false;
    uint32_t blocksDir = *typeDir & 0x7FFFFFFFu;
    uint32_t count;
    uint64_t entries;
    if (!Entries(blocksDir, entries, count)) return false;
    bool haveLanguage = false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t name, off;
      if (!U32R(entries + i * 8ull, name) || !U32R(entries + i * 8ull + 4, off)) break;
      if ((name & 0x80000000u) || !(off & 0x80000000u)) continue;  // blocks are numbered directories
      const std::optional<Leaf>& leaf = LanguageLeaf(off & 0x7FFFFFFFu);
      if (!leaf) continue;
      if (!haveLanguage) {
        out.language_ = leaf->language;
        haveLanguage = true;
      }
      out.blocks_.emplace(name, std::make_pair(leaf->fileOffset, leaf->size));
    }
    return !out.blocks_.empty();
  }

 private:
  struct Section {
    uint32_t vsize = 0, va = 0, rawSize = 0, rawPtr = 0;
  };
  // The first language of a block and where its data lies in the file.
  struct Leaf {
    uint16_t language;
    uint32_t fileOffset, size;
  };

  bool In(uint64_t off, uint64_t len) const { return off <= img_.size() && len <= img_.size() - off; }
  bool U16(uint64_t off, uint16_t& v) const {
    if (!In(off, 2)) return false;
    v = static_cast<uint16_t>(img_[off] | (img_[off + 1] << 8));
    return true;
  }
  bool U32(uint64_t off, uint32_t& v) const {
    if (!In(off, 4)) return false;
    v = uint32_t(img_[off]) | (uint32_t(img_[off + 1]) << 8) | (uint32_t(img_[off + 2]) << 16) |
        (uint32_t(img_[off + 3]) << 24);
    return true;
  }

  std::optional<uint64_t> RvaToFile(uint64_t rva, uint64_t len) const {
    for (const auto& s : sections_) {
      if (rva < s.va) continue;
      uint64_t delta = rva - s.va;
      uint64_t extent = std::min<uint64_t>(s.rawSize, std::max<uint64_t>(s.vsize, s.rawSize));
      if (delta > extent || len > extent - delta) continue;
      uint64_t off = uint64_t(s.rawPtr) + delta;
      if (!In(off, len)) return std::nullopt;
      return off;
    }
    return std::nullopt;
  }

  // How many bytes from an address on are readable in one piece: up to the end
  // of the first section that holds it, and of the file.
  uint64_t ReadableFrom(uint64_t rva) const {
    for (const auto& s : sections_) {
      if (rva < s.va) continue;
      uint64_t delta = rva - s.va;
      uint64_t extent = std::min<uint64_t>(s.rawSize, std::max<uint64_t>(s.vsize, s.rawSize));
      if (delta >= extent) continue;
      uint64_t off = uint64_t(s.rawPtr) + delta;
      if (off >= img_.size()) return 0;
      return std::min<uint64_t>(extent - delta, img_.size() - off);
    }
    return 0;
  }

  // A 32-bit read at an offset inside the resource tree.
  bool U32R(uint64_t resOff, uint32_t& v) {
    ++cost_.words;
    auto f = RvaToFile(uint64_t(resRoot_) + resOff, 4);
    return f && U32(*f, v);
  }

  bool Entries(uint32_t dirOff, uint64_t& first, uint32_t& count) {
    ++cost_.directories;
    uint32_t counts;
    if (!U32R(uint64_t(dirOff) + 12, counts)) return false;
    count = (counts & 0xFFFF) + (counts >> 16);
    first = uint64_t(dirOff) + 16;
    // A count past the end of the section is cut to the entries that are there.
    count = static_cast<uint32_t>(std::min<uint64_t>(count, ReadableFrom(uint64_t(resRoot_) + first) / 8));
    return true;
  }

  std::optional<uint32_t> FindEntry(uint32_t dirOff, uint32_t id) {
    uint64_t first;
    uint32_t count;
    if (!Entries(dirOff, first, count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t name, off;
      if (!U32R(first + i * 8ull, name) || !U32R(first + i * 8ull + 4, off)) return std::nullopt;
      if (name == id) return off;
    }
    return std::nullopt;
  }

  // Only the first language of a block is used, so only its first entry is read.
  const std::optional<Leaf>& LanguageLeaf(uint32_t langDir) {
    auto [it, fresh] = leaves_.try_emplace(langDir);
    if (!fresh) return it->second;
    uint32_t langCount;
    uint64_t langEntries;
    if (!Entries(langDir, langEntries, langCount) || langCount == 0) return it->second;
    uint32_t langName, dataOff;
    if (!U32R(langEntries, langName) || !U32R(langEntries + 4, dataOff) || (dataOff & 0x80000000u)) return it->second;
    uint32_t dataRva, dataSize;
    if (!U32R(dataOff, dataRva) || !U32R(uint64_t(dataOff) + 4, dataSize)) return it->second;
    auto file = RvaToFile(dataRva, dataSize);
    if (!file) return it->second;
    it->second = Leaf{static_cast<uint16_t>(langName & 0xFFFF), static_cast<uint32_t>(*file), dataSize};
    return it->second;
  }

  const std::vector<uint8_t>& img_;
  PeStringTable::WalkCost& cost_;
  std::vector<Section> sections_;
  std::unordered_map<uint32_t, std::optional<Leaf>> leaves_;  // by language directory
  uint32_t resRoot_ = 0;
  uint16_t mz_ = 0;
};

std::unique_ptr<PeStringTable> PeStringTable::FromBytes(std::span<const uint8_t> image) {
  auto t = std::unique_ptr<PeStringTable>(new PeStringTable());
  t->image_.assign(image.begin(), image.end());
  PeResourceWalker w(t->image_, t->cost_);
  if (!w.Walk(*t)) return nullptr;
  return t;
}

std::unique_ptr<PeStringTable> PeStringTable::LoadFile(const std::string& path) {
  FileStamp stamp;
  const int fd = OpenInputFile(path, &stamp);
  if (fd < 0) return nullptr;
  std::vector<uint8_t> bytes;
  bool whole = stamp.size > 0 && stamp.size <= kMaxImage;
  if (whole) {
    bytes.resize(static_cast<size_t>(stamp.size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    whole = got == bytes.size();
  }
  ::close(fd);
  return whole ? FromBytes(bytes) : nullptr;
}

std::optional<std::u16string> PeStringTable::Find(uint32_t id) const {
  auto it = blocks_.find(id / 16 + 1);
  if (it == blocks_.end()) return std::nullopt;
  uint64_t off = it->second.first;
  uint64_t end = off + it->second.second;
  for (uint32_t i = 0; i < 16; ++i) {
    if (off + 2 > end) return std::nullopt;
    uint32_t len = uint32_t{image_[off]} | (uint32_t{image_[off + 1]} << 8);
    off += 2;
    if (off + uint64_t(len) * 2 > end) return std::nullopt;
    if (i == id % 16) {
      if (len == 0) return std::u16string();
      std::u16string s(len, u'\0');
      for (uint32_t k = 0; k < len; ++k)
        s[k] = static_cast<char16_t>(image_[off + 2 * k] | (image_[off + 2 * k + 1] << 8));
      return s;
    }
    off += uint64_t(len) * 2;
  }
  return std::nullopt;
}

int PeStringTable::LoadString(uint32_t id, char16_t* buffer, int bufferChars) const {
  if (!buffer || bufferChars <= 0) return 0;
  buffer[0] = 0;
  auto s = Find(id);
  if (!s) return 0;
  int n = static_cast<int>(std::min<size_t>(s->size(), static_cast<size_t>(bufferChars - 1)));
  std::copy(s->begin(), s->begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

}  // namespace winport
