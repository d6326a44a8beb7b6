// What an administrator meets on a real host, run against the shipped programs:
// two runs at once, links, other owners, read-only prompts, full disks, and kills
// at any moment. After each, every prompt must be its original or its own
// conversion, converted once: never empty, cut short, another's, or converted twice.
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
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

  // The voice server's account owns the prompt root and everything in it, as on a real host.
  void GiveHostToTheServerAccount() {
    const fs::path host = root_ / "host";
    chmod(root_.c_str(), 0755);  // the account reaches its own prompts
    lchown(host.c_str(), kNobody, kNogroup);
    for (const auto& e : fs::recursive_directory_iterator(host)) lchown(e.path().c_str(), kNobody, kNogroup);
  }
  // A root-only file outside the host: nothing the server's account plants may reach it.
  fs::path Secret() {
    const fs::path dir = root_ / "rootonly";
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
    const fs::path secret = dir / "key.wav";
    if (!fs::exists(secret)) {
      std::ofstream(secret, std::ios::binary) << "root only";
      chmod(secret.c_str(), 0600);
    }
    return secret;
  }
  void ExpectSecretUntouched() {
    struct stat st;
    ASSERT_EQ(stat(Secret().c_str(), &st), 0);
    EXPECT_EQ(ReadFile(Secret()), "root only");
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Runs a command as the server's account, as that account would act on its own folders.
  static void AsServerAccount(const std::function<void()>& act) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(126);
      act();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Outcome Restore(const fs::path& backup) {
    return Run({"--batch", "--restore", "--backup", backup.string(), "--yes"});
  }
  // Replaces wavspeed.bat by a script of the test's, which then runs the shipped converter.
  void WrapConverter(const std::string& before, const std::string& after = "") {
    const fs::path real = root_ / "real-wavspeed.bat";
    if (!fs::exists(real)) fs::copy_file(bin_ / "wavspeed.bat", real);
    fs::remove(bin_ / "wavspeed.bat");
    std::ofstream(bin_ / "wavspeed.bat") << "#!/bin/sh\n"
                                         << before << "\n\"" << (bin_ / "sonvert").string()
                                         << "\" \"$1\" \"$2\" \"$3\" \"$4\"\n"
                                         << after << "\n";
    chmod((bin_ / "wavspeed.bat").c_str(), 0755);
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

// Owner, group, mode, a POSIX ACL that lets the server read its prompt, and an extended
// attribute all come through a run and a restore as they were.
TEST_F(SafetyTest, PromptsKeepTheirOwnerGroupModeAclAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the prompts to the server's account";
  MakePrompts(3, 4000);
  auto acl = [](const fs::path& p) {
    const std::string out = p.string() + ".acl";
    std::system(("getfacl -cp '" + p.string() + "' > '" + out + "' 2>/dev/null").c_str());
    const std::string text = ReadFile(out);
    fs::remove(out);
    return text;
  };
  auto attribute = [](const fs::path& p) {
    char buf[64] = {};
    const ssize_t n = getxattr(p.c_str(), "user.vantrel.voice", buf, sizeof buf);
    return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
  };
  std::map<fs::path, std::string> acls;
  for (const auto& [p, bytes] : original_) {
    ASSERT_EQ(chown(p.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    ASSERT_EQ(std::system(("setfacl -m u:daemon:rw '" + p.string() + "'").c_str()), 0);
    ASSERT_EQ(setxattr(p.c_str(), "user.vantrel.voice", "anna", 4, 0), 0) << std::strerror(errno);
    acls[p] = acl(p);
    ASSERT_NE(acls[p].find("user:daemon:rw-"), std::string::npos) << acls[p];
  }
  GiveHostToTheServerAccount();
  auto expectKept = [&](const std::string& when) {
    for (const auto& [p, bytes] : original_) {
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody) << when << p;
      EXPECT_EQ(st.st_gid, kNogroup) << when << p;
      EXPECT_EQ(st.st_mode & 07777, 0660u) << when << p;  // the group bits show the ACL's mask
      EXPECT_EQ(acl(p), acls[p]) << when << p;
      EXPECT_EQ(attribute(p), "anna") << when << p;
    }
  };
  EXPECT_EQ(Run(RunArgs()).status, 0);
  EXPECT_EQ(CheckEveryPrompt("after the run"), 3);
  expectKept("after the run");
  const Outcome restore = Run({"--batch", "--restore", "--backup", (root_ / "backup").string(), "--yes"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(CheckEveryPrompt("after the restore"), 0);
  expectKept("after the restore");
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
    // What a SIGKILL of an earlier round left is cleared by the next run that gets that far.
    std::set<fs::path> before;
    for (const auto& e : fs::directory_iterator(bin_)) before.insert(e.path());
    Launch l = Velmora(RunArgs());
    const pid_t pid = StartProcess(l);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 700));
    KillAndWait(pid, l, sig);
    const int converted = CheckEveryPrompt("after the kill");
    if (sig != SIGKILL) {
      ExpectNoLeftovers("after the kill");
      for (const auto& e : fs::directory_iterator(bin_))
        EXPECT_TRUE(before.count(e.path()) || e.path().filename().string().rfind("myTempWAVFile", 0) != 0) << e.path();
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
    // A SIGKILL may leave a half-made marker that no run since has cleared.
    if (sig != SIGKILL || interrupted) ExpectNoLeftovers("before the next round");
    fs::remove_all(root_ / "backup");
  }
  // Whatever the kills left, the next whole run clears, and converts each prompt once.
  const Outcome last = Run(RunArgs());
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(CheckEveryPrompt("after a last run"), static_cast<int>(original_.size()));
  ExpectNoLeftovers("after a last run");
  for (const auto& e : fs::directory_iterator(bin_))
    EXPECT_NE(e.path().filename().string().rfind("myTempWAVFile", 0), 0u) << e.path();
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

// ---- The server's account owns the set; root runs the kit -----------------------------------

TEST_F(SafetyTest, LinksTheSetsOwnerPlantsNeverTurnRootsWritesAgainstTheMachine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the set to another account";
  MakePrompts(4, 4000);
  const fs::path secret = Secret();
  // One only its owner may read: the backup still records it, and root's copy stays root's.
  chmod(original_.rbegin()->first.c_str(), 0600);
  GiveHostToTheServerAccount();
  const Outcome first = Run(RunArgs());
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(CheckEveryPrompt("after the run"), 4);

  // A prompt replaced by a link to a root-only file, then a restore.
  const fs::path planted = original_.begin()->first;
  AsServerAccount([&] {
    fs::remove(planted);
    fs::create_symlink(secret, planted);
  });
  const Outcome restore = Restore(root_ / "backup");
  EXPECT_EQ(restore.status, 1) << restore.err;
  // The copy that met the link failed: the prompts not put back are named.
  EXPECT_NE(restore.err.find(T(12)), std::string::npos) << restore.err;
  EXPECT_NE(restore.err.find(planted.string()), std::string::npos) << restore.err;
  EXPECT_EQ(restore.err.find(T(56)), std::string::npos) << restore.err;
  ExpectSecretUntouched();
  EXPECT_TRUE(fs::is_symlink(planted));

  // A prompt swapped for a link while the converter works on it.
  fs::remove(planted);
  std::ofstream(planted, std::ios::binary) << original_[planted];
  lchown(planted.c_str(), kNobody, kNogroup);
  fs::remove(PromptDir("ENU") / ".Velmora-run-in-progress");
  fs::remove_all(root_ / "backup");
  ASSERT_EQ(Restore(root_ / "backup").status, 2);  // nothing to restore from any more
  for (const auto& [p, bytes] : original_) {
    fs::remove(p);
    std::ofstream(p, std::ios::binary) << bytes;
    lchown(p.c_str(), kNobody, kNogroup);
  }
  WrapConverter("", "ln -sfn '" + secret.string() + "' \"$1\"");
  const Outcome swapped = Run(RunArgs());
  EXPECT_EQ(swapped.status, 1) << swapped.err;
  ExpectSecretUntouched();
  for (const auto& [p, bytes] : original_) EXPECT_TRUE(fs::is_symlink(p)) << p;
}

TEST_F(SafetyTest, MarkerPlantedByTheSetsOwnerIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the set to another account";
  MakePrompts(3, 4000);
  Secret();
  // A root-only folder that looks like a backup of the set.
  const fs::path fake = root_ / "rootonly" / "ENU";
  fs::create_directories(fake);
  std::ofstream(fake / "shadow.wav") << "";
  chmod((fake / "shadow.wav").c_str(), 0600);
  GiveHostToTheServerAccount();
  const fs::path marker = PromptDir("ENU") / ".Velmora-run-in-progress";
  const std::string plants[] = {
      "backup\t" + fake.string() + "\nspeed\t120\n",
      // Naming a real backup of this very set, with a record that is not the one there.
      "backup\t" + (root_ / "backup" / "ENU").string() + "\nmanifest\t" +
          (root_ / "backup" / "ENU.Velmora-manifest").string() + "\t" + std::string(64, '0') + "\n",
  };
  ASSERT_EQ(Run(RunArgs()).status, 0);
  ASSERT_EQ(Restore(root_ / "backup").status, 0);
  for (const std::string& plant : plants) {
    SCOPED_TRACE(plant);
    AsServerAccount([&] { std::ofstream(marker) << plant; });
    const Outcome r = Run(RunArgs());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(T(73)), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(PromptDir("ENU") / "shadow.wav"));
    EXPECT_EQ(CheckEveryPrompt("after the planted marker"), 0);
    fs::remove(marker);
  }
}

TEST_F(SafetyTest, BackupFolderOthersCouldChangeOrThatIsThePromptsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for other users' folders and a bind mount";
  MakePrompts(3, 4000);
  constexpr uid_t kThirdUser = 4242;  // an ordinary user with no name on this system
  const fs::path share = root_ / "share";
  fs::create_directories(share / "theirs");
  chmod(share.c_str(), 01777);
  chown((share / "theirs").c_str(), kThirdUser, kThirdUser);
  const fs::path open = root_ / "open";
  fs::create_directories(open);
  chmod(open.c_str(), 0777);
  fs::create_directory_symlink(root_ / "host" / "Tessaro" / "localize" / "prompts", root_ / "viaLink");
  const bool mounted = MountTmpfs(root_ / "bind", "1m") && (umount2((root_ / "bind").c_str(), MNT_DETACH), true) &&
                       mount((root_ / "host").c_str(), (root_ / "bind").c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (mounted) mounts_.push_back(root_ / "bind");
  struct Case {
    fs::path folder;
    int text;
  };
  std::vector<Case> cases = {
      {share / "theirs", 71},              // made beforehand by an ordinary user
      {open / "new", 71},                  // anyone could rename it away and put theirs
      {root_ / "viaLink" / "backup", 67},  // the prompts, by a link
  };
  if (mounted) cases.push_back({root_ / "bind" / "Tessaro" / "localize" / "prompts" / "x", 67});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const Outcome r = Run({"--batch", "--language", "ENU", "--speed", "120", "--yes", "--backup", c.folder.string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(T(c.text)), std::string::npos) << r.err;
    EXPECT_EQ(CheckEveryPrompt("after the refused run"), 0);
  }
  EXPECT_TRUE(fs::is_empty(share / "theirs"));
  EXPECT_FALSE(fs::exists(open / "new"));
  EXPECT_FALSE(fs::exists(root_ / "host" / "Tessaro" / "localize" / "prompts" / "backup"));
}

TEST_F(SafetyTest, LinksInAWritableProgramFolderAreNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's links";
  MakePrompts(2, 4000);
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "somebody's file";
  const fs::path theirs = root_ / "theirs";
  fs::create_directories(theirs);
  const std::string oldLog = "Velmora_Log_991231_23_59_59.TXT";
  for (const std::string name : {"notes.txt", oldLog.c_str()}) {
    std::ofstream(theirs / name) << "keep";
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    utimensat(AT_FDCWD, (theirs / name).c_str(), old, 0);
  }
  fs::remove(bin_ / "Velmora.lock");
  fs::create_symlink(victim, bin_ / "Velmora.lock");
  fs::remove_all(bin_ / "logs");
  fs::create_directory_symlink(theirs, bin_ / "logs");
  lchown((bin_ / "Velmora.lock").c_str(), kNobody, kNogroup);
  lchown((bin_ / "logs").c_str(), kNobody, kNogroup);
  const Outcome r = Run(RunArgs(false));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(victim), "somebody's file");
  EXPECT_EQ(ReadFile(theirs / "notes.txt"), "keep");
  EXPECT_EQ(ReadFile(theirs / oldLog), "keep");
  EXPECT_TRUE(fs::is_symlink(bin_ / "Velmora.lock"));
}

TEST_F(SafetyTest, RootAndTheServerAccountTakeOneLockOnThePrompts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as the server's account";
  MakePrompts(40, 4000);
  // The host is the server account's; the program folder is root's, as installed.
  for (const auto& e : fs::recursive_directory_iterator(root_)) lchown(e.path().c_str(), kNobody, kNogroup);
  lchown(root_.c_str(), kNobody, kNogroup);
  for (const auto& e : fs::directory_iterator(bin_)) lchown(e.path().c_str(), 0, 0);
  lchown(bin_.c_str(), 0, 0);
  chmod(bin_.c_str(), 0755);
  // Both wait at their first prompt until both have started: the runs overlap for sure.
  const fs::path gate = root_ / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0666), 0);
  WrapConverter("[ -e '" + (root_ / "opened").string() + "' ] || read x < '" + gate.string() + "'");
  Launch a = Velmora(RunArgs(false), "root");
  Launch b = Velmora(RunArgs(false), "server");
  b.uid = kNobody;
  b.gid = kNogroup;
  const pid_t pa = StartProcess(a), pb = StartProcess(b);
  // Whichever run got the prompts waits at the gate; the other was refused or waits too.
  const Outcome* first = nullptr;
  Outcome ra, rb;
  {
    std::ofstream open(gate);  // blocks until a converter waits at the gate
    std::ofstream(root_ / "opened") << "1";
    open << "go\n";
  }
  ra = FinishProcess(pa, a);
  rb = FinishProcess(pb, b);
  first = ra.status == 0 ? &rb : &ra;
  EXPECT_TRUE(ra.status == 0 || rb.status == 0) << ra.err << rb.err;
  EXPECT_EQ(first->status, 2) << first->err;
  EXPECT_NE(first->err.find(T(68)), std::string::npos) << first->err;
  EXPECT_EQ(CheckEveryPrompt("two accounts"), 40);
}

TEST_F(SafetyTest, FailedRestoreLeavesItsMarkAndTheNextRunFinishesItFirst) {
  MakePrompts(4, 4000);
  ASSERT_EQ(Run(RunArgs()).status, 0);
  // A prompt the restore cannot put back: a folder took its name.
  const fs::path blocked = original_.begin()->first;
  fs::remove(blocked);
  fs::create_directory(blocked);
  const Outcome restore = Restore(root_ / "backup");
  EXPECT_EQ(restore.status, 1) << restore.err;
  EXPECT_NE(restore.err.find(blocked.string()), std::string::npos) << restore.err;
  EXPECT_TRUE(fs::exists(PromptDir("ENU") / ".Velmora-run-in-progress"));

  // The next run converts nothing: it offers to finish the restore.
  Outcome again = Run(RunArgs());
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find(T(69)), std::string::npos) << again.err;
  fs::remove(blocked);
  again = Run(RunArgs());
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find(T(56)), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(PromptDir("ENU") / ".Velmora-run-in-progress"));
  EXPECT_EQ(CheckEveryPrompt("after the finished restore"), 0);
  std::vector<std::string> args = RunArgs();
  args.push_back("--overwrite-backup");
  EXPECT_EQ(Run(args).status, 0);
  EXPECT_EQ(CheckEveryPrompt("after the next run"), 4);
}

TEST_F(SafetyTest, AKilledRunsConverterEndsWithItAndARestoreWaitsForTheLiveRun) {
  MakePrompts(3, 4000);
  const fs::path gate = root_ / "gate", started = root_ / "started";
  ASSERT_EQ(mkfifo(gate.c_str(), 0666), 0);
  ASSERT_EQ(mkfifo(started.c_str(), 0666), 0);
  WrapConverter("echo up > '" + started.string() + "'; read x < '" + gate.string() + "'");
  Launch l = Velmora(RunArgs());
  const pid_t pid = StartProcess(l);
  std::ifstream(started).get();  // the first converter is at work

  // A restore from another program folder while the run lives: refused, nothing touched.
  const fs::path bin2 = root_ / "bin2";
  fs::create_directories(bin2);
  for (const char* tool : {"Velmora", "XCOPY", "sonvert", "wavspeed.bat"}) fs::copy(bin_ / tool, bin2 / tool);
  Launch other = Velmora({"--batch", "--restore", "--backup", (root_ / "backup").string(), "--yes"}, "2");
  other.argv[0] = (bin2 / "Velmora").string();
  const Outcome refused = FinishProcess(StartProcess(other), other);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find(T(68)), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::exists(PromptDir("ENU") / ".Velmora-run-in-progress"));

  // Velmora dies: its converter, still waiting, ends with it and writes nothing afterwards.
  KillAndWait(pid, l, SIGKILL);
  EXPECT_EQ(CheckEveryPrompt("after the kill"), 0);
  const Outcome next = Run(RunArgs());
  EXPECT_EQ(next.status, 2) << next.err;
  EXPECT_NE(next.err.find(T(56)), std::string::npos) << next.err;
  EXPECT_EQ(CheckEveryPrompt("after the recovery"), 0);
}

TEST_F(SafetyTest, PromptLinkedIntoAnotherSetIsLeftToThatSet) {
  HostSettings s;
  s.languages = "ENU,FRA";
  WriteRegistry(s);
  MakePrompts(2, 4000);
  const fs::path fra = PromptDir("FRA");
  MakePrompts(2, 5000, fra);
  const fs::path frenchPrompt = fra / "p100.wav";
  fs::create_symlink("../FRA/p100.wav", PromptDir("ENU") / "linked.wav");
  Outcome r = Run(RunArgs());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadFile(frenchPrompt), original_[frenchPrompt]);
  r = Run({"--batch", "--language", "FRA", "--speed", "120", "--yes", "--backup", (root_ / "backupFRA").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(frenchPrompt), converted_[frenchPrompt]);
  const Outcome restore = Restore(root_ / "backupFRA");
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(ReadFile(frenchPrompt), original_[frenchPrompt]);
}

TEST_F(SafetyTest, TwoHostsSharingABackupNeverTakeEachOthersOriginals) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the second host a name of its own";
  MakePrompts(20, 16000);
  const fs::path setA = PromptDir("ENU");
  // Host A's run dies halfway.
  Launch l = Velmora(RunArgs());
  const pid_t pid = StartProcess(l);
  for (int i = 0; i < 4000 && CheckEveryPrompt("waiting") < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  KillAndWait(pid, l, SIGKILL);
  ASSERT_GT(CheckEveryPrompt("after the kill"), 0);
  // Host B: its own prompts and name, the same backup share.
  const fs::path hostB = root_ / "hostB";
  const fs::path setB = hostB / "localize" / "prompts" / "ENU";
  fs::create_directories(setB);
  WritePrompt(setB / "b.wav", 3000);
  std::string reg = ReadFile(root_ / "registry.reg");
  reg.replace(reg.find(RootPath()), RootPath().size(), hostB.string() + "/");
  std::ofstream(root_ / "registryB.reg", std::ios::binary) << reg;
  std::vector<std::string> args = RunArgs();
  args.push_back("--overwrite-backup");
  Launch b = Velmora({}, "B");
  b.argv = {"/usr/bin/unshare",         "--uts", "/bin/sh", "-c", "hostname velmora-host-b && exec \"$0\" \"$@\"",
            (bin_ / "Velmora").string()};
  b.argv.insert(b.argv.end(), args.begin(), args.end());
  b.env = {{"VELMORA_REGISTRY", (root_ / "registryB.reg").string()}};
  const Outcome rb = FinishProcess(StartProcess(b), b);
  EXPECT_EQ(rb.status, 2) << rb.err;
  EXPECT_NE(rb.err.find(T(70)), std::string::npos) << rb.err;
  // Host A's recovery still finds its own originals.
  const Outcome ra = Run(RunArgs());
  EXPECT_EQ(ra.status, 2) << ra.err;
  EXPECT_NE(ra.err.find(T(56)), std::string::npos) << ra.err;
  EXPECT_EQ(CheckEveryPrompt("after A's recovery"), 0);
}

TEST_F(SafetyTest, OddlyNamedPromptsAndDamagedBackups) {
  MakePrompts(3, 4000);
  // Named like a left-over copy, or like an error: prompts all the same.
  for (const char* name : {".greeting.tmp-old1.wav", "(error).wav"}) {
    WritePrompt(PromptDir("ENU") / name, 4100);
    original_[PromptDir("ENU") / name] = ReadFile(PromptDir("ENU") / name);
  }
  ConvertAll();
  const Outcome r = Run(RunArgs());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(T(16)), std::string::npos) << r.err;
  EXPECT_EQ(CheckEveryPrompt("after the run"), 5);
  EXPECT_TRUE(fs::exists(root_ / "backup" / "ENU" / ".greeting.tmp-old1.wav"));

  // A backup that lost a file, or whose file changed case, is refused before a prompt is touched.
  const fs::path copy = root_ / "backup" / "ENU" / "p100.wav";
  const std::string bytes = ReadFile(copy);
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"missing", [&] { fs::remove(copy); }},
      {"other case", [&] { fs::rename(copy, copy.parent_path() / "P100.WAV"); }},
      {"other bytes", [&] { std::ofstream(copy, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    damage();
    const Outcome restore = Restore(root_ / "backup");
    EXPECT_EQ(restore.status, 1) << restore.err;
    EXPECT_NE(restore.err.find(T(70)), std::string::npos) << restore.err;
    EXPECT_EQ(CheckEveryPrompt("after the refused restore"), 5);
    fs::remove(copy.parent_path() / "P100.WAV");
    std::ofstream(copy, std::ios::binary) << bytes;
  }
  EXPECT_EQ(Restore(root_ / "backup").status, 0);
  EXPECT_EQ(CheckEveryPrompt("after the restore"), 0);
}
