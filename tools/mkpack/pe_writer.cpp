/*
 * Builds in memory a Windows DLL that holds nothing but a string table, and turns a language
 * argument into the id stored with it. BuildStringTableDll first has the whole resource section
 * made, because the headers need its size, then writes the headers field by field and appends the
 * section. Positions inside the section are computed before anything is written, so the order of
 * the writes has to match those sums exactly.
 */
#include "pe_writer.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "winport/locale.h"
#include "winport/pe_strings.h"

namespace mkpack {
namespace {

constexpr uint32_t kFileAlign = 0x200;
constexpr uint32_t kSectionAlign = 0x1000;
constexpr uint32_t kRsrcRva = 0x1000;
constexpr uint32_t kHeaderSize = 0x200;

// Rounds up to a multiple of a: 0x201 with 0x200 gives 0x400, while 0x200 stays. The sum must not
// pass 32 bits.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// A growing buffer that writes numbers with the lowest byte first, as the PE format wants,
// whatever the byte order of the machine it runs on.
struct Out {
  std::vector<uint8_t> b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v & 0xFF));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v & 0xFFFF));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  // Fills with zeros up to an absolute position and never shortens the buffer.
  void Pad(size_t to) { b.resize(std::max(b.size(), to), 0); }
  // Overwrites four bytes that must already be there.
  void Put32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// Writes the 16-byte head of a resource directory; the caller must follow it with exactly
// idEntries entries of 8 bytes.
void Directory(Out& o, uint16_t idEntries) {
  o.U32(0);  // characteristics
  o.U32(0);  // time stamp: none, so builds are reproducible
  o.U16(0);
  o.U16(0);
  o.U16(0);  // named entries
  o.U16(idEntries);
}

// The .rsrc section: type 6 -> blocks -> one language each -> data.
std::vector<uint8_t> ResourceSection(const std::map<uint16_t, std::string>& texts, uint16_t language) {
  std::map<uint32_t, std::vector<std::u16string>> blocks;
  for (const auto& [id, text] : texts) {
    // Strings are stored in blocks of 16, numbered from 1: id 17 goes to block 2, slot 1.
    auto& block = blocks[id / 16u + 1u];
    block.resize(16);
    std::u16string u = winport::Utf8ToUtf16(text);
    // The length is stored as a 16-bit count of UTF-16 units, not of characters or bytes.
    if (u.size() > 0xFFFF) throw std::invalid_argument("text of id " + std::to_string(id) + " is too long");
    block[id % 16] = std::move(u);
  }
  // Offsets from the start of the section. With two blocks: type directory at 24, language
  // directories at 56, data entries at 104, strings at 136.
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  const uint32_t typeDirAt = 16 + 8;
  const uint32_t blockDirAt = typeDirAt + 16 + 8 * n;
  const uint32_t langDirAt = blockDirAt;  // one language directory per block, 24 bytes each
  const uint32_t dataEntryAt = langDirAt + 24 * n;
  const uint32_t dataAt = dataEntryAt + 16 * n;

  Out o;
  Directory(o, 1);
  o.U32(6);
  o.U32(0x80000000u | typeDirAt);
  Directory(o, static_cast<uint16_t>(n));
  uint32_t i = 0;
  for (const auto& kv : blocks) {
    o.U32(kv.first);
    // The high bit marks an offset to a further directory; the language entries below leave it
    // clear because they lead to data.
    o.U32(0x80000000u | (langDirAt + 24 * i));
    ++i;
  }
  for (i = 0; i < n; ++i) {
    Directory(o, 1);
    o.U32(language);
    o.U32(dataEntryAt + 16 * i);
  }
  // Data entries, filled once the data offsets are known.
  const size_t entries = o.b.size();
  o.Pad(dataAt);
  std::vector<std::pair<uint32_t, uint32_t>> where;
  for (const auto& kv : blocks) {
    uint32_t start = static_cast<uint32_t>(o.b.size());
    // All 16 slots are written, an unused one as length 0, since a reader finds a string by
    // counting from the block's start.
    for (const auto& s : kv.second) {
      o.U16(static_cast<uint16_t>(s.size()));
      for (char16_t c : s) o.U16(c);
    }
    where.emplace_back(start, static_cast<uint32_t>(o.b.size()) - start);
    // Comes after the size was noted, so the padding does not count as part of the block.
    o.Pad(AlignUp(static_cast<uint32_t>(o.b.size()), 4));
  }
  for (i = 0; i < n; ++i) {
    size_t at = entries + 16 * i;
    // Unlike the directory offsets, this address counts from the image's base, hence the section's
    // own address is added.
    o.Put32(at, kRsrcRva + where[i].first);
    o.Put32(at + 4, where[i].second);
    o.Put32(at + 8, 0);
    o.Put32(at + 12, 0);
  }
  return o.b;
}

}  // namespace

// Tries the language codes first, then the locale abbreviations, then a number.
std::optional<uint16_t> PackLanguage(std::string_view argument) {
  for (const auto& row : winport::LanguageCodeRows())
    if (argument == row.code) return static_cast<uint16_t>(row.id);
  if (const winport::LocaleEntry* e = winport::FindLocaleByAbbrev(argument)) return e->id;
  // strtoul would also take leading blanks and a sign, so the first character has to be a digit.
  if (argument.empty() || argument.front() < '0' || argument.front() > '9') return std::nullopt;
  const std::string text(argument);
  char* end = nullptr;
  errno = 0;
  // Base 0 reads 0x407 as hexadecimal, but also a leading 0 as octal: 010 gives 8.
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end || v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::vector<uint8_t> BuildStringTableDll(const std::map<uint16_t, std::string>& texts, const PackOptions& options) {
  const bool wide = options.machine == Machine::X86_64;
  std::vector<uint8_t> rsrc = ResourceSection(texts, options.language);
  const uint32_t rsrcSize = static_cast<uint32_t>(rsrc.size());
  // The section's size in the file is rounded up, while its true size goes into the headers
  // separately.
  const uint32_t rawSize = AlignUp(rsrcSize, kFileAlign);

  Out o;
  // DOS header: only the signature and the offset of the PE header matter.
  o.U16(0x5A4D);
  o.Pad(0x3C);
  o.U32(0x40);
  o.Pad(0x40);
  o.U32(0x00004550);
  // COFF header.
  o.U16(wide ? 0x8664 : 0x014C);
  o.U16(1);
  o.U32(0);
  o.U32(0);
  o.U32(0);
  // Size of the optional header: 112 or 96 bytes of fields plus 16 directories of 8 bytes. It must
  // agree with what is written below.
  o.U16(wide ? 240 : 224);
  o.U16(wide ? (0x0002 | 0x0020 | 0x2000) : (0x0002 | 0x0100 | 0x2000));
  // Optional header.
  o.U16(wide ? 0x20B : 0x10B);
  o.U8(2);
  o.U8(0);
  o.U32(0);        // code
  o.U32(rawSize);  // initialised data
  o.U32(0);
  o.U32(0);  // no entry point: nothing here is ever run
  o.U32(kRsrcRva);
  if (wide) {
    o.U64(0x180000000ull);
  } else {
    o.U32(kRsrcRva);  // base of data
    o.U32(0x10000000u);
  }
  o.U32(kSectionAlign);
  o.U32(kFileAlign);
  o.U16(4);
  o.U16(0);
  o.U16(0);
  o.U16(0);
  o.U16(wide ? 5 : 4);
  o.U16(wide ? 2 : 0);
  o.U32(0);
  // Size of the image in memory: the headers' page plus the section, rounded to whole pages.
  o.U32(kRsrcRva + AlignUp(rsrcSize, kSectionAlign));
  o.U32(kHeaderSize);
  o.U32(0);  // checksum
  o.U16(2);  // windows GUI subsystem
  o.U16(0);
  // Stack reserve and commit, then heap reserve and commit; these are 8 bytes wide in the 64-bit
  // format.
  for (int k = 0; k < 4; ++k) {
    uint32_t v = (k % 2 == 0) ? 0x100000u : 0x1000u;
    if (wide)
      o.U64(v);
    else
      o.U32(v);
  }
  o.U32(0);
  o.U32(16);
  for (int d = 0; d < 16; ++d) {
    // Slot 2 is the resource directory, and the loader finds the strings through it.
    o.U32(d == 2 ? kRsrcRva : 0);
    o.U32(d == 2 ? rsrcSize : 0);
  }
  // The one section.
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (char c : name) o.U8(static_cast<uint8_t>(c));
  o.U32(rsrcSize);
  o.U32(kRsrcRva);
  o.U32(rawSize);
  o.U32(kHeaderSize);
  o.U32(0);
  o.U32(0);
  o.U16(0);
  o.U16(0);
  o.U32(0x40000040u);  // initialised data, readable
  // The headers take 368 bytes at most, so they fit and the section starts at the file offset
  // given above.
  o.Pad(kHeaderSize);
  o.b.insert(o.b.end(), rsrc.begin(), rsrc.end());
  o.Pad(kHeaderSize + rawSize);
  return o.b;
}

}  // namespace mkpack
