// What the converter does to an existing destination: replaced in one step with its owner,
// group and mode, through a link, or left alone with the reason; and no file left by a kill.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "sonvert_run.h"
#include "users.h"

namespace {

struct stat Stat(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st;
}

std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

class Destination : public SonvertDir {
 protected:
  void SetUp() override {
    SonvertDir::SetUp();
    WriteMulawPrompt(dir / "prompt.wav", 1.0);
    SetStoredLevel(1);
  }
  std::vector<std::string> Env() const {
    return {"BASEKIT_TRACE_INI=" + TraceIni().string(), "XDG_CONFIG_HOME=" + dir.string()};
  }
  // The converter run as user `as` (when set), from the test's folder.
  RunResult Run(const std::vector<std::string>& args, std::optional<UserIds> as) const {
    std::vector<std::string> all = {SONVERT_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, dir, Env(), false, as);
  }
};

TEST_F(Destination, ReplacedKeepingOwnerGroupAndModeOrLeftWithTheReason) {
  const auto nobody = geteuid() == 0 ? Nobody() : std::nullopt;
  struct Case {
    const char* what;
    bool needsNobody;
    std::function<void()> setup;  // makes out.wav (or not)
    std::optional<UserIds> as;    // the user that runs the converter
    std::string message;          // empty: the conversion succeeds
    std::function<void()> check = nullptr;
  };
  auto oldDestination = [&](mode_t mode, std::optional<UserIds> owner) {
    std::ofstream(dir / "out.wav") << "keep me";
    chmod((dir / "out.wav").c_str(), mode);
    if (owner) {
      ASSERT_EQ(chown((dir / "out.wav").c_str(), owner->uid, owner->gid), 0);
    }
  };
  const std::vector<Case> cases = {
      {"an existing destination keeps its mode", false, [&] { oldDestination(0604, std::nullopt); }, std::nullopt, "",
       [&] { EXPECT_EQ(Stat(dir / "out.wav").st_mode & 07777, 0604u); }},
      {"root keeps the server account's owner, group and mode", true, [&] { oldDestination(0640, nobody); },
       std::nullopt, "",
       [&] {
         const struct stat st = Stat(dir / "out.wav");
         EXPECT_EQ(st.st_uid, nobody->uid);
         EXPECT_EQ(st.st_gid, nobody->gid);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
       }},
      {"a link: its file gets the audio, the link stays", false,
       [&] {
         std::ofstream(dir / "real.wav") << "keep me";
         fs::create_symlink("real.wav", dir / "out.wav");
       },
       std::nullopt, "",
       [&] {
         EXPECT_TRUE(fs::is_symlink(dir / "out.wav"));
         EXPECT_TRUE(ReadWav(dir / "real.wav").ok);
       }},
      {"a read-only destination of the user's own", true, [&] { oldDestination(0444, nobody); }, nobody,
       "sonvert: cannot replace out.wav: Permission denied\n"},
      {"a destination whose owner the user cannot give", true, [&] { oldDestination(0666, std::nullopt); }, nobody,
       "sonvert: cannot keep the owner and group of out.wav: Operation not permitted\n"},
  };
  chmod(dir.c_str(), 0777);  // the cases run as nobody write here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsNobody && !nobody) {
      GTEST_LOG_(INFO) << "skipped, needs root and the user nobody: " << c.what;
      continue;
    }
    fs::remove(dir / "out.wav");
    fs::remove(dir / "real.wav");
    c.setup();
    const struct stat before = Stat(dir / "out.wav");
    const RunResult r = Run({"prompt.wav", "out.wav", "-speed:120"}, c.as);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      if (!fs::is_symlink(dir / "out.wav")) {
        EXPECT_TRUE(ReadWav(dir / "out.wav").ok);
      }
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_EQ(ReadFile(dir / "out.wav"), "keep me");
      EXPECT_EQ(Stat(dir / "out.wav").st_ino, before.st_ino);
    }
    EXPECT_TRUE(Leftovers(dir).empty());
    if (c.check) c.check();
  }
}

// A destination that is no regular file (a FIFO, a device through a link, a folder) is
// named for what it is, and stays as it was; a FIFO never blocks the run.
TEST_F(Destination, NotARegularFileIsRefusedForWhatItIs) {
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null.wav");
  fs::create_directory(dir / "folder.wav");
  struct Case {
    const char* name;
    const char* shown;  // the file the message names
    mode_t type;
  } cases[] = {
      {"pipe.wav", "pipe.wav", S_IFIFO},
      {"null.wav", "/dev/null", S_IFCHR},
      {"folder.wav", "folder.wav", S_IFDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"timeout", "20", SONVERT_PATH, "prompt.wav", c.name, "-ulaw"};
    const RunResult r = RunProgram(args, dir, Env());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("sonvert: cannot replace ") + c.shown + ": it is not a regular file\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Is a directory"), std::string::npos) << r.out;
    EXPECT_EQ(Stat(dir / c.name).st_mode & S_IFMT, c.type);
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

// Root converting in a shared sticky folder (as /tmp is) where another user has put a link
// at the destination's name: the link is not followed, whatever the machine's
// protected_symlinks says, and nothing is written.
TEST_F(Destination, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
  const auto nobody = Nobody();
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody to plant another user's link";
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::ofstream(shared / "victim") << "root's own";
  chmod((shared / "victim").c_str(), 0600);
  fs::create_symlink("victim", shared / "out.wav");
  ASSERT_EQ(lchown((shared / "out.wav").c_str(), nobody->uid, nobody->gid), 0);

  const RunResult r = Run({"prompt.wav", "shared/out.wav", "-speed:120"}, std::nullopt);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("sonvert: cannot follow the link shared/out.wav: it lies in a sticky folder"), std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(shared / "victim"), "root's own");
  EXPECT_TRUE(fs::is_symlink(shared / "out.wav"));
  EXPECT_TRUE(Leftovers(shared).empty());

  // The folder owner's own link is followed, as the kernel would.
  ASSERT_EQ(lchown((shared / "out.wav").c_str(), 0, 0), 0);
  const RunResult own = Run({"prompt.wav", "shared/out.wav", "-speed:120"}, std::nullopt);
  EXPECT_EQ(own.status, 0) << own.out;
  EXPECT_TRUE(ReadWav(shared / "victim").ok);
}

// A long conversion killed midway: the old destination stays whole and nothing is left beside it.
TEST_F(Destination, AKillLeavesTheOldDestinationAndNoTemporaryFile) {
  std::vector<uint8_t> audio(8000 * 120);  // two minutes of mu-law noise
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  WriteFile(dir / "long.wav", Wav(FormatChunk(7, 1, 8000, 1, 8), audio));
  std::ofstream(dir / "out.wav") << "keep me";
  const std::string ini = "BASEKIT_TRACE_INI=" + TraceIni().string();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      if (chdir(dir.c_str()) != 0) _exit(127);
      putenv(const_cast<char*>(ini.c_str()));
      execl(SONVERT_PATH, SONVERT_PATH, "long.wav", "out.wav", "-speed:60", static_cast<char*>(nullptr));
      _exit(127);
    }
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      seen = !Leftovers(dir).empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(seen) << "the conversion ended before it could be caught";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(ReadFile(dir / "out.wav"), "keep me");
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

}  // namespace
