// XCOPY as the backup and the restore start it: what it copies and its exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the program at XCOPY_PATH through a shell and checks its exit code and the files it leaves.
// SetUp gives each test a fresh temporary tree with nested folders and an empty one; put and get
// write and read files below it, win gives such a path its backslash form for the command, and run
// returns the exit code.
class XcopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/xcopy_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    put("src/a.wav", "a");
    put("src/B.WAV", "b");
    put("src/sub/c.wav", "c");
    put("src/sub/deep/d", "d");
    fs::create_directories(root_ / "src" / "empty");
  }
  void TearDown() override {
    std::error_code ec;
    // A folder lacking its owner's write or search right would stop remove_all, so the rights are
    // added back first.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  std::string get(const std::string& rel) {
    std::ifstream in(root_ / rel);
    std::string s;
    // Reads one line without its newline; a missing file gives an empty string.
    std::getline(in, s);
    return s;
  }
  // Arguments as the utility's command line hands them over: backslashes kept.
  int run(const std::vector<std::string>& args) {
    std::string cmd = "'" XCOPY_PATH "'";
    // Single quotes keep the shell off backslashes, stars and double quotes; an argument must not
    // hold a single quote itself.
    for (const std::string& a : args) cmd += " '" + a + "'";
    // With /dev/null as input, a question from the program meets end of file instead of waiting.
    const int st = std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string win(const std::string& rel) {
    std::string p = (root_ / rel).string();
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
  fs::path root_;
};

}  // namespace

TEST_F(XcopyTest, BackupCommandCopiesTheWholeTree) {
  EXPECT_EQ(run({win("src") + "\\*.*", win("backup") + "\\ENU", "/s", "/e", "/i", "/r", "/y"}), 0);
  EXPECT_EQ(get("backup/ENU/a.wav"), "a");
  EXPECT_EQ(get("backup/ENU/B.WAV"), "b");
  EXPECT_EQ(get("backup/ENU/sub/c.wav"), "c");
  EXPECT_EQ(get("backup/ENU/sub/deep/d"), "d");
  EXPECT_TRUE(fs::is_directory(root_ / "backup" / "ENU" / "empty"));
}

// The backslash before the closing quote escapes it, so destination and switches arrive as one
// argument: ...\prompts" /s /e /i /r /y. The switches must still take effect.
TEST_F(XcopyTest, RestoreCommandWithItsEscapedQuote) {
  // XCOPY "<backup>\*.*" "<root>\prompts\" /s /e /i /r /y, split by the usual rules.
  EXPECT_EQ(run({win("src") + "\\*.*", win("prompts") + "\" /s /e /i /r /y"}), 0);
  EXPECT_EQ(get("prompts/sub/deep/d"), "d");
  EXPECT_TRUE(fs::is_directory(root_ / "prompts" / "empty"));
}

TEST_F(XcopyTest, ExitCodesAndSwitches) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  };
  put("blocker", "x");
  put("ro/a.wav", "old");
  fs::permissions(root_ / "ro" / "a.wav", fs::perms::owner_read);
  put("kept/a.wav", "old");
  const std::vector<Case> cases = {
      {"without /s only the top files", {win("src") + "\\*.*", win("top"), "/i", "/y"}, 0},
      {"nothing matches", {win("src") + "\\*.xyz", win("none"), "/s", "/i", "/y"}, 1},
      {"source folder missing", {win("nope") + "\\*.*", win("x"), "/s", "/e", "/i", "/r", "/y"}, 4},
      {"no parameters", {}, 4},
      {"unknown switch", {win("src") + "\\*.*", win("x"), "/q"}, 4},
      {"destination under a file", {win("src") + "\\*.*", win("blocker") + "\\ENU", "/s", "/i", "/y"}, 5},
      {"read-only target without /r", {win("src") + "\\a.wav", win("ro"), "/y"}, 5},
      {"read-only target with /r", {win("src") + "\\a.wav", win("ro"), "/r", "/y"}, 0},
      {"existing target, no /y, no answer", {win("src") + "\\a.wav", win("kept"), "/r"}, 0},
  };
  // Order matters: the read-only case without /r needs the old file that the case with /r then
  // replaces.
  for (const Case& c : cases) EXPECT_EQ(run(c.args), c.code) << c.what;
  EXPECT_EQ(get("top/a.wav"), "a");
  EXPECT_FALSE(fs::exists(root_ / "top" / "sub"));
  EXPECT_EQ(get("ro/a.wav"), "a");
  // Code 0 does not tell whether the file was overwritten; the old text shows that no answer
  // counts as no.
  EXPECT_EQ(get("kept/a.wav"), "old");
}
