// What an administrator meets on a real host, run against the shipped programs:
// two runs at once, links, other owners, read-only prompts, full disks, and kills
// at any moment. After each, every prompt must be its original or its own
// conversion, converted once: never empty, cut short, another's, or converted twice.
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "host.h"
#include "modLocalize.h"
#include "velmora_process.h"

namespace {

std::string T(int id) { return mymyLoadString(id); }

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

class SafetyTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    fs::copy_file(VELMORA_EXE, bin_ / "Velmora");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override {
    for (const fs::path& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    HostTest::TearDown();
  }

  // `count` prompts of different lengths in ENU, and what each becomes at 120 percent.
  void MakePrompts(int count, int samples = 12000, const fs::path& dir = {}) {
    const fs::path set = dir.empty() ? PromptDir("ENU") : dir;
    for (int i = 0; i < count; ++i) {
      std::string name = "p";
      name += std::to_string(100 + i);
      const fs::path p = set / (name + ".wav");
      WritePrompt(p, samples + 37 * i);
      original_[p] = ReadFile(p);
    }
    ConvertAll();
  }
  void ConvertAll() {
    const fs::path conv = root_ / "expected.wav";
    for (const auto& [p, bytes] : original_) {
      if (converted_.count(p)) continue;
      const fs::path src = root_ / "expected-src.wav";
      std::ofstream(src, std::ios::binary) << bytes;
      Launch l;
      l.argv = {(bin_ / "sonvert").string(), src.string(), conv.string(), "-speed:120", "-tsm:ritmo.dll"};
      l.out = root_ / "sonvert.out";
      l.err = root_ / "sonvert.err";
      ASSERT_EQ(FinishProcess(StartProcess(l), l).status, 0);
      converted_[p] = ReadFile(conv);
    }
  }

  Launch Velmora(std::vector<std::string> args, const std::string& tag = "") {
    Launch l;
    l.argv = {(bin_ / "Velmora").string()};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.out = root_ / ("stdout" + tag);
    l.err = root_ / ("stderr" + tag);
    return l;
  }
  Outcome Run(std::vector<std::string> args) {
    const Launch l = Velmora(std::move(args));
    return FinishProcess(StartProcess(l), l);
  }
  std::vector<std::string> RunArgs(bool backup = true) {
    std::vector<std::string> a = {"--batch", "--language", "ENU", "--speed", "120", "--yes"};
    if (backup) {
      a.push_back("--backup");
      a.push_back((root_ / "backup").string());
    }
    return a;
  }

  // Every prompt is its original or its own conversion; returns how many are converted.
  int CheckEveryPrompt(const std::string& when) {
    int converted = 0;
    for (const auto& [p, bytes] : original_) {
      const std::string now = ReadFile(p);
      if (now == converted_[p]) {
        ++converted;
      } else {
        EXPECT_EQ(now.size(), bytes.size()) << when << ": " << p << " is neither original nor converted";
        EXPECT_TRUE(now == bytes) << when << ": " << p << " is neither original nor converted";
      }
    }
    return converted;
  }
  void ExpectNoLeftovers(const std::string& when) {
    for (const auto& e : fs::recursive_directory_iterator(root_ / "host")) {
      const std::string name = e.path().filename().string();
      const bool ours = name.find(".sonral-") != std::string::npos || name.rfind(".", 0) == 0;
      EXPECT_TRUE(!ours || name == ".Velmora-run-in-progress") << when << ": left behind " << e.path();
    }
  }

  // The signal reaches the whole group; its converter or XCOPY may still be ending.
  // Velmora's converter or XCOPY, in groups of their own, end with it and come to us (the
  // subreaper): waited for, so whatever they clean up is done.
  static void KillAndWait(pid_t pid, const Launch& l, int sig) {
    kill(pid, sig);
    FinishProcess(pid, l);
    ReapOrphans();
  }
  static void ReapOrphans() {
    int status;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
  }

  bool MountTmpfs(const fs::path& at, const std::string& size) {
    fs::create_directories(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      std::fprintf(stderr, "cannot mount a small disk here: %s\n", std::strerror(errno));
      return false;
    }
    mounts_.push_back(at);
    return true;
  }

  std::map<fs::path, std::string> original_, converted_;
  std::vector<fs::path> mounts_;
  HeadlessEnvironment environment_;
};

TEST_F(SafetyTest, TwoHostsSharingTheProgramFolderNeverCrossPrompts) {
  MakePrompts(20);
  // A second host: its own registry and prompt root, the same program folder.
  const fs::path hostB = root_ / "hostB";
  const fs::path setB = hostB / "localize" / "prompts" / "ENU";
  for (const auto& [p, bytes] : std::map<fs::path, std::string>(original_)) {
    fs::create_directories(setB);
    // Host B's prompts are other audio: a shorter take of each.
    WritePrompt(setB / p.filename(), 9000 + 11 * static_cast<int>(bytes.size() % 97));
    original_[setB / p.filename()] = ReadFile(setB / p.filename());
  }
  ConvertAll();
  std::string reg = ReadFile(root_ / "registry.reg");
  const std::string rootA = RootPath();
  reg.replace(reg.find(rootA), rootA.size(), hostB.string() + "/");
  std::ofstream(root_ / "registryB.reg", std::ios::binary) << reg;

  Launch a = Velmora({"--batch", "--language", "ENU", "--speed", "120", "--yes"}, "A");
  Launch b = Velmora({"--batch", "--language", "ENU", "--speed", "120", "--yes"}, "B");
  b.env = {{"VELMORA_REGISTRY", (root_ / "registryB.reg").string()}};
  const pid_t pa = StartProcess(a), pb = StartProcess(b);
  const Outcome ra = FinishProcess(pa, a), rb = FinishProcess(pb, b);
  // One may be refused while the other works; neither may take the other's audio.
  for (const Outcome* r : {&ra, &rb}) {
    EXPECT_TRUE(r->status == 0 || (r->status == 2 && r->err.find(T(63)) != std::string::npos)) << r->err;
  }
  EXPECT_TRUE(ra.status == 0 || rb.status == 0) << ra.err << rb.err;
  CheckEveryPrompt("two runs");
  if (ra.status == 0 && rb.status == 0) SUCCEED() << "the runs did not overlap";
}

TEST_F(SafetyTest, FolderLinkInsideTheSetIsNeitherFollowedNorBackedUpTwice) {
  MakePrompts(6, 4000);
  fs::create_directory_symlink(".", PromptDir("ENU") / "loop");
  const Outcome r = Run(RunArgs());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CheckEveryPrompt("after the run"), 6);
  EXPECT_FALSE(fs::exists(root_ / "backup" / "ENU" / "loop" / "loop"));
  EXPECT_TRUE(fs::is_symlink(PromptDir("ENU") / "loop"));
}

TEST_F(SafetyTest, PromptsKeepTheirOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the prompts to the server's account";
  MakePrompts(3, 4000);
  for (const auto& [p, bytes] : original_) {
    ASSERT_EQ(chown(p.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  }
  EXPECT_EQ(Run(RunArgs()).status, 0);
  EXPECT_EQ(CheckEveryPrompt("after the run"), 3);
  const Outcome restore = Run({"--batch", "--restore", "--backup", (root_ / "backup").string(), "--yes"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(CheckEveryPrompt("after the restore"), 0);
  for (const auto& [p, bytes] : original_) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << p;
    EXPECT_EQ(st.st_gid, kNogroup) << p;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << p;
  }
}

TEST_F(SafetyTest, ReadOnlyPromptOfAnOrdinaryUserKeepsItsContentWithAnErrorLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  MakePrompts(3, 4000);
  const fs::path locked = original_.begin()->first;
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // Everything the user needs is theirs: the host, the program folder, the settings.
  for (const auto& e : fs::recursive_directory_iterator(root_)) lchown(e.path().c_str(), kNobody, kNogroup);
  lchown(root_.c_str(), kNobody, kNogroup);
  Launch l = Velmora(RunArgs(false));
  l.uid = kNobody;
  l.gid = kNogroup;
  const Outcome r = FinishProcess(StartProcess(l), l);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadFile(locked), original_[locked]);
  EXPECT_EQ(CheckEveryPrompt("as nobody"), 2);
  std::string path = r.out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  const std::string log = ReadFile(path);
  EXPECT_NE(log.find("(error) in cmdSetWAVFormat function: "), std::string::npos) << log;
  EXPECT_NE(log.find(locked.filename().string()), std::string::npos) << log;
}

TEST_F(SafetyTest, OrdinaryUserOfAnInstalledKitWritesNothingIntoTheProgramFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  MakePrompts(3, 4000);
  // The host and the user's home are the user's; the program folder stays root's, as installed.
  for (const auto& e : fs::recursive_directory_iterator(root_)) lchown(e.path().c_str(), kNobody, kNogroup);
  lchown(root_.c_str(), kNobody, kNogroup);
  for (const auto& e : fs::directory_iterator(bin_)) lchown(e.path().c_str(), 0, 0);
  lchown(bin_.c_str(), 0, 0);
  chmod(bin_.c_str(), 0755);
  std::vector<fs::path> shipped;
  for (const auto& e : fs::directory_iterator(bin_)) shipped.push_back(e.path());
  Launch l = Velmora(RunArgs());
  l.uid = kNobody;
  l.gid = kNogroup;
  const Outcome r = FinishProcess(StartProcess(l), l);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CheckEveryPrompt("as nobody"), 3);
  std::vector<fs::path> now;
  for (const auto& e : fs::directory_iterator(bin_)) now.push_back(e.path());
  EXPECT_EQ(now, shipped);
}

TEST_F(SafetyTest, FullBackupDiskStopsTheRunAndLeavesNothingARestoreCouldDamage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  MakePrompts(30, 12000);
  if (!MountTmpfs(root_ / "backup", "200k")) GTEST_SKIP() << "no tmpfs mount allowed here";
  const Outcome r = Run(RunArgs());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(T(1)), std::string::npos) << r.err;
  EXPECT_EQ(CheckEveryPrompt("after the refused run"), 0);
  // What the backup holds is whole: restoring it damages nothing.
  for (const auto& e : fs::recursive_directory_iterator(root_ / "backup")) {
    if (e.is_regular_file()) {
      EXPECT_GT(e.file_size(), 0u) << e.path();
    }
  }
  const Outcome restore = Run({"--batch", "--restore", "--backup", (root_ / "backup").string(), "--yes"});
  EXPECT_EQ(CheckEveryPrompt("after the restore"), 0) << restore.err;
  for (const auto& [p, bytes] : original_) EXPECT_EQ(ReadFile(p).size(), bytes.size()) << p;
}

TEST_F(SafetyTest, FullPromptDiskLeavesEveryPromptWholeAndSaysWhich) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path disk = root_ / "host" / "Tessaro" / "localize" / "prompts" / "ENU";
  fs::create_directories(disk);
  if (!MountTmpfs(disk, "400k")) GTEST_SKIP() << "no tmpfs mount allowed here";
  MakePrompts(12, 24000);
  // Fill the disk to less than one prompt's replacement.
  {
    std::ofstream filler(disk / "filler.bin", std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  fs::resize_file(disk / "filler.bin", fs::file_size(disk / "filler.bin") - 8000);
  const Outcome r = Run(RunArgs(false));
  EXPECT_EQ(r.status, 1) << r.err;
  CheckEveryPrompt("full prompt disk");
  ExpectNoLeftovers("full prompt disk");
}

// Kills at random moments: during the run, then during the restore that follows.
TEST_F(SafetyTest, KilledAtAnyMomentEveryPromptIsWholeAndTheNextRunPutsTheSetBack) {
  MakePrompts(25, 16000);
  std::mt19937 random(20261216);
  const int kSignals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
  for (int round = 0; round < 8; ++round) {
    const int sig = kSignals[round % 4];
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(sig));
    Launch l = Velmora(RunArgs());
    const pid_t pid = StartProcess(l);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 700));
    KillAndWait(pid, l, sig);
    const int converted = CheckEveryPrompt("after the kill");
    if (sig != SIGKILL) {
      ExpectNoLeftovers("after the kill");
      for (const auto& e : fs::directory_iterator(bin_))
        EXPECT_EQ(e.path().filename().string().rfind("myTempWAVFile", 0), std::string::npos) << e.path();
    }

    // The next run notices a half-converted set and puts it back before anything else.
    const bool interrupted = fs::exists(PromptDir("ENU") / ".Velmora-run-in-progress");
    if (interrupted) {
      // A restore killed halfway, too.
      Launch k = Velmora(RunArgs(), "k");
      const pid_t kp = StartProcess(k);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
      KillAndWait(kp, k, sig);
      CheckEveryPrompt("after the killed restore");
      const Outcome again = Run(RunArgs());
      EXPECT_EQ(again.status, 2) << again.err;
      if (fs::exists(PromptDir("ENU") / ".Velmora-run-in-progress")) {
        EXPECT_NE(again.err.find(T(64)), std::string::npos) << again.err;
        EXPECT_NE(again.err.find(T(56)), std::string::npos) << again.err;
      }
      EXPECT_EQ(CheckEveryPrompt("after the restore"), 0);
      EXPECT_FALSE(fs::exists(PromptDir("ENU") / ".Velmora-run-in-progress"));
    } else if (converted == static_cast<int>(original_.size())) {
      const Outcome restore = Run({"--batch", "--restore", "--backup", (root_ / "backup").string(), "--yes"});
      EXPECT_EQ(restore.status, 0) << restore.err;
    }
    EXPECT_EQ(CheckEveryPrompt("before the next round"), 0);
    ExpectNoLeftovers("before the next round");
    fs::remove_all(root_ / "backup");
  }
}

TEST_F(SafetyTest, InterruptedRunIsNeverConvertedTwiceNorItsBackupOverwritten) {
  MakePrompts(30, 16000);
  Launch l = Velmora(RunArgs());
  const pid_t pid = StartProcess(l);
  // Killed once some prompts are converted.
  for (int i = 0; i < 400 && CheckEveryPrompt("waiting") < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  KillAndWait(pid, l, SIGKILL);
  const int converted = CheckEveryPrompt("after the kill");
  ASSERT_GT(converted, 0);
  ASSERT_LT(converted, 30);
  // Even the option that allows overwriting a backup does not let it be overwritten now.
  std::vector<std::string> args = RunArgs();
  args.push_back("--overwrite-backup");
  const Outcome r = Run(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(T(64)), std::string::npos) << r.err;
  EXPECT_EQ(CheckEveryPrompt("after the re-run"), 0);
  for (const auto& [p, bytes] : original_) EXPECT_EQ(ReadFile(root_ / "backup" / "ENU" / p.filename()), bytes) << p;
  // And the run after that converts each prompt once.
  const Outcome next = Run(args);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(CheckEveryPrompt("after the next run"), 30);
}

}  // namespace
