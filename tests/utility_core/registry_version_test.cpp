/*
 * Typed values are read from a registry kept in a text file, and a product version is decoded from
 * two packed numbers found there. A fixture test writes the file into a temporary folder, and the
 * environment variable VELMORA_REGISTRY leads the queries to it; a value that is missing or does
 * not fit gives the caller's default. The version tests run from the raw numbers through the
 * decoded fields to the comparison with a minimum, which uses the global LocalVantrelVersion. The
 * last test checks that the program's own version numbers and texts agree.
 */
#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "VantrelVersion.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/error.h"

using namespace testsupport;

namespace {

// Gives n copies of one byte as the comma-separated list that a hex value takes: Hex(3, 7) is
// 07,07,07. There is no comma at the end, and n = 0 gives empty text.
std::string Hex(size_t n, uint8_t byte) {
  char b[4];
  std::snprintf(b, sizeof b, "%02x", byte);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += b;
  }
  return s;
}

// Repeats a whole byte sequence, so n can count characters that take two or three bytes each.
std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

class RegistryTest : public ::testing::Test {
 protected:
  // Replaces the whole file, so values from an earlier call are gone. The header is added here and
  // the body starts with a key.
  void Use(const std::string& body) {
    WriteFile(dir_ / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + body);
  }
  TempDir dir_;
  // Uses dir_, which therefore has to be declared first. The file does not exist until Use is
  // called.
  ScopedEnv env_{"VELMORA_REGISTRY", (dir_ / "registry.reg").c_str()};
};

}  // namespace

TEST_F(RegistryTest, QueryRegistryValueReadsOrFallsBack) {
  Use("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\n"
      "\"Root Path\"=\"D:\\\\Tessaro\\\\\"\n"
      "\"t1023\"=\"" +
      std::string(1023, 'a') +
      "\"\n"
      "\"t1024\"=\"" +
      std::string(1024, 'a') +
      "\"\n"
      "\"u1023\"=\"" +
      Repeat("\xC3\xA4", 1023) +
      "\"\n"
      "\"u1024\"=\"" +
      Repeat("\xC3\xA4", 1024) +
      "\"\n"
      "\"e1023\"=\"" +
      Repeat("\xE2\x82\xAC", 1023) +
      "\"\n"
      "\"terminator only\"=hex(1):00,00\n"
      "\"no bytes\"=hex(1):\n"
      "\"bin\"=hex:01,02,ff\n"
      "\"b4096\"=hex:" +
      Hex(4096, 7) +
      "\n"
      "\"b4097\"=hex:" +
      Hex(4097, 7) +
      "\n"
      "\"minus one\"=dword:ffffffff\n"
      "\"too wide\"=hex(4):01,02,03,04,05\n");
  const std::string key = "SOFTWARE\\Corvale\\Tessaro\\1.0";
  // Unlike anything stored above, so getting it back proves the fallback, even where a binary
  // value or a number was asked for.
  const Variant text = std::string("dflt");
  struct Case {
    const char* what;
    std::string key, name;
    int16_t type;
    Variant expected;
  };
  // Types 1, 3 and 4 are text, binary and double word. The text limit counts characters, not UTF-8
  // bytes: 1023 three-byte characters, 3069 bytes, fit, while 1024 one-byte characters do not. A
  // value over its limit gives the default and is not cut.
  const Case cases[] = {
      {"text", key, "Root Path", 1, std::string("D:\\Tessaro\\")},
      {"names ignore case", "software\\CORVALE\\tessaro\\1.0", "ROOT PATH", 1, std::string("D:\\Tessaro\\")},
      {"1023 characters fit", key, "t1023", 1, std::string(1023, 'a')},
      {"1024 characters do not", key, "t1024", 1, text},
      {"1023 two-byte characters fit", key, "u1023", 1, Repeat("\xC3\xA4", 1023)},
      {"1024 two-byte characters do not", key, "u1024", 1, text},
      {"1023 three-byte characters fit", key, "e1023", 1, Repeat("\xE2\x82\xAC", 1023)},
      {"terminator only", key, "terminator only", 1, std::string()},
      {"stored without bytes", key, "no bytes", 1, std::string()},
      {"binary", key, "bin", 3, std::vector<uint8_t>{1, 2, 0xFF}},
      {"4096 bytes fit", key, "b4096", 3, std::vector<uint8_t>(4096, 7)},
      {"4097 bytes do not", key, "b4097", 3, text},
      {"double word", key, "minus one", 4, int32_t(-1)},
      {"double word too wide", key, "too wide", 4, text},
      {"missing value", key, "nothing", 1, text},
      {"missing key", "SOFTWARE\\Nowhere", "Root Path", 1, text},
      {"unsupported type under a missing key", "SOFTWARE\\Nowhere", "Root Path", 2, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QueryRegistryValue(HKEY_LOCAL_MACHINE, c.key, c.name, c.type, text), c.expected);
  }
  // The usual empty default reads as empty text and 0.
  Variant empty = QueryRegistryValue(HKEY_LOCAL_MACHINE, key, "nothing", 1);
  EXPECT_EQ(VariantToText(empty), "");
  EXPECT_EQ(VariantToLong(empty), 0);
  // Here the key exists, so an unsupported type raises an error. Under a missing key, as in the
  // last case above, type 2 gives the default.
  for (int16_t type : {int16_t{0}, int16_t{2}, int16_t{7}, int16_t{11}}) {
    SCOPED_TRACE(type);
    try {
      QueryRegistryValue(HKEY_LOCAL_MACHINE, key, "Root Path", type);
      // Reached only if the call returned; without it a missing error would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const winport::VbError& e) {
      EXPECT_EQ(e.Number(), 1001);
      EXPECT_EQ(e.Description(), "Unsupported value type");
    }
  }
}

TEST_F(RegistryTest, MissingRegistryFileIsEmpty) {
  ScopedEnv env("VELMORA_REGISTRY", (dir_ / "none.reg").c_str());
  EXPECT_EQ(QueryRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE", "x", 1), Variant());
  EXPECT_EQ(GetVantrelVersion().Text, "0.0(0.0)");
}

TEST(VantrelVersion, DecodesTheRegistryNumbers) {
  struct Case {
    uint32_t v, b;
    int16_t major, minor, build, revision;
    const char* text;
  };
  // The high 16 bits of v are the major and the low ones the minor number; b holds build and
  // revision likewise. The first three are hex digits read as decimal, so 0x1234 gives 1234 and
  // 0x000A gives 0. The revision is a signed 16-bit number: 0x000B is 11 and 0x8000 is -32768.
  const Case cases[] = {
      {0x30001, 0x1000B, 3, 1, 1, 11, "3.1(1.11)"},
      {0x40000, 0x20000, 4, 0, 2, 0, "4.0(2.0)"},
      {0xA0001, 0, 0, 1, 0, 0, "0.1(0.0)"},  // 000A reads as 0
      {0x3000A, 0x0001, 3, 0, 0, 1, "3.0(0.1)"},
      {0x12345678, 0x98767FFF, 1234, 5678, 9876, 32767, "1234.5678(9876.32767)"},
      {0x30001, 0x18000, 3, 1, 1, -32768, "3.1(1.-32768)"},
      {0x30001, 0x1FFFF, 3, 1, 1, -1, "3.1(1.-1)"},
      {0x30001, 0, 3, 1, 0, 0, "3.1(0.0)"},
      {0, 0, 0, 0, 0, 0, "0.0(0.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VantrelVersionInfo r = DecodeVantrelVersion(c.v, c.b);
    EXPECT_EQ(r.Major, c.major);
    EXPECT_EQ(r.Minor, c.minor);
    EXPECT_EQ(r.Build, c.build);
    EXPECT_EQ(r.Revision, c.revision);
    EXPECT_EQ(r.Text, c.text);
  }
}

TEST_F(RegistryTest, VersionComesFromTheRegistry) {
  Use("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale]\n\"Version Number\"=dword:00030001\n\"Build Number\"=dword:0001000b\n");
  EXPECT_EQ(GetVantrelVersion().Text, "3.1(1.11)");
  // Without a build number both of its halves read as 0, and the 1.11 of the previous file is not
  // remembered.
  Use("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale]\n\"Version Number\"=dword:00030001\n");
  EXPECT_EQ(GetVantrelVersion().Text, "3.1(0.0)");
}

TEST(VantrelVersion, AtLeastComparesFieldByField) {
  struct Case {
    int16_t major, minor, build, revision;
    bool passes;
  };
  // The minimum is 3.1(1.0). The first field that differs decides: 3.2(0.0) passes by its minor
  // number, and 3.1(0.99) fails by its build whatever the revision.
  const Case cases[] = {
      {3, 1, 1, 0, true}, {3, 1, 0, 99, false}, {3, 0, 9, 9, false},  {3, 2, 0, 0, true},
      {4, 0, 0, 0, true}, {3, 1, 1, 11, true},  {3, 1, 1, -1, false}, {0, 0, 0, 0, false},
  };
  const ScopeExit restore([saved = LocalVantrelVersion] { LocalVantrelVersion = saved; });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "(" + std::to_string(c.build) + "." +
                 std::to_string(c.revision) + ")");
    LocalVantrelVersion = VantrelVersionInfo{c.major, c.minor, c.build, c.revision, ""};
    EXPECT_EQ(VantrelVersionAtLeast(3, 1, 1, 0), c.passes);
  }
}

// The version is set in the project and the file version beside it: the numbers the about
// window shows, the text the log and the update check use and the file version must agree.
TEST(AppVersion, SetOnceInTheBuild) {
  const std::string parts = std::to_string(AppMajor()) + "." + std::to_string(AppMinor());
  EXPECT_EQ(AppVersionText(), parts + "." + std::to_string(AppRevision()));
  EXPECT_EQ(AppFileVersionText(), parts + ".0." + std::to_string(AppRevision()));
  // Three zeros would agree with each other above, so unset numbers are caught here.
  EXPECT_GT(AppMajor() + AppMinor() + AppRevision(), 0);
  // A bare host name: the about texts and the update page put it into addresses.
  EXPECT_FALSE(AppWebHost().empty());
  EXPECT_EQ(AppWebHost().find_first_of("/:@ \\"), std::string::npos) << AppWebHost();
}
