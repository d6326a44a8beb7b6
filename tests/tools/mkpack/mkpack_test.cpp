// The language-pack builder: its packs read back through our PE reader and are accepted by
// mingw's objdump and wrestool; windres's packs read through our reader too; the program
// builds from text sources and refuses bad ones by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pe_writer.h"
#include "temp_dir.h"
#include "winport/fs.h"
#include "winport/locale.h"
#include "winport/pack_source.h"
#include "winport/pe_strings.h"

using namespace winport;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// An id whose block is not in the table gives "<missing>", while an empty slot of a filled block
// gives "". The tests rely on telling the two apart.
std::string Text(const PeStringTable& t, uint32_t id) {
  auto s = t.Find(id);
  return s ? Utf16ToUtf8(*s) : std::string("<missing>");
}

// Runs a shell command and returns what it prints. Bytes are appended by count, so zero bytes
// survive; the raw string blocks read from wrestool need that. A non-zero exit puts "FAILED: " in
// front of the output, and callers look for that word at position 0.
std::string RunTool(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) out = "FAILED: " + out;
  }
  return out;
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The ids are picked by block: a block holds 16 ids and its number is id / 16 + 1. Id 0 is the
// first slot of block 1, 16 and 27 share block 2, and 65535 is the last slot of block 4096.
// Leading, double and trailing spaces must come back unchanged.
const std::map<uint16_t, std::string> kTexts = {
    {0, " Build"},
    {16, "Fertig.  Klicken Sie auf \"OK\", um die Protokolldatei anzuzeigen."},
    {27, "Originaldateien speichern  unter:"},
    {42, "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC \xF0\x9F\x98\x80"},  // umlauts, euro sign, a pair of surrogates
    {62, "Ansagegeschwindigkeit anpassen "},
    {1000, std::string(1500, 'x')},
    {65535, "last"},
};

}  // namespace

TEST(PackBuilder, OurPacksReadBackThroughOurReader) {
  for (auto machine : {mkpack::Machine::I386, mkpack::Machine::X86_64}) {
    SCOPED_TRACE(machine == mkpack::Machine::I386 ? "PE32" : "PE32+");
    auto dll = mkpack::BuildStringTableDll(kTexts, {machine, 1031});
    auto t = PeStringTable::FromBytes(dll);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Language(), 1031);
    for (const auto& [id, text] : kTexts) EXPECT_EQ(Text(*t, id), text) << id;
    // Neighbours in a filled block are empty; ids in no block are missing.
    EXPECT_EQ(Text(*t, 1), "");
    EXPECT_EQ(Text(*t, 63), "");
    // Id 62 fills block 4, which covers ids 48 to 63, so 63 exists but is empty. Id 64 would open
    // block 5, where there is no text.
    EXPECT_EQ(Text(*t, 64), "<missing>");
    char16_t buf[1200];
    // The text has 1500 characters and the buffer 1200 places. One place goes to the closing zero,
    // which the returned count leaves out, hence 1199.
    EXPECT_EQ(t->LoadString(1000, buf, 1200), 1199);
    EXPECT_EQ(t->LoadString(1, buf, 1200), 0);
  }
}

TEST(PackBuilder, WindresPackReadsBackThroughOurReader) {
  if (!Have("x86_64-w64-mingw32-windres") || !Have("x86_64-w64-mingw32-ld"))
    GTEST_SKIP() << "binutils-mingw-w64-x86-64 is not installed";
  TempDir d;
  // Two languages: the reader takes the first one in the table (German, 1031).
  std::string rc = "LANGUAGE 7, 1\r\nSTRINGTABLE\r\nBEGIN\r\n";
  for (const auto& [id, text] : kTexts) {
    if (id == 1000) continue;  // windres cuts nothing, but keep the source short
    std::string esc;
    // Inside a quoted string of a resource script, a quotation mark is written twice.
    for (char c : text) esc += c == '"' ? std::string("\"\"") : std::string(1, c);
    rc += "  " + std::to_string(id) + ", \"" + esc + "\"\r\n";
  }
  // English also gets a block 1, with ids 0 and 5. A reader that mixed the languages would return
  // "english" for id 0 or find a text at id 5.
  rc += "END\r\nLANGUAGE 9, 1\r\nSTRINGTABLE\r\nBEGIN\r\n  0, \"english\"\r\n  5, \"only english\"\r\nEND\r\n";
  WriteFile(d / "pack.rc", rc);
  // The script is UTF-8, hence code page 65001, and cat stands in for the C preprocessor, so the
  // text passes through as it is. The DLL holds only resources, so it is linked with entry point
  // 0.
  std::string out = RunTool("cd " + d.path() +
                            " && x86_64-w64-mingw32-windres --preprocessor=cat -c 65001 -i pack.rc -O coff -o pack.o"
                            " && x86_64-w64-mingw32-ld --dll -e 0 -o pack.dll pack.o");
  ASSERT_EQ(out.rfind("FAILED", 0), std::string::npos) << out;
  auto t = PeStringTable::LoadFile(d / "pack.dll");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Language(), 1031);
  for (const auto& [id, text] : kTexts)
    if (id != 1000) {
      EXPECT_EQ(Text(*t, id), text) << id;
    }
  EXPECT_EQ(Text(*t, 5), "");  // only the second language has it
}

TEST(PackBuilder, OurPackIsAcceptedByObjdumpAndWrestool) {
  if (!Have("x86_64-w64-mingw32-objdump") || !Have("wrestool")) GTEST_SKIP() << "objdump/wrestool not installed";
  for (auto machine : {mkpack::Machine::I386, mkpack::Machine::X86_64}) {
    const bool wide = machine == mkpack::Machine::X86_64;
    SCOPED_TRACE(wide ? "PE32+" : "PE32");
    TempDir d;
    auto dll = mkpack::BuildStringTableDll(kTexts, {machine, 1031});
    WriteFile(d / "p.dll", std::string(dll.begin(), dll.end()));
    std::string dump = RunTool("x86_64-w64-mingw32-objdump -p " + d / "p.dll");
    EXPECT_NE(dump.find(wide ? "file format pei-x86-64" : "file format pei-i386"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Type Table"), std::string::npos) << dump;
    // Type 6 is the resource type of string tables, and 0x407 in the next check is 1031, the
    // language given to the builder.
    EXPECT_NE(dump.find("Entry: ID: 0x000006"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Entry: ID: 0x000407"), std::string::npos) << dump;
    std::string list = RunTool("wrestool -l " + d / "p.dll");
    EXPECT_NE(list.find("--type=6 --name=1 --language=1031"), std::string::npos) << list;
    // Every block that wrestool extracts holds the source's texts.
    std::map<uint32_t, std::vector<uint16_t>> blocks;
    // Indexing alone creates the key, so the map serves as a sorted set of block numbers and its
    // vectors stay empty. Ids 16 and 27 both give block 2, which is then extracted once.
    for (const auto& kv : kTexts) blocks[kv.first / 16 + 1];
    for (auto& [block, unused] : blocks) {
      std::string raw = RunTool("wrestool -x --raw -t 6 -n " + std::to_string(block) + " " + d / "p.dll");
      ASSERT_EQ(raw.rfind("FAILED", 0), std::string::npos) << raw;
      // A little-endian 16-bit word of the raw block.
      auto word = [&raw](size_t at) {
        // Each byte goes through uint8_t first, because a negative char would spread its sign over
        // the high byte. The euro sign is stored as AC 20 and must give 0x20AC.
        return static_cast<char16_t>(static_cast<uint8_t>(raw[at]) | static_cast<uint8_t>(raw[at + 1]) << 8);
      };
      size_t off = 0;
      // A block is 16 strings in a row, each a length word followed by that many UTF-16 units,
      // with no closing zero. An empty slot is just a zero length, so every slot has to be walked
      // to find the next one.
      for (uint32_t slot = 0; slot < 16; ++slot) {
        ASSERT_LE(off + 2, raw.size());
        const size_t len = word(off);
        off += 2;
        std::u16string s;
        for (size_t k = 0; k < len; ++k, off += 2) s.push_back(word(off));
        // This reverses the block formula: block 63, slot 8 gives 62 * 16 + 8 = 1000.
        uint32_t id = (block - 1) * 16 + slot;
        auto it = kTexts.find(static_cast<uint16_t>(id));
        EXPECT_EQ(Utf16ToUtf8(s), it == kTexts.end() ? "" : it->second) << id;
      }
    }
  }
}

TEST(PackBuilder, ToolBuildsFromTextAndRefusesBadSources) {
  TempDir d;
  WriteFile(d / "de.txt", "# German\n14\tBeenden\n27\tOriginaldateien speichern  unter:\n");
  struct Case {
    const char* args;
    bool ok;
    uint16_t language;
  };
  // All cases write to the same out.dll, so it is deleted before each run. Otherwise a refused
  // case would load the pack of the case before it. With no option the language is 1033; codes
  // must be in capitals, and a number must fit 16 bits and have nothing after it.
  for (Case c :
       {Case{"--language DEU", true, 1031}, Case{"--language 0x40c", true, 1036}, Case{"", true, 1033},
        Case{"--language ENX", true, 33801}, Case{"--language ZHT", true, 3076}, Case{"--language KOR", true, 1042},
        Case{"--machine arm", false, 0}, Case{"--language XYZ", false, 0}, Case{"--language deu", false, 0},
        Case{"--language 0x10000", false, 0}, Case{"--language 12abc", false, 0}}) {
    SCOPED_TRACE(c.args);
    ::unlink((d / "out.dll").c_str());
    // The arguments are left unquoted so that the shell splits the option from its value, and an
    // empty string adds no argument.
    std::string out = RunTool(std::string(MKPACK_PATH) + " " + c.args + " " + d / "de.txt" + " " + d / "out.dll");
    EXPECT_EQ(out.rfind("FAILED", 0) != 0, c.ok) << out;
    auto t = PeStringTable::LoadFile(d / "out.dll");
    ASSERT_EQ(t != nullptr, c.ok);
    if (!t) continue;
    EXPECT_EQ(t->Language(), c.language);
    EXPECT_EQ(Text(*t, 27), "Originaldateien speichern  unter:");
  }
  std::string out = RunTool(std::string(MKPACK_PATH) + " --language XYZ " + d / "de.txt" + " " + d / "out.dll");
  EXPECT_NE(out.find("mkpack: unknown language \"XYZ\""), std::string::npos) << out;

  // Each bad source is refused by name, and no pack is left behind.
  struct BadSource {
    const char* name;
    const char* content;  // nullptr: a folder
    const char* message;
  };
  // In latin1.txt the byte FC cannot start a UTF-8 character. The entry missing.txt has empty
  // content instead of nullptr, so that it is not made as a folder; the loop then skips it by name
  // and the path stays absent.
  for (BadSource b :
       {BadSource{"dup.txt", "14\tBeenden\n14\tnochmal\n", "line 2: id 14 given twice"},
        BadSource{"latin1.txt", "14\tBeenden\n27\tGr\xFC\xDF\n", "line 2: not valid UTF-8"},
        BadSource{"empty.txt", "", "empty.txt holds no texts"},
        BadSource{"comments.txt", "# nothing yet\n\n", "comments.txt holds no texts"},
        BadSource{"folder", nullptr, "folder is not a regular file"}, BadSource{"missing.txt", "", "cannot read"}}) {
    SCOPED_TRACE(b.name);
    if (!b.content)
      std::filesystem::create_directory(d / b.name);
    else if (std::string(b.name) != "missing.txt")
      WriteFile(d / b.name, b.content);
    ::unlink((d / "bad.dll").c_str());
    out = RunTool(std::string(MKPACK_PATH) + " " + d / b.name + " " + d / "bad.dll");
    EXPECT_EQ(out.rfind("FAILED", 0), 0u) << out;
    EXPECT_NE(out.find(b.message), std::string::npos) << out;
    EXPECT_FALSE(FileExists(d / "bad.dll"));
  }
}

TEST(PackBuilder, EveryLanguageCodeMapsToItsId) {
  for (const auto& row : LanguageCodeRows()) EXPECT_EQ(mkpack::PackLanguage(row.code), row.id) << row.code;
  EXPECT_EQ(mkpack::PackLanguage("1031"), 1031);
  EXPECT_EQ(mkpack::PackLanguage("0"), 0);
  // These are refused: lower case, an extra letter, a sign, a leading space, a prefix without
  // digits, and 65536, one more than 16 bits hold.
  for (const char* bad : {"", "XYZ", "enu", "ENUX", "-1", "65536", "0x", " 1031"})
    EXPECT_FALSE(mkpack::PackLanguage(bad)) << bad;
}

TEST(PackBuilder, TextSourceFormat) {
  auto ok = ParsePackSource("\xEF\xBB\xBF# comment\r\n0\t Build\r\n\r\n10\tError: \n5\ta\\tb\\\\c\\n\n");
  EXPECT_TRUE(ok.errors.empty());
  EXPECT_EQ(ok.texts.at(0), " Build");
  EXPECT_EQ(ok.texts.at(10), "Error: ");
  EXPECT_EQ(ok.texts.at(5), "a\tb\\c\n");
  struct Bad {
    const char* src;
    const char* error;
  };
  // The last two sources are a euro sign cut off after two of its three bytes, and C0 AF, an
  // overlong form of the slash that UTF-8 forbids.
  for (Bad b :
       {Bad{"x\ttext\n", "line 1: the id must be a number from 0 to 65535"},
        Bad{"65536\ttext\n", "line 1: the id must be a number from 0 to 65535"},
        Bad{"1 text\n", "line 1: expected an id, a tab and the text"}, Bad{"1\ta\n1\tb\n", "line 2: id 1 given twice"},
        Bad{"1\ta\\q\n", "line 1: unknown escape"}, Bad{"1\tok\n2\tGr\xFC\xDF\n", "line 2: not valid UTF-8"},
        Bad{"1\t\xE2\x82\n", "line 1: not valid UTF-8"}, Bad{"1\t\xC0\xAF\n", "line 1: not valid UTF-8"}}) {
    auto r = ParsePackSource(b.src);
    // Each source has one mistake and must report exactly one error. The check has to stop the
    // test here, since the next line reads the first element.
    ASSERT_EQ(r.errors.size(), 1u) << b.src;
    EXPECT_EQ(r.errors[0], b.error);
  }
}
