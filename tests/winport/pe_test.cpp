// Our PE string-table reader on damaged, foreign and crafted packs (the packs themselves
// come from the pack builder's library).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "ends_in_time.h"
#include "pe_writer.h"
#include "temp_dir.h"
#include "winport/locale.h"
#include "winport/pe_strings.h"

using namespace winport;

namespace {

std::string Text(const PeStringTable& t, uint32_t id) {
  auto s = t.Find(id);
  return s ? Utf16ToUtf8(*s) : std::string("<missing>");
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace

TEST(PeReader, DamagedOrForeignFilesAreNoPack) {
  const auto good = mkpack::BuildStringTableDll({{0, "a"}, {20, "b"}}, {mkpack::Machine::I386, 1031});
  ASSERT_TRUE(PeStringTable::FromBytes(good));
  // Offsets of this layout: PE header at 0x40, optional header at 0x58,
  // section table at 0x138, resource section at file offset 0x200 / RVA 0x1000.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool stillReads = false;  // the damage leaves the texts where the reader finds them
  };
  const Case cases[] = {
      {"empty", [](auto& v) { v.clear(); }},
      {"only the DOS header", [](auto& v) { v.resize(0x40); }},
      {"cut inside the section table", [](auto& v) { v.resize(0x140); }},
      {"cut inside the resources", [](auto& v) { v.resize(0x210); }},
      {"not MZ", [](auto& v) { v[0] = 'Z'; }},
      {"PE header offset past the end", [](auto& v) { Put32(v, 0x3C, 0xFFFFFFF0u); }},
      {"not PE", [](auto& v) { v[0x41] = 'X'; }},
      {"unknown optional header", [](auto& v) { v[0x58] = 0x07; }},
      {"too many sections",
       [](auto& v) {
         v[0x46] = 0xFF;
         v[0x47] = 0xFF;
       }},
      {"optional header larger than the file",
       [](auto& v) {
         v[0x54] = 0xFF;
         v[0x55] = 0xFF;
       }},
      {"resource directory outside every section", [](auto& v) { Put32(v, 0x58 + 96 + 16, 0x7FFFF000u); }},
      {"section data past the end", [](auto& v) { Put32(v, 0x138 + 20, 0xFFFFFF00u); }},
      {"no string type", [](auto& v) { Put32(v, 0x200 + 16, 3); }},
      {"type entry is a leaf", [](auto& v) { Put32(v, 0x200 + 20, 0x18); }},
      {"directory pointing at itself", [](auto& v) { Put32(v, 0x200 + 20, 0x80000000u); }},
      // The count is cut to the entries the section holds, the string type's among them.
      {"entry count beyond the section",
       [](auto& v) {
         v[0x200 + 14] = 0xFF;
         v[0x200 + 15] = 0xFF;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = good;
    c.damage(v);
    auto t = PeStringTable::FromBytes(v);
    if (c.stillReads) {
      ASSERT_TRUE(t);
      EXPECT_EQ(Text(*t, 0), "a");
      EXPECT_EQ(Text(*t, 20), "b");
      EXPECT_EQ(Text(*t, 65535), "<missing>");
      continue;
    }
    EXPECT_FALSE(t);
    if (t) {
      // Even so, what was taken answers without reading outside the file.
      (void)t->Find(0);
      (void)t->Find(20);
      (void)t->Find(65535);
    }
  }
}

TEST(PeReader, BlockDataPastItsEndIsMissing) {
  auto v = mkpack::BuildStringTableDll({{0, "abc"}, {1, "def"}}, {mkpack::Machine::X86_64, 1033});
  auto t = PeStringTable::FromBytes(v);
  ASSERT_TRUE(t);
  // Shrink the data entry's size so the block ends inside entry 1.
  const size_t headerEnd = 0x200;
  const size_t dataEntry = headerEnd + 24 + 16 + 8 + 24;  // root, type dir, one language dir
  Put32(v, dataEntry + 4, 2 + 6 + 2);
  t = PeStringTable::FromBytes(v);
  ASSERT_TRUE(t);
  EXPECT_EQ(Text(*t, 0), "abc");
  EXPECT_EQ(Text(*t, 1), "<missing>");
  EXPECT_FALSE(PeStringTable::LoadFile("/nonexistent.dll"));
}

namespace {

// A pack whose 20,000 string blocks all lead into one language directory of
// 20,000 entries. `spread`: each block points at a different entry of it, so
// every block has a directory of its own, all overlapping.
std::vector<uint8_t> CraftedSharedDirectoryPack(bool spread) {
  constexpr uint32_t kBlocks = 20000, kLanguages = 20000;
  auto v = mkpack::BuildStringTableDll({{0, "a"}}, {mkpack::Machine::I386, 1031});
  // This layout's resource section sits at file offset 0x200, RVA 0x1000.
  const uint32_t rva = 0x1000, at = 0x200;
  const uint32_t typeDir = 24, langDir = typeDir + 16 + 8 * kBlocks;
  const uint32_t dataEntry = langDir + 16 + 8 * kLanguages, data = dataEntry + 16;
  std::vector<uint8_t> r(data + 34, 0);
  auto put16 = [&](uint32_t o, uint16_t x) {
    r[o] = static_cast<uint8_t>(x & 0xFF);
    r[o + 1] = static_cast<uint8_t>(x >> 8);
  };
  auto put32 = [&](uint32_t o, uint32_t x) {
    put16(o, static_cast<uint16_t>(x & 0xFFFF));
    put16(o + 2, static_cast<uint16_t>(x >> 16));
  };
  put16(14, 1);
  put32(16, 6);
  put32(20, 0x80000000u | typeDir);
  put16(typeDir + 14, kBlocks);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    put32(typeDir + 16 + 8 * i, i + 1);
    put32(typeDir + 20 + 8 * i, 0x80000000u | (langDir + (spread ? 8 * i : 0)));
  }
  put16(langDir + 14, kLanguages);
  for (uint32_t i = 0; i < kLanguages; ++i) {
    put32(langDir + 16 + 8 * i, 1031);
    put32(langDir + 20 + 8 * i, dataEntry);
  }
  put32(dataEntry, rva + data);
  put32(dataEntry + 4, 34);
  put16(data, 1);
  put16(data + 2, 'a');
  v.resize(at);
  v.insert(v.end(), r.begin(), r.end());
  const size_t section = 0x138;
  Put32(v, section + 8, static_cast<uint32_t>(r.size()));
  Put32(v, section + 16, static_cast<uint32_t>(r.size()));
  Put32(v, 0x58 + 96 + 20, static_cast<uint32_t>(r.size()));
  return v;
}

}  // namespace

// A FIFO or a folder named as a pack is no pack, and a FIFO is never waited for.
TEST(PeReader, PackThatIsNoRegularFileIsNoPack) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "Velmora_DEU.dll").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "Velmora_FRA.dll").c_str(), 0700), 0);
  for (const char* name : {"Velmora_DEU.dll", "Velmora_FRA.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::RunGuarded([&] { return PeStringTable::LoadFile(dir / name) == nullptr; }),
              testsupport::Outcome::Held);
  }
}

TEST(PeReader, SharedDirectoriesAreReadOnce) {
  for (bool spread : {false, true}) {
    SCOPED_TRACE(spread ? "each block into its own place of the directory" : "every block into one directory");
    const auto v = CraftedSharedDirectoryPack(spread);
    auto t = PeStringTable::FromBytes(v);
    ASSERT_TRUE(t);
    if (!spread) {
      EXPECT_EQ(Text(*t, 0), "a");
      EXPECT_EQ(Text(*t, 16 * 19999 + 1), "");
      EXPECT_EQ(Text(*t, 16 * 20000), "<missing>");
      // The root, the block directory and the one language directory.
      EXPECT_EQ(t->Cost().directories, 3u);
    }
    // Linear in the file (a few reads per entry): walking the shared directory
    // in full for each block would take 20,000 times 20,000 reads.
    EXPECT_LE(t->Cost().words, v.size());
  }
}
