// Files worked on from opened folders: where links may lead, what a replaced file keeps, and
// the identity a thread works with.
#include "Basekit/fsat.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <thread>

#include "temp_dir.h"
#include "users.h"

using namespace testsupport;

namespace {

// Checks fsat on real files in temporary folders: lookup below an opened folder, the rule for
// links in sticky folders, replacing and creating files, a thread's identity and the chain of
// parent folders. The calls report by a string that is empty on success and otherwise holds a
// reason, so the tests compare with "" or search for a phrase. The helpers then look at the
// outcome by path: Lstat and SameFile compare inodes, Names reveals leftover files, Acl and
// ThreadGroups read what stat does not show. Cases that need root, a mount or the user nobody are
// skipped where these are not to be had.
struct stat Lstat(const std::string& path) {
  // Zeroed first, so a path that cannot be read gives inode 0 and mode 0. lstat does not follow a
  // link, so a link yields its own inode and type.
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Inode numbers are unique only within one file system, so the device has to match too.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

fsat::Fd Open(const std::string& path) {
  std::string why;
  fsat::Fd fd = fsat::OpenFolder(path, why);
  // EXPECT and not ASSERT, because a fatal assertion works only in a function that returns void.
  EXPECT_EQ(why, "");
  return fd;
}

std::string Acl(const std::string& path) {
  // The text passes through a file beside `path`, removed before returning so that a later Names
  // of the folder does not list it.
  const std::string out = path + ".acl";
  // -c leaves out the header with file name, owner and group, so two results compare by their ACL
  // entries alone.
  std::string cmd = "getfacl -cp '";
  cmd += path;
  cmd += "' > '";
  cmd += out;
  cmd += "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "getfacl (package acl) is needed";
  std::string text = ReadFile(out);
  unlink(out.c_str());
  return text;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::vector<gid_t> ThreadGroups() {
  // Size 0 asks only for the number of groups, which sizes the array for the second call. Sorting
  // then makes two lists comparable whatever order they came in.
  std::vector<gid_t> groups(static_cast<size_t>(syscall(SYS_getgroups, 0, nullptr)));
  if (!groups.empty()) syscall(SYS_getgroups, groups.size(), groups.data());
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace

// Where a path below a folder lands: links inside are followed, nothing leads out.
TEST(Fsat, FindBeneathStaysBelowItsFolder) {
  const TempDir tmp;
  const std::string root = tmp / "root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/dir").c_str(), 0755);
  WriteFile(root + "/dir/file", "x");
  WriteFile(tmp / "outside", "secret");
  symlink("dir/file", (root + "/in").c_str());
  symlink("../outside", (root + "/out").c_str());
  // The target does lie below root, yet a refusal is expected: an absolute link starts at / and
  // not at the opened folder.
  symlink((root + "/dir/file").c_str(), (root + "/absolute").c_str());
  // Three hops: chain1, chain2, then dir/hop. The last target, "file", counts from dir, where hop
  // lies; taken from root it would miss dir/file.
  symlink("chain2", (root + "/chain1").c_str());
  symlink("dir/hop", (root + "/chain2").c_str());
  symlink("file", (root + "/dir/hop").c_str());
  symlink("dir/nothing", (root + "/dangling").c_str());
  // From dir the first .. reaches root and the second leaves it. The link `back` has only one, so
  // it stays inside and goes on through `in`.
  symlink("../../outside", (root + "/dir/escape").c_str());
  symlink("../in", (root + "/dir/back").c_str());
  symlink("loop", (root + "/loop").c_str());
  symlink("..", (root + "/dir/parent").c_str());

  struct Case {
    const char* relative;
    std::string folder;  // where it lands; empty: refused
    const char* name;
    const char* reasonHas = "";
  };
  const std::vector<Case> cases = {
      {"dir/file", root + "/dir", "file"},
      {"in", root + "/dir", "file"},
      {"chain1", root + "/dir", "file"},
      {"dir/back", root + "/dir", "file"},
      {"dir/../in", root + "/dir", "file"},
      {"dangling", root + "/dir", "nothing"},
      {"dir/missing", root + "/dir", "missing"},
      {"dir/parent", root, "."},
      {"out", "", "", "outside"},
      {"absolute", "", "", "outside"},
      {"dir/escape", "", "", "outside"},
      {"../outside", "", "", "outside"},
      {"/etc/passwd", "", "", "outside"},
      {"loop", "", "", "Too many levels"},
      {"nowhere/file", "", "", "No such file"},
  };
  const fsat::Fd rootFd = Open(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    fsat::Place place;
    const std::string why = fsat::FindBeneath(rootFd.get(), c.relative, place);
    // For a refused path the reason must hold the phrase, and no folder may be handed out with it.
    if (c.folder.empty()) {
      EXPECT_NE(why.find(c.reasonHas), std::string::npos) << why;
      EXPECT_FALSE(place.folder.valid());
      continue;
    }
    ASSERT_EQ(why, "");
    struct stat st;
    ASSERT_EQ(fstat(place.folder.get(), &st), 0);
    // Compared by inode, since a descriptor carries no path. A missing last name is no refusal:
    // dir/missing lands in dir with the name "missing", while nowhere/file fails because a folder
    // on the way is absent.
    EXPECT_TRUE(SameFile(st, Lstat(c.folder)));
    EXPECT_EQ(place.name, c.name);
  }
}

// The kernel's protected_symlinks rule, whatever the machine's setting.
TEST(Fsat, MayFollowLinkAsTheKernelDoes) {
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner, linkOwner, follower;
    bool follows;
  };
  // A link is held back only if the folder is both sticky and world-writable and the link's owner
  // is neither the follower nor the folder's owner. In the last case owner 1000, link 2000 and
  // follower 0 all differ, so even root is refused.
  const std::vector<Case> cases = {
      {"plain folder, anyone's link", 0755, 0, 1000, 0, true},
      {"sticky but not world-writable", 01775, 0, 1000, 0, true},
      {"world-writable but not sticky", 0777, 0, 1000, 0, true},
      {"shared sticky, another user's link", 01777, 0, 1000, 0, false},
      {"shared sticky, the folder owner's link", 01777, 0, 0, 2000, true},
      {"shared sticky, the follower's own link", 01777, 0, 1000, 1000, true},
      {"shared sticky of a user, a third user's link", 01777, 1000, 2000, 0, false},
  };
  for (const Case& c : cases) {
    struct stat folder {
    }, link{};
    // The stat data is made up by hand, so these cases need neither root nor real users.
    folder.st_mode = S_IFDIR | c.folderMode;
    folder.st_uid = c.folderOwner;
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.linkOwner;
    EXPECT_EQ(fsat::MayFollowLink(folder, link, c.follower), c.follows) << c.what;
  }
}

// A link at the name is followed hop by hop under that rule; `shown` follows along.
TEST(Fsat, FollowFinalLinksOnlyWhereTheRuleAllows) {
  const auto nobody = Nobody();
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody to own a link";
  const TempDir tmp;
  const std::string shared = tmp / "shared";
  mkdir(shared.c_str(), 0755);
  // mkdir's mode is cut by the umask, so the sticky and world-write bits are set by chmod, which
  // is not.
  chmod(shared.c_str(), 01777);
  WriteFile(shared + "/victim", "root's");
  symlink("victim", (shared + "/theirs").c_str());
  // lchown changes the link itself; chown would follow it and give victim away.
  lchown((shared + "/theirs").c_str(), nobody->uid, nobody->gid);
  symlink("victim", (shared + "/mine").c_str());
  // This link and the next one, mine, both belong to root, who is also the follower, so the way to
  // victim is free. via-theirs starts with root's link too, but its second hop is nobody's and
  // stops it.
  symlink("mine", (shared + "/via-mine-to-theirs").c_str());
  symlink("theirs", (shared + "/via-theirs").c_str());
  const fsat::Fd dir = Open(shared);

  struct Case {
    const char* name;
    bool follows;
  };
  for (const Case& c :
       {Case{"mine", true}, Case{"via-mine-to-theirs", true}, Case{"theirs", false}, Case{"via-theirs", false}}) {
    SCOPED_TRACE(c.name);
    fsat::Place place;
    std::string shown = "shared/" + std::string(c.name);
    const std::string why = fsat::FollowFinalLinks(dir.get(), c.name, place, shown);
    if (c.follows) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(place.name, "victim");
      EXPECT_EQ(shown, "shared/victim");
    } else {
      // The text names shared/theirs for via-theirs as well: `shown` has moved on one hop by then,
      // so the reason gives the link that was refused and not the one asked for.
      EXPECT_NE(why.find("Cannot follow the link shared/theirs: it lies in a sticky folder"), std::string::npos) << why;
    }
  }
  // As the link's owner, its own link is followed.
  const fsat::AsOwner as(nobody->uid, nobody->gid);
  // Why is empty once the identity has been taken. It lasts until `as` is destroyed at the end of
  // the test.
  ASSERT_EQ(as.Why(), "");
  fsat::Place place;
  std::string shown;
  EXPECT_EQ(fsat::FollowFinalLinks(dir.get(), "theirs", place, shown), "");
  EXPECT_EQ(shown, "victim");
}

// A replaced file keeps everything its users set on it: owner, group, mode, ACL with its mask,
// extended attributes; the group never gains the named user's write.
TEST(Fsat, ReplaceAtKeepsOwnerGroupModeAclAndXattrs) {
  const auto nobody = Nobody();
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody to keep another's owner";
  const TempDir tmp;
  const std::string target = tmp / "prompt.wav";
  WriteFile(target, "old");
  WriteFile(tmp / "source", "new");
  ASSERT_EQ(chown(target.c_str(), nobody->uid, nobody->gid), 0);
  // On a file with an ACL the group bits of the mode are the ACL's mask, so chmod 0640 cuts
  // nobody's rw entry down to an effective r. Copying the entries without the mask would bring the
  // write right back.
  std::string cmd = "setfacl -m u:nobody:rw '" + target + "' && chmod 0640 '" + target + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "setfacl (package acl) is needed";
  ASSERT_EQ(setxattr(target.c_str(), "user.origin", "server", 6, 0), 0) << std::strerror(errno);
  // The folder's default ACL would give the new file a wider one of its own.
  cmd = "setfacl -d -m u:nobody:rwx,g::rwx '" + tmp.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Read after the default ACL is set, which acts only on files created later, so this is still
  // the target's own ACL.
  const std::string aclBefore = Acl(target);
  const struct stat before = Lstat(target);

  const fsat::Fd dir = Open(tmp.path());
  const fsat::Fd source(open((tmp / "source").c_str(), O_RDONLY | O_CLOEXEC));
  std::string told;
  fsat::ReplaceOptions options;
  options.beforeCreate = [&](const std::string& name) { told = name; };
  ASSERT_EQ(fsat::ReplaceAt(dir.get(), "prompt.wav", source.get(), options), "");

  const struct stat after = Lstat(target);
  EXPECT_EQ(ReadFile(target), "new");
  // A new inode shows that another file took the target's place, so owner, mode, ACL and
  // attributes had to be carried over and did not just stay.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, nobody->uid);
  EXPECT_EQ(after.st_gid, nobody->gid);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(Acl(target), aclBefore);
  char value[16] = {};
  // Six bytes, since setxattr above was given "server" without its ending null; the zeroed buffer
  // supplies that for the comparison below.
  EXPECT_EQ(getxattr(target.c_str(), "user.origin", value, sizeof value), 6);
  EXPECT_STREQ(value, "server");
  EXPECT_EQ(told.rfind(".prompt.wav.tmp-", 0), 0u) << told;
  // The callback's name is a dot, the target's name, ".tmp-" and eight more characters. The folder
  // listing below shows that no such file stays.
  EXPECT_EQ(told.size(), std::string(".prompt.wav.tmp-").size() + 8);
  EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"prompt.wav", "source"}));
}

// What ReplaceAt refuses, and that a failure on the way leaves the target and no temporary file.
TEST(Fsat, ReplaceAtRefusesOrFailsLeavingTheTarget) {
  const TempDir tmp;
  chmod(tmp.path().c_str(), 0777);
  const bool root = geteuid() == 0;
  const auto nobody = root ? Nobody() : std::nullopt;
  // 256 KiB is four times the 64 KiB tmpfs of the last case, so that copy has to run out of space.
  WriteFile(tmp / "source", std::string(256 * 1024, 's'));
  const fsat::Fd source(open((tmp / "source").c_str(), O_RDONLY | O_CLOEXEC));

  struct Case {
    const char* what;
    bool needsRoot;
    std::function<std::string()> setup;  // the folder worked in, with "target" laid out
    std::optional<testsupport::UserIds> as;
    std::string reasonHas;
  };
  std::vector<std::string> mounts;
  const std::vector<Case> cases = {
      {"a link", false,
       [&] {
         const std::string d = tmp / "link";
         mkdir(d.c_str(), 0777);
         // The umask may have taken world write from mkdir's 0777; chmod restores it, as a writer
         // working as nobody needs it to create files here.
         chmod(d.c_str(), 0777);
         WriteFile(d + "/elsewhere", "old");
         symlink("elsewhere", (d + "/target").c_str());
         return d;
       },
       std::nullopt, "it is a link"},
      {"a folder", false,
       [&] {
         const std::string d = tmp / "folder";
         mkdir(d.c_str(), 0777);
         chmod(d.c_str(), 0777);
         mkdir((d + "/target").c_str(), 0755);
         return d;
       },
       std::nullopt, "not a regular file"},
      {"another's file the writer may not write", true,
       [&] {
         const std::string d = tmp / "readonly";
         mkdir(d.c_str(), 0777);
         chmod(d.c_str(), 0777);
         WriteFile(d + "/target", "old");
         // In a 0777 folder without the sticky bit nobody could still rename a file over this one,
         // so the refusal has to come from looking at the target's own write permission.
         chmod((d + "/target").c_str(), 0644);
         return d;
       },
       nobody, "Cannot replace target: Permission denied"},
      {"an owner the writer cannot give: the temporary file goes", true,
       [&] {
         const std::string d = tmp / "owner";
         mkdir(d.c_str(), 0777);
         chmod(d.c_str(), 0777);
         WriteFile(d + "/target", "old");
         // Mode 0666 gets nobody past the write check, so the attempt reaches the point of giving
         // the new file to root, which takes privilege.
         chmod((d + "/target").c_str(), 0666);
         return d;
       },
       nobody, "Cannot keep the owner and group of target: Operation not permitted"},
      {"a full disk: the temporary file goes", true,
       [&] {
         const std::string d = tmp / "small";
         mkdir(d.c_str(), 0777);
         chmod(d.c_str(), 0777);
         // Even root may be barred from mounting, for instance in a container; the empty string
         // tells the loop to skip the case.
         if (mount("tmpfs", d.c_str(), "tmpfs", 0, "size=64k") != 0) return std::string();
         mounts.push_back(d);
         WriteFile(d + "/target", "old");
         return d;
       },
       std::nullopt, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && (!root || !nobody)) {
      GTEST_LOG_(INFO) << "skipped, needs root and the user nobody: " << c.what;
      continue;
    }
    const std::string d = c.setup();
    if (d.empty()) {
      GTEST_LOG_(INFO) << "skipped, cannot mount a small tmpfs: " << c.what;
      continue;
    }
    const struct stat before = Lstat(d + "/target");
    const auto names = Names(d);
    const fsat::Fd dir = Open(d);
    std::string why;
    {
      // Only ReplaceAt runs under the other identity: setup and Open came before, and the end of
      // this block restores the test's own user for the checks.
      std::optional<fsat::AsOwner> as;
      if (c.as) as.emplace(c.as->uid, c.as->gid);
      why = fsat::ReplaceAt(dir.get(), "target", source.get());
    }
    EXPECT_NE(why.find(c.reasonHas), std::string::npos) << why;
    // The same inode means the target was not exchanged. For the link and the folder this is the
    // whole check, as only a regular file has its text compared.
    EXPECT_EQ(Lstat(d + "/target").st_ino, before.st_ino);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(ReadFile(d + "/target"), "old");
    }
    EXPECT_EQ(Names(d), names);
  }
  // Unmounted before `tmp` is destroyed; MNT_DETACH works even if something still uses the mount.
  for (const std::string& m : mounts) umount2(m.c_str(), MNT_DETACH);
}

// New files: a new one from memory gets its mode less the umask; the folders made refuse links.
TEST(Fsat, WriteAtAndChildFolders) {
  const TempDir tmp;
  const fsat::Fd dir = Open(tmp.path());
  // The umask belongs to the whole process, so it is fixed for this one call and put back: 0666
  // less 022 gives the 0644 expected below.
  const mode_t mask = umask(022);
  EXPECT_EQ(fsat::WriteAt(dir.get(), "new", "content", 0666), "");
  umask(mask);
  EXPECT_EQ(ReadFile(tmp / "new"), "content");
  EXPECT_EQ(Lstat(tmp / "new").st_mode & 07777, 0644u);

  mkdir((tmp / "real").c_str(), 0755);
  symlink("real", (tmp / "link").c_str());
  struct Case {
    const char* name;
    bool opens, made;
    const char* reasonHas;
  };
  // "real" exists already and is opened without being made. "link" leads to a folder but must not
  // be followed, "new" is the file written above, and "a/b" is more than one name.
  for (const Case& c : {Case{"made", true, true, ""}, Case{"real", true, false, ""}, Case{"link", false, false, "link"},
                        Case{"new", false, false, "not a folder"}, Case{"a/b", false, false, "not a name"}}) {
    SCOPED_TRACE(c.name);
    // Starts as true, so each false expected below has to be written by the call.
    bool made = true;
    std::string why;
    const fsat::Fd fd = fsat::MakeChildFolder(dir.get(), c.name, 0700, made, why);
    EXPECT_EQ(fd.valid(), c.opens);
    EXPECT_EQ(made, c.made);
    // An empty phrase is found in any string, so this line checks nothing for the cases that open.
    EXPECT_NE(why.find(c.reasonHas), std::string::npos) << why;
  }

  std::vector<fsat::Entry> entries;
  ASSERT_EQ(fsat::ListFolder(dir.get(), entries), "");
  std::set<std::pair<std::string, int>> kinds;
  for (const fsat::Entry& e : entries) kinds.insert({e.name, e.type});
  // The full set also shows that . and .. are left out, that the link is reported as a link and
  // not as its folder, and that the refused a/b made nothing.
  EXPECT_EQ(kinds, (std::set<std::pair<std::string, int>>{
                       {"new", DT_REG}, {"real", DT_DIR}, {"link", DT_LNK}, {"made", DT_DIR}}));
}

// The owner's rights for this thread only, and back to root's after.
TEST(Fsat, AsOwnerChangesThisThreadOnly) {
  const auto nobody = Nobody();
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody to work as";
  const TempDir tmp;
  // Lets nobody search this folder, so the EACCES below comes from the secret's own mode 0600.
  chmod(tmp.path().c_str(), 0755);
  const std::string secret = tmp / "secret";
  WriteFile(secret, "root's");
  chmod(secret.c_str(), 0600);
  const auto rootGroups = ThreadGroups();

  // `changed` says that the thread works as nobody, `checked` that the main thread has finished
  // looking. Between the two, both identities are in force at once.
  std::promise<void> changed, checked;
  std::thread owner([&] {
    {
      const fsat::AsOwner as(nobody->uid, nobody->gid);
      EXPECT_EQ(as.Why(), "");
      const int fd = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, EACCES);
      if (fd >= 0) close(fd);
      EXPECT_NE(ThreadGroups(), rootGroups);
      changed.set_value();
      checked.get_future().wait();
    }
    // The block has ended and `as` is gone, so the same thread must open the file again and have
    // its old groups back.
    const int fd = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) close(fd);
    EXPECT_EQ(ThreadGroups(), rootGroups);
  });
  changed.get_future().wait();
  // Meanwhile this thread is still root, with root's groups.
  const int fd = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) close(fd);
  EXPECT_EQ(ThreadGroups(), rootGroups);
  checked.set_value();
  // Between the thread's start and this join only EXPECT is used: an ASSERT would return early,
  // and destroying a thread not yet joined ends the program.
  owner.join();
}

// The chain of folders up from a bind mount goes through where the data really lies.
TEST(Fsat, FolderChainSeesThroughABindMount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  const TempDir tmp;
  const std::string real = tmp / "real", view = tmp / "view";
  mkdir(real.c_str(), 0755);
  mkdir((real + "/sub").c_str(), 0755);
  mkdir(view.c_str(), 0755);
  if (mount(real.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  // Holds stat data and no descriptors, so it can still be compared by inode after the unmount.
  std::vector<struct stat> chain;
  {
    const fsat::Fd sub = Open(view + "/sub");
    EXPECT_EQ(fsat::FolderChain(sub.get(), chain), "");
  }
  umount2(view.c_str(), MNT_DETACH);
  auto has = [&](const std::string& path) {
    const struct stat st = Lstat(path);
    return std::any_of(chain.begin(), chain.end(), [&](const struct stat& s) { return SameFile(s, st); });
  };
  // Fatal, because front and back need entries. The three are at least sub, real and the temporary
  // folder, with / at the end.
  ASSERT_GE(chain.size(), 3u);
  // A bind mount shows the device and inode numbers of its source, so the folder opened as
  // view/sub matches real/sub.
  EXPECT_TRUE(SameFile(chain.front(), Lstat(real + "/sub")));
  EXPECT_TRUE(has(real));  // the mount's root is the real folder
  EXPECT_TRUE(has(tmp.path()));
  EXPECT_TRUE(SameFile(chain.back(), Lstat("/")));
}
