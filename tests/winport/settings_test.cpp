// The settings store: what it reads and never rewrites, and reads that follow the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ends_in_time.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/error.h"
#include "winport/settings.h"

using namespace winport;
using namespace testsupport;

namespace {

struct Stranger {
  const char* what;
  std::function<void(const std::string& path)> make;
};

}  // namespace

// A file too big to be ours, or no file at all, gives the defaults and stays as it was: a save
// is refused instead of replacing it with one key.
TEST(Settings, FileThatIsNotOursGivesDefaultsAndIsNeverRewritten) {
  const std::string big = "[Settings]\nBackupPath=/kept/\n" + std::string((1u << 20) + 1, ';') + "\n";
  const Stranger cases[] = {
      {"over 1 MB", [&](const std::string& p) { WriteFile(p, big); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
    ASSERT_EQ(::mkdir((home / "Velmora").c_str(), 0700), 0);
    const std::string path = SettingsFilePath("Velmora");
    c.make(path);
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const Outcome o = RunGuarded([&] {
      if (GetSetting("Velmora", "Settings", "BackupPath", "dflt") != "dflt") return false;
      try {
        SaveSetting("Velmora", "Settings", "BackupPath", "/new/");
        return false;
      } catch (const VbError&) {
      }
      return GetSetting("Velmora", "Settings", "BackupPath", "dflt") == "dflt";
    });
    EXPECT_EQ(o, Outcome::Held);
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// Reads are served from what was parsed, so every way the file changes must be seen.
TEST(Settings, ReadsFollowEveryChangeOfTheFile) {
  TempDir home;
  ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
  SaveSetting("Velmora", "Settings", "FormTop", "1111");
  EXPECT_EQ(GetSetting("Velmora", "Settings", "FormTop"), "1111");
  const std::string path = SettingsFilePath("Velmora");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Rewritten in place, same size, its modification time put back.
  WriteFile(path, "[Settings]\nFormTop=2222\n");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(GetSetting("Velmora", "Settings", "FormTop"), "2222");
  SaveSetting("Velmora", "Settings", "FormTop", "3333");
  EXPECT_EQ(GetSetting("Velmora", "Settings", "FormTop"), "3333");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(GetSetting("Velmora", "Settings", "FormTop", "gone"), "gone");
  TempDir other;
  ScopedEnv xdg2("XDG_CONFIG_HOME", other.path().c_str());
  EXPECT_EQ(GetSetting("Velmora", "Settings", "FormTop", "none"), "none");
}
