// Reads the string table (RT_STRING) of a PE image, PE32 or PE32+, as data:
// nothing in it is run, every offset is checked against the file.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

class PeStringTable {
 public:
  // Nullptr for a damaged or foreign file, or one without a string table.
  static std::unique_ptr<PeStringTable> FromBytes(std::span<const uint8_t> image);
  static std::unique_ptr<PeStringTable> LoadFile(const std::string& path);

  // The entry's UTF-16 text (may be empty); nullopt when the id has no entry.
  std::optional<std::u16string> Find(uint32_t id) const;

  // LoadStringW: copies at most bufferChars - 1 characters plus a terminator;
  // returns the count copied, 0 when missing or empty.
  int LoadString(uint32_t id, char16_t* buffer, int bufferChars) const;

  uint16_t Language() const { return language_; }  // language of the first block read

  // What reading the resource tree took: each directory is read once, so both
  // grow with the file's size, never with the product of two counts.
  struct WalkCost {
    uint32_t directories = 0;  // resource directories whose entries were read
    uint64_t words = 0;        // 32-bit fields read from the resource tree
  };
  const WalkCost& Cost() const { return cost_; }

 private:
  std::vector<uint8_t> image_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> blocks_;  // block id -> file offset, size
  uint16_t language_ = 0;
  WalkCost cost_;
  friend class PeResourceWalker;
};

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
// Text stored as little-endian UTF-16 bytes (a lone last byte is dropped).
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);

// What tells one content of a file from another without reading it: a rewrite in place
// changes the times, a replacement the inode.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// Opens a file the program only reads (registry, settings, packs) without waiting: a FIFO
// with no writer would block the open and the reads for ever. Anything but a regular file is
// refused (-1, errno EINVAL); the descriptor is blocking again, and the caller closes it.
int OpenInputFile(const std::string& path, FileStamp* stamp);

}  // namespace winport
