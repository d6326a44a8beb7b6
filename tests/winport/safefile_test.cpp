// Replacing a file in one step, keeping owner, group and mode, and temporary files a kill removes.
#include "winport/safefile.h"
#include "winport/error.h"
#include "winport/lock.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>

#include "scoped_override.h"
#include "temp_dir.h"
#include "users.h"

using namespace winport;
using namespace testsupport;

namespace {

// Runs `job` in a child that has become user nobody; returns its answer, or nullopt when
// that cannot be done (not root, no such user).
std::optional<std::string> AsNobody(const std::function<std::string()>& job) {
  // A process that gives up root through setuid cannot take it back, so the change of user happens
  // in a forked child and the answer comes home through a pipe.
  const auto ids = Nobody();
  if (geteuid() != 0 || !ids) return std::nullopt;
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string answer = "cannot become nobody";
    // Groups go first, then the group id, then the user id: once setuid has given up root, the
    // other two calls would be refused. If one fails, the job does not run and the answer says so.
    if (setgroups(0, nullptr) == 0 && setgid(ids->gid) == 0 && setuid(ids->uid) == 0) answer = job();
    answer = "=" + answer;  // never empty, so a dead child is told apart
    (void)!write(fds[1], answer.data(), answer.size());
    // _exit keeps the child from going on with the parent's tests, and from running exit handlers
    // or flushing stdio buffers that it copied at the fork.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // pipe.
  close(fds[1]);
  std::string answer;
  char buf[512];
  // Reads until the child closes its end, and only then waits for it. With waitpid first, an
  // answer larger than the pipe's buffer would block both processes.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  // Even a successful job with an empty reason sends "=", so nothing at all means that the child
  // ended before it could write.
  if (answer.empty()) return std::string("child died");
  return answer.substr(1);
}

// Collects the entry names without "." and "..", hidden files included. A folder that cannot be
// opened gives an empty set.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Follows links, so a dangling link counts as not there.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Follows links. On failure the result stays zeroed, so its mode is 0 and S_ISREG is false; the
// test loop relies on that for a target that is missing.
struct stat Stat(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// Looks at a link itself rather than at the file it names.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Who makes the call: the test's own user, or a child that has become nobody.
enum class User { Self, Nobody };
// Selects one of the three replace functions in the test loop; CopyEvenReadOnly is the call that
// may also replace a target whose mode forbids writing.
enum class Op { Copy, CopyEvenReadOnly, Move };

// One row of the table: setup runs as the test's own user, then the operation runs as `user`, and
// `check` adds what the common checks in the loop do not cover.
struct Case {
  const char* what;
  User user;
  Op op;
  // Builds the files in the case folder; returns {source, target}.
  std::function<std::pair<std::string, std::string>(const std::string& dir)> setup;
  // On success the target must read "new", so the setup of such a case has to write "new" to its
  // source. On failure an old regular target must be untouched.
  bool succeeds;
  std::string reasonHas;  // part of the reason on failure
  // Further checks after the call (on the case folder).
  std::function<void(const std::string& dir)> check = nullptr;
};

}  // namespace

// Runs each case in a folder of its own, with a snapshot of the target and the folder's names
// taken between setup and call. The operations return an empty string for success and the reason
// otherwise.
TEST(SafeFile, ReplacesOrLeavesTheTarget) {
  const TempDir tmp;
  chmod(tmp.path().c_str(), 0755);  // the nobody cases walk through it
  const bool root = geteuid() == 0;
  const auto nobody = Nobody();
  // A second file system for the source, when there is one.
  const bool shmOther = Stat("/dev/shm").st_dev != Stat(tmp.path()).st_dev && access("/dev/shm", W_OK) == 0;
  // The process id keeps two runs at the same time from sharing this file, which lies outside the
  // temporary folder.
  const std::string shmSource = "/dev/shm/safefile-test-" + std::to_string(getpid());

  const std::vector<Case> cases = {
      {"new target gets the source's content and mode", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         // An unusual mode on purpose: a file created with the common umask 022 would get 0644, so
         // 0604 can only come from the source.
         chmod((d + "/src").c_str(), 0604);
         return std::pair{d + "/src", d + "/dst"};
       },
       true, "",
       [](const std::string& d) {
         EXPECT_EQ(Stat(d + "/dst").st_mode & 07777, 0604u);
         EXPECT_EQ(ReadFile(d + "/src"), "new");
       }},
      {"existing target keeps its mode", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         WriteFile(d + "/dst", "old");
         // Differs from the source's mode under the usual umask, so a target that took over the
         // source's mode would show.
         chmod((d + "/dst").c_str(), 0640);
         return std::pair{d + "/src", d + "/dst"};
       },
       true, "", [](const std::string& d) { EXPECT_EQ(Stat(d + "/dst").st_mode & 07777, 0640u); }},
      {"a link target: the file it names is replaced, the link stays", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         mkdir((d + "/real").c_str(), 0755);
         WriteFile(d + "/real/file", "old");
         // Two hops, dst to hop to real/file, with relative names. The last one leads into another
         // folder, so the replacement has to happen in real and not beside the link.
         symlink("real/file", (d + "/hop").c_str());
         symlink("hop", (d + "/dst").c_str());
         return std::pair{d + "/src", d + "/dst"};
       },
       true, "",
       [](const std::string& d) {
         struct stat st;
         ASSERT_EQ(lstat((d + "/dst").c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode));
         EXPECT_EQ(ReadFile(d + "/real/file"), "new");
         // The loop's search for leftovers looks only at the case folder itself, so the subfolder
         // is checked here.
         EXPECT_EQ(Names(d + "/real"), (std::set<std::string>{"file"}));
       }},
      {"a dangling link: its target is created", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         // The link names a file that does not exist yet; stat fails on it, so the loop treats
         // this target as having no old content.
         symlink("made", (d + "/dst").c_str());
         return std::pair{d + "/src", d + "/dst"};
       },
       true, "", [](const std::string& d) { EXPECT_EQ(ReadFile(d + "/made"), "new"); }},
      {"move: the source goes", User::Self, Op::Move,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         WriteFile(d + "/dst", "old");
         return std::pair{d + "/src", d + "/dst"};
       },
       true, ""},
      {"move from another file system", User::Self, Op::Move,
       [&](const std::string& d) {
         if (!shmOther) GTEST_LOG_(INFO) << "no second file system at /dev/shm; same one used";
         // Without a second file system the case still runs, but then as an ordinary move inside
         // the folder.
         const std::string src = shmOther ? shmSource : d + "/src";
         WriteFile(src, "new");
         WriteFile(d + "/dst", "old");
         return std::pair{src, d + "/dst"};
       },
       true, ""},
      {"source missing", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/dst", "old");
         return std::pair{d + "/nothing", d + "/dst"};
       },
       false, "No such file or directory"},
      {"source is a folder", User::Self, Op::Move,
       [](const std::string& d) {
         mkdir((d + "/src").c_str(), 0755);
         WriteFile(d + "/dst", "old");
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "not a regular file", [](const std::string& d) { EXPECT_TRUE(Exists(d + "/src")); }},
      {"target is a folder", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         mkdir((d + "/dst").c_str(), 0755);
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "not a regular file"},
      {"target's folder missing", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         return std::pair{d + "/src", d + "/none/dst"};
       },
       false, "No such file or directory"},
      {"a link loop", User::Self, Op::Copy,
       [](const std::string& d) {
         WriteFile(d + "/src", "new");
         // The link names itself, so resolving it never ends at a file. The expected word is part
         // of the system's text for ELOOP, "Too many levels of symbolic links".
         symlink("dst", (d + "/dst").c_str());
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "link"},
  };
  // The cases that prove something only for a user other than root.
  const std::vector<Case> nobodyCases = {
      {"read-only target refused", User::Nobody, Op::Copy,
       [&](const std::string& d) {
         // Everybody may create files in this folder, so the refusal can only come from the
         // target's own mode and not from the folder.
         chmod(d.c_str(), 0777);
         WriteFile(d + "/src", "new");
         WriteFile(d + "/dst", "old");
         chmod((d + "/dst").c_str(), 0444);
         // Nobody owns the target, so a mismatch of owners cannot be the cause of the failure
         // either.
         chown((d + "/dst").c_str(), nobody->uid, nobody->gid);
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "Permission denied"},
      {"folder not writable", User::Nobody, Op::Copy,
       [&](const std::string& d) {
         // The folder stays at 0755 and belongs to root, so nobody can read the source and owns
         // the target but cannot create or rename anything here.
         WriteFile(d + "/src", "new");
         chmod((d + "/src").c_str(), 0644);
         WriteFile(d + "/dst", "old");
         chown((d + "/dst").c_str(), nobody->uid, nobody->gid);
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "Permission denied"},
      {"owner cannot be kept: target of another user", User::Nobody, Op::Copy,
       [&](const std::string& d) {
         chmod(d.c_str(), 0777);
         WriteFile(d + "/src", "new");
         chmod((d + "/src").c_str(), 0644);
         WriteFile(d + "/dst", "old");
         // Nobody may write to this file, but it belongs to root. A replacement made by nobody
         // would belong to nobody, and only root can give a file away, so the call has to refuse.
         chmod((d + "/dst").c_str(), 0666);
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "owner"},
      {"read-only target of its own, replaced when asked to", User::Nobody, Op::CopyEvenReadOnly,
       [&](const std::string& d) {
         chmod(d.c_str(), 0777);
         WriteFile(d + "/src", "new");
         WriteFile(d + "/dst", "old");
         // Same files as in the refused read-only case; only the operation differs. The check then
         // wants the new file to be read-only again.
         chmod((d + "/dst").c_str(), 0444);
         chown((d + "/dst").c_str(), nobody->uid, nobody->gid);
         return std::pair{d + "/src", d + "/dst"};
       },
       true, "", [](const std::string& d) { EXPECT_EQ(Stat(d + "/dst").st_mode & 07777, 0444u); }},
      {"read-only target of another user, even when asked to", User::Nobody, Op::CopyEvenReadOnly,
       [&](const std::string& d) {
         chmod(d.c_str(), 0777);
         WriteFile(d + "/src", "new");
         WriteFile(d + "/dst", "old");
         // The target stays root's, so being asked to override the mode is not enough: nobody is
         // not its owner.
         chmod((d + "/dst").c_str(), 0444);
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "Permission denied"},
      {"writable target of its own", User::Nobody, Op::Copy,
       [&](const std::string& d) {
         chmod(d.c_str(), 0777);
         WriteFile(d + "/src", "new");
         chmod((d + "/src").c_str(), 0644);
         WriteFile(d + "/dst", "old");
         // Only the owner has rights here, so the success depends on the child really running as
         // nobody.
         chmod((d + "/dst").c_str(), 0600);
         chown((d + "/dst").c_str(), nobody->uid, nobody->gid);
         return std::pair{d + "/src", d + "/dst"};
       },
       true, ""},
      {"root keeps a server account's owner, group and mode", User::Self, Op::Copy,
       [&](const std::string& d) {
         WriteFile(d + "/src", "new");
         WriteFile(d + "/dst", "old");
         // Root makes the call, so a plain new file would belong to root; the check shows that
         // owner, group and mode are carried over from the old target.
         chown((d + "/dst").c_str(), nobody->uid, nobody->gid);
         chmod((d + "/dst").c_str(), 0640);
         return std::pair{d + "/src", d + "/dst"};
       },
       true, "",
       [&](const std::string& d) {
         const struct stat st = Stat(d + "/dst");
         EXPECT_EQ(st.st_uid, nobody->uid);
         EXPECT_EQ(st.st_gid, nobody->gid);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
       }},
      {"another user's link in a shared sticky folder is not followed", User::Self, Op::Copy,
       [&](const std::string& d) {
         // Mode 01777 is that of /tmp: everybody may put names here, but only a name's owner, the
         // folder's owner or root may remove them.
         chmod(d.c_str(), 01777);
         WriteFile(d + "/src", "new");
         WriteFile(d + "/victim", "root's");
         symlink("victim", (d + "/dst").c_str());
         // lchown changes the link itself; chown would follow it and give the victim away instead.
         lchown((d + "/dst").c_str(), nobody->uid, nobody->gid);
         return std::pair{d + "/src", d + "/dst"};
       },
       false, "Cannot follow the link",
       [](const std::string& d) {
         EXPECT_EQ(ReadFile(d + "/victim"), "root's");
         // Lstat is needed because Stat would follow the link and report the victim's type.
         EXPECT_TRUE(S_ISLNK(Lstat(d + "/dst").st_mode));
       }},
      {"root gives a new file the source's owner", User::Self, Op::Copy,
       [&](const std::string& d) {
         WriteFile(d + "/src", "new");
         // There is no old target to copy the owner from, so the uid that the check expects can
         // only come from the source.
         chown((d + "/src").c_str(), nobody->uid, nobody->gid);
         chmod((d + "/src").c_str(), 0640);
         return std::pair{d + "/src", d + "/dst"};
       },
       true, "", [&](const std::string& d) { EXPECT_EQ(Stat(d + "/dst").st_uid, nobody->uid); }},
  };

  // Holds pointers into the two const vectors, which do not change and outlive the loop.
  std::vector<const Case*> all;
  for (const Case& c : cases) all.push_back(&c);
  // The setups of the second table use nobody->uid and chown, so they may run only as root and
  // with that user present.
  if (root && nobody) {
    for (const Case& c : nobodyCases) all.push_back(&c);
  } else {
    GTEST_LOG_(INFO) << "not root (or no user nobody): the ownership and read-only cases are skipped";
  }

  int n = 0;
  for (const Case* c : all) {
    SCOPED_TRACE(c->what);
    const std::string dir = tmp / std::to_string(n++);
    mkdir(dir.c_str(), 0755);
    const auto [source, target] = c->setup(dir);
    // Stat follows links, so for a link target the old content and inode are those of the file it
    // names. A missing target or a folder gives false.
    const bool had = S_ISREG(Stat(target).st_mode);
    const std::string before = had ? ReadFile(target) : "";
    const struct stat oldStat = Stat(target);
    // Taken after the setup, so that a failed call can be shown to have added or removed no name.
    const auto namesBefore = Names(dir);

    // The init captures copy the two names, because a structured binding cannot be captured
    // directly in C++17.
    auto call = [&, source = source, target = target] {
      switch (c->op) {
        case Op::Copy:
          return ReplaceFileWithCopy(source, target);
        case Op::CopyEvenReadOnly:
          return ReplaceReadOnlyFileWithCopy(source, target);
        case Op::Move:
          return ReplaceFileWithMove(source, target);
      }
      return std::string("no such operation");
    };
    std::string why;
    if (c->user == User::Nobody)
      why = *AsNobody(call);
    else
      why = call();

    if (c->succeeds) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(ReadFile(target), "new");
      if (c->op == Op::Move) {
        EXPECT_FALSE(Exists(source));
      }
    } else {
      // The reason is searched for a part only, since the full text also carries other words such
      // as paths.
      EXPECT_NE(why.find(c->reasonHas), std::string::npos) << why;
      if (had) {
        EXPECT_EQ(ReadFile(target), before);
        // The same inode shows that the old file itself is still there, not a new one with equal
        // content.
        EXPECT_EQ(Stat(target).st_ino, oldStat.st_ino);
      }
      EXPECT_EQ(Names(dir), namesBefore);
    }
    // Holds after success and failure alike: no temporary name may be left in the case folder.
    for (const std::string& name : Names(dir)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    if (c->check) c->check(dir);
  }
  // A successful move has already taken this file away; the call matters when that case failed,
  // and does nothing when the file is not there.
  unlink(shmSource.c_str());
}

// A child registers two temporary files, withdraws one and is then killed. The registered file
// must be gone and the withdrawn one must stay.
TEST(SafeFile, AKillRemovesRegisteredTemporaryFiles) {
  const TempDir tmp;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string kept = tmp / "kept", gone = tmp / "gone";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // Registered before it is written, so there is no moment at which the file exists and a
      // signal would miss it.
      RegisterTemporaryFile(gone);
      WriteFile(gone, "partial");
      RegisterTemporaryFile(kept);
      WriteFile(kept, "renamed already");
      // Stands for a temporary file that already has its final name: after this a signal must no
      // longer delete it.
      UnregisterTemporaryFile(kept);
      (void)!write(fds[1], "r", 1);
      // Waits for the signal. The byte sent before tells the parent that both files are in place,
      // so the kill cannot come too early.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 and the
    // test fail instead of hang.
    close(fds[1]);
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child must die of the signal itself and not through an ordinary exit, so that whoever
    // started the program sees the true cause.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(kept));
    // The next signal uses the same two names and has to start without them.
    unlink(kept.c_str());
  }
}

// A journal that another program reads at any moment: its name must never show an empty or
// partial file, nor an unlocked one while the writer lives.
TEST(SafeFile, AJournalAppearsOnlyWholeAndLocked) {
  // Watches the folder with inotify while the journal is created, which shows the steps another
  // program could observe and not just the final state.
  const TempDir tmp;
  const std::string target = tmp / "journal", elsewhere = tmp / "elsewhere";
  WriteFile(elsewhere, "not ours");
  struct Start {
    const char* what;
    std::function<void()> setup;
  };
  // The old file is 28 bytes and the finished journal 18, so writing over it without cutting it
  // would leave a visible tail. The link shows whether the write goes through to the other file.
  const std::vector<Start> starts = {
      {"no file there", [] {}},
      {"an old file there", [&] { WriteFile(target, "an older and longer journal\n"); }},
      {"a link there", [&] { symlink(elsewhere.c_str(), target.c_str()); }},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.what);
    // Removes what the round before left; in the first round there is nothing, and the failure is
    // ignored.
    unlink(target.c_str());
    s.setup();
    // Opened after the setup, so the setup's own events are not seen. Non-blocking, so a read
    // without events fails at once instead of hanging.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmp.path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_OPEN), 0);
    JournalFile journal;
    ASSERT_NO_THROW(journal.Create(target, "first line\n"));
    // The name is reached by the rename alone: never created, opened or written under it.
    alignas(inotify_event) char buf[8192];
    // Events are queued while the file operations happen, so those of Create are already waiting
    // when it returns.
    const ssize_t n = read(watch, buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::vector<uint32_t> onTarget;
    // The records vary in length: a fixed header, then `len` bytes of name padded with zeros. The
    // next record starts after both.
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // An event on the watched folder itself has no name and len 0. Names other than the
      // target's, such as a temporary one, may see any event.
      if (e->len > 0 && std::string(e->name) == "journal") onTarget.push_back(e->mask & ~uint32_t{IN_ISDIR});
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    // The watch ends before the checks below, which open and write the file themselves.
    close(watch);
    // Exactly one event is allowed. An IN_CREATE, IN_OPEN or IN_MODIFY under this name would mean
    // that a reader could have met an unfinished file.
    EXPECT_EQ(onTarget, std::vector<uint32_t>{IN_MOVED_TO});
    EXPECT_TRUE(IsLockHeld(target));
    journal.Append("second\n");
    EXPECT_EQ(ReadFile(target), "first line\nsecond\n");
    EXPECT_EQ(Stat(target).st_mode & 07777, 0644u);
    journal.Close();
    EXPECT_FALSE(IsLockHeld(target));
    // In the link round the rename has replaced the link itself; the file it named must not have
    // been written to.
    EXPECT_EQ(ReadFile(elsewhere), "not ours");
    // No temporary name is left beside the journal.
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"elsewhere", "journal"}));
  }
  // A folder that is not there: refused with the reason, nothing made.
  JournalFile journal;
  // Create throws here instead of returning a reason, and its text must name both the path and the
  // system's cause.
  try {
    journal.Create(tmp / "missing/journal", "x");
    ADD_FAILURE() << "created in a missing folder";
  } catch (const VbError& e) {
    EXPECT_NE(e.Description().find("missing/journal"), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find("No such file"), std::string::npos) << e.Description();
  }
}
