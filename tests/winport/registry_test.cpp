/*
 * Checks the registry file reader, the handle functions and cached machine registry on top of it,
 * and the host status component that looks up its command there. Most tests write a small export
 * into a temporary folder and name it in VELMORA_REGISTRY, which has to be set before the handle
 * functions or the component are used. Parser cases skip the file and pass text straight to
 * Registry::Parse. The host status tests go furthest: registry text leads to a command line, the
 * command to a process, and its output to a number or an error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ends_in_time.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/error.h"
#include "winport/hoststatus.h"
#include "winport/pe_strings.h"
#include "winport/registry.h"

using namespace winport;
using namespace testsupport;

namespace {

// Builds the bytes expected for a text value: UTF-16, low byte first, with a two-byte terminator.
// For u"y" that is 79 00 00 00.
std::vector<uint8_t> Sz(const std::u16string& s) {
  std::vector<uint8_t> v;
  for (char16_t c : s) {
    v.push_back(static_cast<uint8_t>(c & 0xFF));
    v.push_back(static_cast<uint8_t>(c >> 8));
  }
  v.push_back(0);
  v.push_back(0);
  return v;
}

// Turns UTF-8 test text into a UTF-16LE file image with its FF FE mark, so one text can be parsed
// in both encodings.
std::string Utf16File(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(utf8)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Repeats a whole string, as needed for characters of several bytes; the std::string constructor
// repeats a single char.
std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Header line and blank line put before the entries; a case without a header expects nothing to be
// read.
const char* const kV5 = "Windows Registry Editor Version 5.00\r\n\r\n";

// One file text, one query and its expected answer. When found is false, type and data are
// placeholders that are not compared.
struct ParseCase {
  const char* what;
  std::string file;
  std::string key;
  // An empty name asks for the key's default value, which the file writes as @.
  const char* name;
  bool found;
  uint32_t type;
  std::vector<uint8_t> data;
};

}  // namespace

TEST(RegistryFile, ParsesTheExportFormat) {
  // Builds a path of 513 names below the root, too deep to be accepted. The same string serves as
  // the query, so the case shows that the key was not stored.
  std::string deep = "HKLM";
  for (int i = 0; i < 513; ++i) deep += "\\k";
  // In the file the text reads "D:\\Tessaro\\"; unescaped it is D:\Tessaro\. The first two cases
  // share it, so both encodings must give identical bytes.
  const std::string tessaro = std::string(kV5) +
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n"
                              "\"Root Path\"=\"D:\\\\Tessaro\\\\\"\r\n";
  // Numbers are stored low byte first: dword:00030001 becomes 01 00 03 00. Under REGEDIT4, hex(2)
  // data is narrow text and gets widened: 80,96,00 turns into U+20AC, U+2013 and a terminator, or
  // AC 20 13 20 00 00. Under the 5.00 header such bytes are kept as they are. REGEDIT4 text may be
  // UTF-8 or in the ANSI code page, and a lone 96 byte is not valid UTF-8. Key names are limited
  // by characters, not bytes: 255 times C3 A4 is 510 bytes and still accepted.
  const ParseCase cases[] = {
      {"text with escaped backslashes", tessaro, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0", "Root Path",
       true, REG_SZ, Sz(u"D:\\Tessaro\\")},
      {"UTF-16LE with byte-order mark", Utf16File(tessaro), "HKLM\\SOFTWARE\\Corvale\\Tessaro\\1.0", "Root Path", true,
       REG_SZ, Sz(u"D:\\Tessaro\\")},
      {"REGEDIT4, LF line ends", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"\n", "HKLM\\A", "x", true, REG_SZ,
       Sz(u"y")},
      {"UTF-8 with byte-order mark and non-ASCII text",
       "\xEF\xBB\xBF" + std::string(kV5) + "[HKLM\\A]\n\"x\"=\"Gr\xC3\xBC\xC3\x9F\"\n", "HKLM\\A", "x", true, REG_SZ,
       Sz(u"Gr\u00FC\u00DF")},
      {"no header: not a registry file", "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"\n", "HKLM\\A", "x", false, 0, {}},
      {"keys and names ignore case",
       std::string(kV5) + "[hkey_local_machine\\Software\\CORVALE]\n\"Version Number\"=dword:00030001\n",
       "HKEY_LOCAL_MACHINE\\software\\corvale\\",
       "VERSION NUMBER",
       true,
       REG_DWORD,
       {0x01, 0x00, 0x03, 0x00}},
      {"dword with too many digits is skipped",
       std::string(kV5) + "[HKLM\\A]\n\"d\"=dword:123456789\n",
       "HKLM\\A",
       "d",
       false,
       0,
       {}},
      {"dword that is not hexadecimal is skipped",
       std::string(kV5) + "[HKLM\\A]\n\"d\"=dword:xyz\n",
       "HKLM\\A",
       "d",
       false,
       0,
       {}},
      {"hex list over continued lines",
       std::string(kV5) + "[HKLM\\A]\n\"b\"=hex:01,02,\\\n  03,ff\n",
       "HKLM\\A",
       "b",
       true,
       REG_BINARY,
       {1, 2, 3, 0xFF}},
      {"hex(N) keeps its type",
       std::string(kV5) + "[HKLM\\A]\n\"e\"=hex(2):41,00,00,00\n",
       "HKLM\\A",
       "e",
       true,
       2,
       {0x41, 0, 0, 0}},
      {"default value", std::string(kV5) + "[HKLM\\A]\n@=\"dflt\"\n", "HKLM\\A", "", true, REG_SZ, Sz(u"dflt")},
      {"quote escape in text", std::string(kV5) + "[HKLM\\A]\n\"q\"=\"a\\\"b\"\n", "HKLM\\A", "q", true, REG_SZ,
       Sz(u"a\"b")},
      {"other backslashes are kept", std::string(kV5) + "[HKLM\\A]\n\"p\"=\"C:\\new\\x\"\n", "HKLM\\A", "p", true,
       REG_SZ, Sz(u"C:\\new\\x")},
      {"value deleted later in the file",
       std::string(kV5) + "[HKLM\\A]\n\"x\"=\"1\"\n\"x\"=-\n",
       "HKLM\\A",
       "x",
       false,
       0,
       {}},
      {"key deleted with its sub-keys",
       std::string(kV5) + "[HKLM\\A\\B]\n\"x\"=\"1\"\n[-HKEY_LOCAL_MACHINE\\A]\n",
       "HKLM\\A\\B",
       "x",
       false,
       0,
       {}},
      {"comment lines are skipped",
       std::string(kV5) + "; note\n[HKLM\\A]\n;\"x\"=\"1\"\n\"y\"=\"2\"\n",
       "HKLM\\A",
       "x",
       false,
       0,
       {}},
      {"unterminated text is skipped", std::string(kV5) + "[HKLM\\A]\n\"x\"=\"open\n", "HKLM\\A", "x", false, 0, {}},
      {"value before any key is skipped", std::string(kV5) + "\"x\"=\"1\"\n[HKLM\\A]\n", "HKLM\\A", "x", false, 0, {}},
      {"key deeper than the platform allows is skipped",
       std::string(kV5) + "[" + deep + "]\n\"x\"=\"1\"\n",
       deep,
       "x",
       false,
       0,
       {}},
      {"REGEDIT4 in the ANSI code page",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n"
       "\"Root Path\"=\"D:\\\\Pr\x96mpts \x80 \xE4\x81\\\\\"\r\n",
       "HKLM\\SOFTWARE\\Corvale\\Tessaro\\1.0", "Root Path", true, REG_SZ,
       Sz(u"D:\\Pr\u2013mpts \u20AC \u00E4\u0081\\")},
      {"REGEDIT4 in UTF-8", "REGEDIT4\n\n[HKLM\\A]\n\"x\"=\"Gr\xC3\xBC\xC3\x9F \xE2\x80\x93\"\n", "HKLM\\A", "x", true,
       REG_SZ, Sz(u"Gr\u00FC\u00DF \u2013")},
      {"REGEDIT4 narrow text bytes in the ANSI code page",
       "REGEDIT4\n\n[HKLM\\A]\n\"e\"=hex(2):80,96,00\n",
       "HKLM\\A",
       "e",
       true,
       2,
       {0xAC, 0x20, 0x13, 0x20, 0, 0}},
      {"key name of 255 characters", std::string(kV5) + "[HKLM\\" + std::string(255, 'k') + "]\n\"x\"=\"1\"\n",
       "HKLM\\" + std::string(255, 'k'), "x", true, REG_SZ, Sz(u"1")},
      {"key name of 255 two-byte characters",
       std::string(kV5) + "[HKLM\\" + Repeat("\xC3\xA4", 255) + "]\n\"x\"=\"1\"\n", "HKLM\\" + Repeat("\xC3\xA4", 255),
       "x", true, REG_SZ, Sz(u"1")},
      {"key name of 256 characters is skipped",
       std::string(kV5) + "[HKLM\\" + std::string(256, 'k') + "]\n\"x\"=\"1\"\n",
       "HKLM\\" + std::string(256, 'k'),
       "x",
       false,
       0,
       {}},
      {"key name of 256 two-byte characters is skipped",
       std::string(kV5) + "[HKLM\\" + Repeat("\xC3\xA4", 256) + "]\n\"x\"=\"1\"\n",
       "HKLM\\" + Repeat("\xC3\xA4", 256),
       "x",
       false,
       0,
       {}},
      {"unknown root is skipped",
       std::string(kV5) + "[HKEY_NOWHERE\\A]\n\"x\"=\"1\"\n",
       "HKEY_NOWHERE\\A",
       "x",
       false,
       0,
       {}},
      {"classes root seen through the machine's classes",
       std::string(kV5) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{X}\\LocalServer32]\n@=\"srv\"\n",
       "HKEY_CLASSES_ROOT\\CLSID\\{X}\\LocalServer32", "", true, REG_SZ, Sz(u"srv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registry r = Registry::Parse(c.file);
    auto v = r.Value(c.key, c.name);
    // Has to be an ASSERT: the comparisons below dereference v, which is empty if an expected
    // value was not found.
    ASSERT_EQ(v.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->data, c.data);
  }
}

TEST(RegistryFile, ParentKeysExistAndMissingFileIsEmpty) {
  // The file names just the deepest key; its parents have to come into being with it.
  Registry r = Registry::Parse(std::string(kV5) + "[HKLM\\A\\B\\C]\n");
  EXPECT_TRUE(r.KeyExists("HKEY_LOCAL_MACHINE\\A"));
  EXPECT_TRUE(r.KeyExists("HKLM\\a\\b\\c"));
  // C exists below B, not directly below A, so a match on the last name alone would be wrong.
  EXPECT_FALSE(r.KeyExists("HKLM\\A\\C"));
  // A file that cannot be opened gives a registry without keys, not an error.
  EXPECT_EQ(Registry::LoadFile("/nonexistent/registry.reg").KeyCount(), 0u);
}

TEST(RegistryFile, NarrowQueryMeasuresTextWithItsTerminator) {
  TempDir dir;
  WriteFile(dir / "r.reg", std::string(kV5) + "[HKLM\\A]\n\"t\"=\"abc\"\n\"u\"=\"\xC3\xA4\"\n\"d\"=dword:00000010\n");
  ScopedEnv env("VELMORA_REGISTRY", (dir / "r.reg").c_str());
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &k), ERROR_SUCCESS);
  uint8_t buf[8];
  // On the way in, size is the room in the buffer; on the way out it is the number of bytes the
  // value takes.
  uint32_t size = 4, type = 0;
  EXPECT_EQ(RegQueryValueEx(k, "t", &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  // The explicit length of 4 brings the terminator into the comparison; a plain C string would
  // stop before it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string("abc\0", 4));
  // One byte short: "abc" needs three bytes and its terminator a fourth.
  size = 3;
  EXPECT_EQ(RegQueryValueEx(k, "t", &type, buf, &size), ERROR_MORE_DATA);
  // The calls write to size, so the full capacity is set again before the next query.
  size = 8;
  EXPECT_EQ(RegQueryValueEx(k, "u", &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);  // UTF-8 bytes plus the terminator
  EXPECT_EQ(RegQueryValueEx(k, "missing", &type, buf, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // The closed handle has to be refused, although the key and the value still exist in the file.
  EXPECT_EQ(RegQueryValueEx(k, "t", &type, buf, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "B", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// What is not a registry export is an empty registry, and is never waited for.
TEST(RegistryFile, FileThatCannotBeAnExportIsEmpty) {
  // A valid export, so in the oversized case nothing but the length can be the reason for an empty
  // result.
  const std::string head = std::string(kV5) + "[HKLM\\A]\n\"x\"=\"1\"\n";
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"over 64 MB",
       [&](const std::string& p) {
         WriteFile(p, head);
         // 64 << 20 is 67108864 bytes; one more byte puts the file over the cap.
         ASSERT_EQ(::truncate(p.c_str(), (64 << 20) + 1), 0);  // sparse: no disk used
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir / "r.reg");
    ScopedEnv env("VELMORA_REGISTRY", (dir / "r.reg").c_str());
    // Opening a FIFO for reading normally blocks until a writer appears, so the check runs under a
    // guard. It covers both ways in: the loader called directly, and the handle functions that
    // find the file through the environment variable.
    EXPECT_EQ(RunGuarded([&] {
                HKEY k;
                return Registry::LoadFile(dir / "r.reg").KeyCount() == 0 &&
                       RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &k) == ERROR_FILE_NOT_FOUND;
              }),
              Outcome::Held);
  }
  // The cap itself is still a registry.
  TempDir dir;
  WriteFile(dir / "r.reg", head);
  // Extends the file to exactly the cap. The added bytes read as zeros, and the value in front of
  // them must still be found.
  ASSERT_EQ(::truncate((dir / "r.reg").c_str(), 64 << 20), 0);
  EXPECT_TRUE(Registry::LoadFile(dir / "r.reg").Value("HKLM\\A", "x").has_value());
}

// The machine registry is parsed once, so each way the file can change must be seen.
TEST(RegistryFile, MachineRegistryFollowsTheFile) {
  TempDir dir;
  const std::string path = dir / "r.reg";
  ScopedEnv env("VELMORA_REGISTRY", path.c_str());
  // The digit is the sole difference between versions, so they all have the same size and length
  // gives no hint of a change.
  auto text = [](const char* v) { return std::string(kV5) + "[HKLM\\A]\n\"x\"=\"" + v + "\"\n"; };
  // Fetches the machine registry anew on every call; a pointer kept from before would hide whether
  // a change was noticed. The converted text keeps its terminator, hence the two-byte strings
  // expected below.
  auto x = [] {
    auto v = MachineRegistry()->Value("HKLM\\A", "x");
    return v ? Utf16LeToUtf8(v->data) : std::string("(none)");
  };
  WriteFile(path, text("1"));
  EXPECT_EQ(x(), std::string("1\0", 2));
  // Equal pointers show that the second call returned the registry already parsed.
  EXPECT_EQ(MachineRegistry(), MachineRegistry());  // one parse for the unchanged file
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  WriteFile(path, text("2"));  // in place, same size, same modification time
  // Puts back the old times after the rewrite. Path, size and modification time now match the
  // parsed file, so a check of those alone would go on answering "1". The change time cannot be
  // set this way.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(x(), std::string("2\0", 2));
  WriteFile(dir / "new.reg", text("3"));
  // The rename puts a different file under the same path, as programs do that save through a
  // temporary file.
  ASSERT_EQ(::rename((dir / "new.reg").c_str(), path.c_str()), 0);
  EXPECT_EQ(x(), std::string("3\0", 2));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // A deleted file must read as empty, not as the last contents parsed.
  EXPECT_EQ(x(), "(none)");
  WriteFile(dir / "other.reg", text("4"));
  // The path itself changes this time. The object is destroyed before env, so the two settings are
  // undone in reverse order.
  ScopedEnv other("VELMORA_REGISTRY", (dir / "other.reg").c_str());
  EXPECT_EQ(x(), std::string("4\0", 2));
}

namespace {

// One registered program and what the component should make of it. Creating and answering are
// separate steps that fail separately: creates is about Create, answers about GetState, and state
// counts if both succeed.
struct HostCase {
  const char* what;
  const char* script;  // body of the registered program; nullptr: not registered
  bool creates;
  bool answers;
  int32_t state;
};

}  // namespace

TEST(HostStatus, RunsTheRegisteredCommand) {
  // The whole output, apart from blanks and line ends around it, has to be a number: "  0\r\n"
  // gives 0, while 32x is refused. A correct number is not enough either, since 32 with exit code
  // 3 counts as a failure.
  const HostCase cases[] = {
      {"on line", "echo 32", true, true, 32},
      {"off line, blanks around the number", "printf '  0\\r\\n'", true, true, 0},
      {"sees its own argument", "test \"$1\" = /state && echo 7", true, true, 7},
      {"non-zero exit", "echo 32; exit 3", true, false, 0},
      {"no number", "echo online", true, false, 0},
      {"number with trailing text", "echo 32x", true, false, 0},
      {"empty output", "true", true, false, 0},
      {"too slow", "sleep 5; echo 32", true, false, 0},
      {"not registered", nullptr, false, false, 0},
  };
  // At 300 ms the script that sleeps for five seconds runs into the limit, while the quick ones
  // have to finish within it. The setting is shared by all components, so it is reset on leaving
  // the test.
  const ScopeExit limit = ScopedSetting(HostStatusComponent::SetTimeLimitMs, 300, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string reg = std::string(kV5);
    if (c.script) {
      WriteScript(dir / "host status", c.script);
      // The path has a blank, so the registered command quotes it.
      reg += "[HKEY_CLASSES_ROOT\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\n@=\"\\\"" +
             (dir / "host status") + "\\\" /state\"\n";
    }
    // Written for the unregistered case too, where it holds the bare header: a readable registry
    // that lacks the class.
    WriteFile(dir / "r.reg", reg);
    ScopedEnv env("VELMORA_REGISTRY", (dir / "r.reg").c_str());
    // Stays null if Create throws, which lets the check after the catch block compare both
    // outcomes with the table.
    std::unique_ptr<HostStatusComponent> comp;
    try {
      comp = HostStatusComponent::Create();
    } catch (const VbError& e) {
      EXPECT_EQ(e.Number(), 429);
    }
    ASSERT_EQ(comp != nullptr, c.creates);
    if (!comp) continue;
    if (c.answers) {
      EXPECT_EQ(comp->GetState(), c.state);
    } else {
      EXPECT_THROW(comp->GetState(), VbError);
    }
  }
}

TEST(HostStatus, RegisteredProgramThatIsMissingCannotBeCreated) {
  TempDir dir;
  WriteFile(dir / "r.reg", std::string(kV5) +
                               "[HKCR\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\n@=\"" +
                               (dir / "nothing-here") + "\"\n");
  ScopedEnv env("VELMORA_REGISTRY", (dir / "r.reg").c_str());
  // The command is registered, but no file exists at its path. That has to show up in Create
  // already, before any state is asked for.
  EXPECT_THROW(HostStatusComponent::Create(), VbError);
}

// The registered command leaves a `sleep` behind, in both ways a call ends, also one in a
// session of its own that no signal to the command's group reaches. When the call returns
// nothing may be left running: this process adopts orphans while the test runs, so a survivor
// shows up here as a child still running.
TEST(HostStatus, NothingTheCommandStartedOutlivesTheCall) {
  struct Case {
    const char* what;
    // The scripts store the id of the process they leave behind in "$0.pid". As $0 is the script's
    // own path, the file appears as status.pid beside it; the daemon case passes $0 on to its
    // inner shell to get the same name.
    const char* script;
    bool answers;
  } cases[] = {
      {"killed at the time limit", "sleep 25 & echo $! > \"$0.pid\"; wait", false},
      {"answered, a child left running", "sleep 25 & echo $! > \"$0.pid\"; echo 32", true},
      {"killed at the time limit, a child in its own session", "setsid sleep 25 & echo $! > \"$0.pid\"; wait", false},
      {"answered, a child in its own session left running", "setsid sleep 25 & echo $! > \"$0.pid\"; echo 32", true},
      {"answered, a daemon that left its session and its parent",
       "setsid sh -c 'sleep 25 & echo $! > \"$0.pid\"' \"$0\"; echo 32", true},
  };
  // Orphaned descendants are now handed to this process instead of init, so waitpid below can tell
  // a survivor from one that has ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Undoes the setting on every way out, including a failed ASSERT, so later tests do not adopt
  // orphans.
  const ScopeExit reaper([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
  // Long enough for a script to start its child and write the id, yet far below the 25 seconds the
  // child sleeps.
  const ScopeExit limit = ScopedSetting(HostStatusComponent::SetTimeLimitMs, 2000, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteScript(dir / "status", c.script);
    WriteFile(dir / "r.reg", std::string(kV5) +
                                 "[HKCR\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\n@=\"" +
                                 (dir / "status") + "\"\n");
    ScopedEnv env("VELMORA_REGISTRY", (dir / "r.reg").c_str());
    auto comp = HostStatusComponent::Create();
    if (c.answers) {
      EXPECT_EQ(comp->GetState(), 32);
    } else {
      EXPECT_THROW(comp->GetState(), VbError);
    }
    const pid_t sleeper = static_cast<pid_t>(std::atoi(ReadFile(dir / "status.pid").c_str()));
    // An empty or missing number makes atoi return 0. Going on with that would be harmful: kill
    // with 0 signals the test's own process group.
    ASSERT_GT(sleeper, 0) << "the script did not start its child";
    // Ended and reaped within the call (no child of ours), or at least ended (a zombie here).
    int status = 0;
    // With WNOHANG, 0 means the child is still running. The process id means it had ended and is
    // collected here, and -1 means it is no child of this process. A survivor is killed and
    // collected before the failure is recorded, so it cannot disturb the next case.
    if (::waitpid(sleeper, &status, WNOHANG) == 0) {
      ::kill(sleeper, SIGKILL);
      ::waitpid(sleeper, &status, 0);
      ADD_FAILURE() << "the command's child survived the call";
    }
  }
}
