// XCOPY as the backup and the restore start it: what it copies, how it replaces files, and its
// exit codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct Result {
  int code;
  std::string err;
};

class XcopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put("src/a.wav", "a");
    put("src/B.WAV", "b");
    put("src/sub/c.wav", "c");
    put("src/sub/deep/d", "d");
    fs::create_directories(root_ / "src" / "empty");
  }
  void TearDown() override {
    for (const fs::path& m : mounts_) umount2(m.c_str(), MNT_DETACH);
  }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  std::string get(const std::string& rel) {
    std::ifstream in(root_ / rel);
    std::string s;
    std::getline(in, s);
    return s;
  }
  // Arguments as the utility's command line hands them over: backslashes kept.
  Result run(const std::vector<std::string>& args) {
    // Bounded, so that a walk that loops fails the test instead of filling the disk.
    std::string cmd = "timeout 60 '" XCOPY_PATH "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    const fs::path err = root_ / "stderr.txt";
    const int st = std::system((cmd + " >/dev/null 2>'" + err.string() + "' </dev/null").c_str());
    Result r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, testsupport::ReadFile(err)};
    fs::remove(err);
    return r;
  }
  std::string win(const std::string& rel) {
    std::string p = (root_ / rel).string();
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
  // Names of every entry below `rel` that a replaced file must not leave behind.
  std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename().string().find(".tmp-") != std::string::npos) found.push_back(it->path().string());
    return found;
  }
  // A small tmpfs at `rel` (root only); false when none can be had.
  bool smallDisk(const std::string& rel, const char* size) {
    fs::create_directories(root_ / rel);
    if (geteuid() != 0 || mount("tmpfs", (root_ / rel).c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
      return false;
    mounts_.push_back(root_ / rel);
    return true;
  }
  testsupport::TempDir temp_;
  const fs::path root_ = temp_.path();
  std::vector<fs::path> mounts_;
};

struct stat Stat(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st;
}

}  // namespace

TEST_F(XcopyTest, BackupCommandCopiesTheWholeTree) {
  EXPECT_EQ(run({win("src") + "\\*.*", win("backup") + "\\ENU", "/s", "/e", "/i", "/r", "/y"}).code, 0);
  EXPECT_EQ(get("backup/ENU/a.wav"), "a");
  EXPECT_EQ(get("backup/ENU/B.WAV"), "b");
  EXPECT_EQ(get("backup/ENU/sub/c.wav"), "c");
  EXPECT_EQ(get("backup/ENU/sub/deep/d"), "d");
  EXPECT_TRUE(fs::is_directory(root_ / "backup" / "ENU" / "empty"));
  EXPECT_TRUE(leftovers(root_ / "backup").empty());
}

TEST_F(XcopyTest, RestoreCommandWithItsEscapedQuote) {
  // XCOPY "<backup>\*.*" "<root>\prompts\" /s /e /i /r /y, split by the usual rules.
  EXPECT_EQ(run({win("src") + "\\*.*", win("prompts") + "\" /s /e /i /r /y"}).code, 0);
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
  put("ro2/a.wav", "old");
  fs::permissions(root_ / "ro2" / "a.wav", fs::perms::owner_read);
  put("kept/a.wav", "old");
  put("stop/a.wav", "old");
  fs::permissions(root_ / "stop" / "a.wav", fs::perms::owner_read);
  put("goon/a.wav", "old");
  fs::permissions(root_ / "goon" / "a.wav", fs::perms::owner_read);
  const std::vector<Case> cases = {
      {"without /s only the top files", {win("src") + "\\*.*", win("top"), "/i", "/y"}, 0},
      {"nothing matches", {win("src") + "\\*.xyz", win("none"), "/s", "/i", "/y"}, 1},
      {"source folder missing", {win("nope") + "\\*.*", win("x"), "/s", "/e", "/i", "/r", "/y"}, 4},
      {"no parameters", {}, 4},
      {"unknown switch", {win("src") + "\\*.*", win("x"), "/q"}, 4},
      {"destination under a file", {win("src") + "\\*.*", win("blocker") + "\\ENU", "/s", "/i", "/y"}, 5},
      {"read-only target without /r", {win("src") + "\\a.wav", win("ro"), "/y"}, 5},
      {"read-only target with /r", {win("src") + "\\a.wav", win("ro2"), "/r", "/y"}, 0},
      {"existing target, no /y, no answer", {win("src") + "\\a.wav", win("kept"), "/r"}, 0},
      {"the first failure ends the copy", {win("src") + "\\*.*", win("stop"), "/s", "/y"}, 5},
      {"/c goes on after a failure", {win("src") + "\\*.*", win("goon"), "/s", "/y", "/c"}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.args).code, c.code) << c.what;
  EXPECT_EQ(get("top/a.wav"), "a");
  EXPECT_FALSE(fs::exists(root_ / "top" / "sub"));
  EXPECT_EQ(get("ro/a.wav"), "old");
  EXPECT_EQ(get("ro2/a.wav"), "a");
  // /r replaces the content; the file stays read-only.
  EXPECT_EQ(Stat(root_ / "ro2" / "a.wav").st_mode & 0777, 0400u);
  EXPECT_EQ(get("kept/a.wav"), "old");
  // B.WAV sorts before a.wav and is copied; the failure at a.wav ends the copy before sub/.
  EXPECT_EQ(get("stop/B.WAV"), "b");
  EXPECT_FALSE(fs::exists(root_ / "stop" / "sub"));
  EXPECT_EQ(get("goon/sub/c.wav"), "c");
}

// What the walk meets in the source: links, and names that look like Windows paths.
TEST_F(XcopyTest, TheWalkStaysInTheSourceAndTakesNamesAsTheyAre) {
  put("outside/secret.wav", "s");
  fs::create_directory_symlink(".", root_ / "src" / "loop");
  fs::create_directory_symlink(root_ / "outside", root_ / "src" / "away");
  fs::create_symlink("a.wav", root_ / "src" / "alias.wav");
  fs::create_symlink("nowhere.wav", root_ / "src" / "broken.wav");
  put("src/x\\y.wav", "backslash");
  put("src/x/y.wav", "real");

  const Result r = run({win("src") + "\\*.*", win("backup") + "\\ENU", "/s", "/e", "/i", "/r", "/y"});
  EXPECT_EQ(r.code, 0) << r.err;
  const fs::path b = root_ / "backup" / "ENU";
  EXPECT_FALSE(fs::exists(b / "loop"));
  EXPECT_FALSE(fs::exists(b / "away"));
  EXPECT_NE(r.err.find("Skipped link to a folder - " + (root_ / "src" / "loop").string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Skipped link to a folder - " + (root_ / "src" / "away").string()), std::string::npos);
  // A link to a file comes out as a file holding the content.
  EXPECT_FALSE(fs::is_symlink(b / "alias.wav"));
  EXPECT_EQ(get("backup/ENU/alias.wav"), "a");
  EXPECT_FALSE(fs::exists(b / "broken.wav"));
  EXPECT_EQ(get("backup/ENU/x\\y.wav"), "backslash");
  EXPECT_EQ(get("backup/ENU/x/y.wav"), "real");

  // Restored over a prompt that is a link: the file behind it gets the content, the link stays.
  put("prompts/ENU/real.wav", "old");
  fs::create_symlink("real.wav", root_ / "prompts" / "ENU" / "a.wav");
  EXPECT_EQ(run({win("backup") + "\\*.*", win("prompts") + "\" /s /e /i /r /y"}).code, 0);
  EXPECT_TRUE(fs::is_symlink(root_ / "prompts" / "ENU" / "a.wav"));
  EXPECT_EQ(get("prompts/ENU/real.wav"), "a");
}

// The server's account owns the prompts: the backup keeps that, and the restore gives it back.
TEST_F(XcopyTest, OwnerGroupAndModeAreKept) {
  const passwd* pw = getpwnam("nobody");
  if (geteuid() != 0 || !pw) GTEST_SKIP() << "needs root and the user nobody to give files away";
  const fs::path src = root_ / "src";
  for (const fs::path& p : {src / "a.wav", src / "sub", src / "sub" / "c.wav"})
    ASSERT_EQ(chown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
  chmod((src / "a.wav").c_str(), 0640);
  chmod((src / "sub").c_str(), 0750);

  ASSERT_EQ(run({win("src") + "\\*.*", win("backup") + "\\ENU", "/s", "/e", "/i", "/r", "/y"}).code, 0);
  for (const char* rel : {"a.wav", "sub", "sub/c.wav"}) {
    const struct stat st = Stat(root_ / "backup" / "ENU" / rel);
    EXPECT_EQ(st.st_uid, pw->pw_uid) << rel;
    EXPECT_EQ(st.st_gid, pw->pw_gid) << rel;
  }
  EXPECT_EQ(Stat(root_ / "backup" / "ENU" / "a.wav").st_mode & 07777, 0640u);
  EXPECT_EQ(Stat(root_ / "backup" / "ENU" / "sub").st_mode & 07777, 0750u);

  // Restore: a prompt gone is made again with the backup's owner; one still there keeps its own.
  put("prompts/ENU/B.WAV", "converted");
  chmod((root_ / "prompts" / "ENU" / "B.WAV").c_str(), 0600);
  ASSERT_EQ(chown((root_ / "prompts" / "ENU" / "B.WAV").c_str(), pw->pw_uid, pw->pw_gid), 0);
  ASSERT_EQ(run({win("backup") + "\\*.*", win("prompts") + "\" /s /e /i /r /y"}).code, 0);
  EXPECT_EQ(Stat(root_ / "prompts" / "ENU" / "a.wav").st_uid, pw->pw_uid);
  EXPECT_EQ(Stat(root_ / "prompts" / "ENU" / "a.wav").st_mode & 07777, 0640u);
  const struct stat b = Stat(root_ / "prompts" / "ENU" / "B.WAV");
  EXPECT_EQ(get("prompts/ENU/B.WAV"), "b");
  EXPECT_EQ(b.st_uid, pw->pw_uid);
  EXPECT_EQ(b.st_mode & 07777, 0600u);
}

// A full disk: the copy stops with a reason, every file there is whole or absent, and the
// old target of the file that did not fit is still there.
TEST_F(XcopyTest, AFullDiskLeavesNoPartialFile) {
  if (!smallDisk("small", "256k")) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const std::string big(200 * 1024, 'x');
  put("src/m1.wav", big);
  put("src/m2.wav", big);
  put("small/ENU/m2.wav", "old");
  const Result r = run({win("src") + "\\*.*", win("small") + "\\ENU", "/s", "/e", "/i", "/r", "/y"});
  EXPECT_EQ(r.code, 5);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(get("small/ENU/m2.wav"), "old");
  EXPECT_TRUE(leftovers(root_ / "small").empty());
  for (const auto& e : fs::recursive_directory_iterator(root_ / "small")) {
    if (e.is_regular_file() && e.path().filename() != "m2.wav") {
      EXPECT_EQ(e.file_size(), fs::file_size(root_ / "src" / fs::relative(e.path(), root_ / "small" / "ENU")))
          << e.path();
    }
  }
}

// A copy killed while a file is on its way: the old target stays whole and no partial file stays.
TEST_F(XcopyTest, AKilledCopyLeavesTheOldTarget) {
  // In memory where possible: the copy is long, and it is the disk of everybody.
  std::optional<testsupport::TempDir> shm;
  try {
    shm.emplace("/dev/shm");
  } catch (const std::runtime_error&) {
  }
  const fs::path dir = shm ? fs::path(shm->path()) : root_;
  const fs::path big = dir / "big.wav", dst = dir / "dst";
  { std::ofstream f(big); }
  fs::resize_file(big, 256u << 20);  // sparse: long to copy, nothing to store
  fs::create_directories(dst);
  std::ofstream(dst / "big.wav") << "old";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string s = big.string(), d = dst.string();
    const char* argv[] = {XCOPY_PATH, s.c_str(), d.c_str(), "/y", nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, XCOPY_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Killed once the temporary file is there.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      seen = !leftovers(dst).empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(seen) << "the copy ended before it could be caught";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    std::ifstream in(dst / "big.wav");
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "old");
    EXPECT_TRUE(leftovers(dst).empty());
  }
}
