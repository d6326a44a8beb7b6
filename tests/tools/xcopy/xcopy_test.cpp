// XCOPY as the backup and the restore start it: what it copies, how it replaces files, and its
// exit codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
  fs::create_symlink(root_ / "outside" / "secret.wav", root_ / "src" / "secret.wav");
  fs::create_symlink("../../outside/secret.wav", root_ / "src" / "sub" / "escape.wav");
  fs::create_symlink(root_ / "src" / "a.wav", root_ / "src" / "absolute.wav");
  fs::create_symlink("../a.wav", root_ / "src" / "sub" / "up.wav");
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
  // A link leading out of the source is skipped, even an absolute one back into it; one that
  // stays inside by "../" is copied.
  for (const char* rel : {"secret.wav", "sub/escape.wav", "absolute.wav"}) {
    EXPECT_FALSE(fs::exists(b / rel)) << rel;
    EXPECT_NE(r.err.find("Skipped link leading outside - " + (root_ / "src" / rel).string()), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(get("backup/ENU/sub/up.wav"), "a");
  EXPECT_EQ(get("backup/ENU/x\\y.wav"), "backslash");
  EXPECT_EQ(get("backup/ENU/x/y.wav"), "real");

  // Restored over a prompt that is a link: the file behind it gets the content, the link stays.
  put("prompts/ENU/real.wav", "old");
  fs::create_symlink("real.wav", root_ / "prompts" / "ENU" / "a.wav");
  EXPECT_EQ(run({win("backup") + "\\*.*", win("prompts") + "\" /s /e /i /r /y"}).code, 0);
  EXPECT_TRUE(fs::is_symlink(root_ / "prompts" / "ENU" / "a.wav"));
  EXPECT_EQ(get("prompts/ENU/real.wav"), "a");
}

// What the copy makes belongs to whoever writes it, the owner of the destination's deepest
// existing folder, with the source's mode and group; a file it replaces keeps its own.
TEST_F(XcopyTest, NewFilesBelongToTheWriterReplacedOnesKeepTheirOwner) {
  const passwd* pw = getpwnam("nobody");
  if (geteuid() != 0 || !pw) GTEST_SKIP() << "needs root and the user nobody to give files away";
  const uid_t nobody = pw->pw_uid;
  const gid_t nogroup = pw->pw_gid;
  chmod(root_.c_str(), 0755);  // nobody walks through it
  const fs::path src = root_ / "src";
  for (const fs::path& p : {src / "a.wav", src / "sub", src / "sub" / "c.wav"})
    ASSERT_EQ(chown(p.c_str(), nobody, nogroup), 0);
  chmod((src / "a.wav").c_str(), 0640);
  chmod((src / "sub").c_str(), 0750);
  fs::create_directories(root_ / "theirs");
  ASSERT_EQ(chown((root_ / "theirs").c_str(), nobody, nogroup), 0);

  struct Case {
    const char* what;
    const char* dest;
    uid_t owner;  // of what is made
  };
  for (const Case& c : {Case{"into root's folder: root's", "backup", 0u},
                        Case{"into nobody's folder: nobody's", "theirs/backup", nobody}}) {
    SCOPED_TRACE(c.what);
    const Result r = run({win("src") + "\\*.*", win(c.dest) + "\\ENU", "/s", "/e", "/i", "/r", "/y"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Stat(root_ / c.dest / "ENU").st_uid, c.owner);
    for (const char* rel : {"a.wav", "sub", "sub/c.wav"}) {
      const struct stat st = Stat(root_ / c.dest / "ENU" / rel);
      EXPECT_EQ(st.st_uid, c.owner) << rel;
      EXPECT_EQ(st.st_gid, nogroup) << rel;  // root may give it; nobody has it as its own
    }
    EXPECT_EQ(Stat(root_ / c.dest / "ENU" / "a.wav").st_mode & 07777, 0640u);
    EXPECT_EQ(Stat(root_ / c.dest / "ENU" / "sub").st_mode & 07777, 0750u);
  }

  // Restore: a prompt gone is made again by the writer; one still there keeps its own owner and mode.
  put("prompts/ENU/B.WAV", "converted");
  chmod((root_ / "prompts" / "ENU" / "B.WAV").c_str(), 0600);
  ASSERT_EQ(chown((root_ / "prompts" / "ENU" / "B.WAV").c_str(), nobody, nogroup), 0);
  ASSERT_EQ(run({win("backup") + "\\*.*", win("prompts") + "\" /s /e /i /r /y"}).code, 0);
  EXPECT_EQ(Stat(root_ / "prompts" / "ENU" / "a.wav").st_uid, 0u);
  EXPECT_EQ(Stat(root_ / "prompts" / "ENU" / "a.wav").st_mode & 07777, 0640u);
  const struct stat b = Stat(root_ / "prompts" / "ENU" / "B.WAV");
  EXPECT_EQ(get("prompts/ENU/B.WAV"), "b");
  EXPECT_EQ(b.st_uid, nobody);
  EXPECT_EQ(b.st_mode & 07777, 0600u);
}

// A replaced prompt keeps what the server's account set on it beyond the mode: its ACL (with
// the mask the mode's group bits are) and its other extended attributes.
TEST_F(XcopyTest, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  put("prompts/a.wav", "old");
  const fs::path target = root_ / "prompts" / "a.wav";
  std::string quoted = "'";
  quoted += target.string();
  quoted += "'";
  ASSERT_EQ(std::system(("setfacl -m u:nobody:rw " + quoted + " && chmod 0640 " + quoted).c_str()), 0)
      << "setfacl (package acl) is needed";
  ASSERT_EQ(setxattr(target.c_str(), "user.velmora.origin", "server", 6, 0), 0) << std::strerror(errno);
  const fs::path before = root_ / "acl-before.txt", after = root_ / "acl-after.txt";
  ASSERT_EQ(std::system(("getfacl -cp " + quoted + " > '" + before.string() + "'").c_str()), 0);
  const ino_t oldIno = Stat(target).st_ino;

  ASSERT_EQ(run({win("src") + "\\*.*", win("prompts") + "\" /s /e /i /r /y"}).code, 0);
  EXPECT_EQ(get("prompts/a.wav"), "a");
  EXPECT_NE(Stat(target).st_ino, oldIno);
  ASSERT_EQ(std::system(("getfacl -cp " + quoted + " > '" + after.string() + "'").c_str()), 0);
  EXPECT_EQ(testsupport::ReadFile(after.string()), testsupport::ReadFile(before.string()));
  EXPECT_EQ(Stat(target).st_mode & 07777, 0640u);  // the group did not gain the named user's write
  char value[64] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.velmora.origin", value, sizeof value), 6) << std::strerror(errno);
  EXPECT_STREQ(value, "server");
}

// As root in a folder of the server's account: a link that account put there under a prompt's
// name, leading to a file only root may write, must not get the copy.
TEST_F(XcopyTest, ALinkPlantedInAnotherAccountsFolderDoesNotReachRootsFile) {
  const passwd* pw = getpwnam("nobody");
  if (geteuid() != 0 || !pw) GTEST_SKIP() << "needs root and the user nobody to own the destination";
  chmod(root_.c_str(), 0755);
  put("rootonly/secret", "root's own");
  chmod((root_ / "rootonly").c_str(), 0755);
  chmod((root_ / "rootonly" / "secret").c_str(), 0600);
  fs::create_directories(root_ / "prompts" / "ENU");
  for (const char* rel : {"prompts", "prompts/ENU"}) ASSERT_EQ(chown((root_ / rel).c_str(), pw->pw_uid, pw->pw_gid), 0);
  fs::create_symlink(root_ / "rootonly" / "secret", root_ / "prompts" / "ENU" / "a.wav");
  ASSERT_EQ(lchown((root_ / "prompts" / "ENU" / "a.wav").c_str(), pw->pw_uid, pw->pw_gid), 0);

  const Result r = run({win("src") + "\\*.*", win("prompts") + "\\ENU", "/s", "/e", "/i", "/r", "/y", "/c"});
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(get("rootonly/secret"), "root's own");
  EXPECT_EQ(Stat(root_ / "rootonly" / "secret").st_uid, 0u);
  EXPECT_TRUE(leftovers(root_ / "rootonly").empty());
  // The rest is copied, as the server's account.
  EXPECT_EQ(get("prompts/ENU/B.WAV"), "b");
  EXPECT_EQ(Stat(root_ / "prompts" / "ENU" / "B.WAV").st_uid, pw->pw_uid);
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
