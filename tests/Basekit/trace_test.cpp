/*
 * Drives the trace facility through its settings file, its output targets, its callbacks and its
 * formatter. The shared instance reads trace.ini when it is first needed, so a test writes the
 * file before its first trace call and ends the instance before trying other settings. Lines are
 * observed either through the fixture's callback or by capturing the standard streams. Cases that
 * might block on the settings file run in a child process.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "internal.h"

using basekit::ToUtf8;

namespace {

class TraceTest : public BasekitTest {};

TEST_F(TraceTest, NoSettingsFileMeansLevelZeroUntilRaised) {
  Capture();
  EXPECT_EQ(TraceGetLevel(nullptr), 0);
  // A line held back by its level is a success, not an error.
  EXPECT_EQ(TracePrintf(nullptr, 1, u"hidden\n"), 0);
  EXPECT_TRUE(lines_.empty());
  // Reading the level must not create the settings file; storing a level, below, does.
  EXPECT_EQ(access(ini_.c_str(), F_OK), -1);

  ASSERT_EQ(TraceSetLevel(nullptr, 1), 0);
  ASSERT_EQ(lines_.size(), 1u);
  // The new level already applies when it is announced, so the announcement passes the filter at
  // level 1.
  EXPECT_EQ(lines_[0], u"TraceLevel=1\n");
  EXPECT_NE(ReadIni().find("[TRACE]"), std::string::npos);
  EXPECT_NE(ReadIni().find("Level=1"), std::string::npos);
}

TEST_F(TraceTest, OutputToSelectsTargetOrRefuses) {
  struct Case {
    const char* value;
    bool accepted;
  } cases[] = {{"", true},     {"console", true}, {"CONSOLE", true}, {"COM1", true},
               {"com7", true}, {"COMX", false},   {"file", false},   {"Consoles", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteIni(std::string("[TRACE]\nLevel=3\nOutputTo=") + c.value + "\n");
    // Standard error is captured around TraceInit because a refused target is reported there, with
    // no instance left to ask.
    testing::internal::CaptureStderr();
    HTRACE t = TraceInit(TRACE_VERSION, BasekitModuleHandle());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t != nullptr, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(TraceGetLevel(t), 3);
      // Without this release the next case would get the same shared instance back and its
      // settings would not be read.
      EXPECT_EQ(TraceTerm(t), 0);
    } else {
      EXPECT_EQ(err, std::string("Unknown trace OutputTo (") + c.value + ")\n");
    }
  }
}

TEST_F(TraceTest, TargetsWriteUtf8ToTheirStreams) {
  WriteIni("[TRACE]\nLevel=2\nOutputTo=Console\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TracePrintf(nullptr, 2, u"%s\n", u"Grüße"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Grüße\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Ending the instance makes the next call start over and read the new settings, which name no
  // target and so select standard error.
  while (TraceTerm(nullptr) == 0) {
  }

  WriteIni("[TRACE]\nLevel=2\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TracePrintf(nullptr, 2, u"debug\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug\n");
}

TEST_F(TraceTest, UnusableOutputToFailsEveryCall) {
  WriteIni("[TRACE]\nLevel=5\nOutputTo=file\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(TraceGetLevel(nullptr), -1);
  EXPECT_EQ(TracePrintf(nullptr, 1, u"x\n"), -1);
  // This query answers 0 where the other calls answer -1, because its result is a yes or no.
  EXPECT_EQ(TraceLevelIsEnabled(nullptr, 1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // No instance survives the refusal, so every one of the three calls tries again and reports
  // again.
  EXPECT_EQ(err, "Unknown trace OutputTo (file)\nUnknown trace OutputTo (file)\nUnknown trace OutputTo (file)\n");
}

TEST_F(TraceTest, SetLevelValidatesStoresAndAnnounces) {
  WriteIni("[Other]\nKeep=yes\n[trace]\nlevel=4\nOutputTo=COM2\n");
  Capture();
  // Section and key are found whatever their case: "[trace]" and "level" count as "[TRACE]" and
  // "Level".
  EXPECT_EQ(TraceGetLevel(nullptr), 4);

  EXPECT_EQ(TraceSetLevel(nullptr, 9), 0);
  EXPECT_EQ(TraceGetLevel(nullptr), 9);
  std::string ini = ReadIni();
  EXPECT_NE(ini.find("Level=9"), std::string::npos);
  // The old entry must be replaced, not joined by a second one. The search is case-sensitive, so
  // "Level=9" cannot satisfy it.
  EXPECT_EQ(ini.find("level=4"), std::string::npos);
  EXPECT_NE(ini.find("[Other]\nKeep=yes"), std::string::npos);
  EXPECT_NE(ini.find("OutputTo=COM2"), std::string::npos);

  // Levels run from 0 to 9, and -1 has a meaning of its own, so -2 and 10 are the nearest values
  // refused.
  for (int bad : {10, -2, 12, 1000}) {
    EXPECT_EQ(TraceSetLevel(nullptr, bad), -1) << bad;
    EXPECT_EQ(TraceGetLevel(nullptr), 9);
  }
  EXPECT_NE(ReadIni().find("Level=9"), std::string::npos);

  // Level 0 is written before the announcement, which it then silences.
  lines_.clear();
  EXPECT_EQ(TraceSetLevel(nullptr, 0), 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_NE(ReadIni().find("Level=0"), std::string::npos);

  WriteIni("[TRACE]\nLevel=6\n");
  // -1 takes the level from the file again: the instance stood at 0, the file was changed to 6
  // behind it, and 6 now applies without an announcement.
  EXPECT_EQ(TraceSetLevel(nullptr, -1), 0);
  EXPECT_EQ(TraceGetLevel(nullptr), 6);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(TraceTest, SettingsFileThatIsNoIniGivesDefaults) {
  // The first text starts with a NUL byte, so its length of 13 is given; as a plain literal it
  // would be empty. The others lack a section, leave it unclosed, or give a level that is negative
  // or no number.
  const std::string files[] = {std::string("\x00\xff\xfe garbage \x01", 13), "Level=7\n", "[TRACE\nLevel=7",
                               "[TRACE]\nLevel=-3\n", "[TRACE]\nLevel=abc\n"};
  for (const std::string& f : files) {
    WriteIni(f);
    EXPECT_EQ(TraceGetLevel(nullptr), 0);
    // The instance must go before the next round, or its level would hide what the next file says.
    while (TraceTerm(nullptr) == 0) {
    }
  }
}

// True when `body` held in a child process that ended; a read blocked on a FIFO never ends,
// and the limit only bounds such a failure.
bool HoldsAndEnds(const std::function<bool()>& body) {
  const pid_t pid = fork();
  // _exit ends the child at once, without the parent's exit handlers or the remaining tests, and
  // carries the verdict as its exit status.
  if (pid == 0) _exit(body() ? 0 : 1);
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  struct pollfd p = {fd, POLLIN, 0};
  // A process descriptor becomes readable when the process ends, which turns the poll into a wait
  // with a limit of 20 seconds.
  const bool ended = fd >= 0 && poll(&p, 1, 20000) == 1;
  if (fd >= 0) close(fd);
  // A child still blocked has to be killed first, or waitpid below would wait for it without end.
  if (!ended) kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  return ended && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// A trace.ini we cannot read is the user's: it gives the defaults, a new level still applies
// to the run, and the file is left exactly as it was.
TEST_F(TraceTest, SettingsFileTooBigOrNoFileIsLeftAlone) {
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"over 1 MB", [&] { WriteIni("[TRACE]\nLevel=4\n" + std::string((1 << 20) + 1, ';') + "\n"); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(ini_.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the previous case must go first, since mkfifo fails on a name that exists.
    unlink(ini_.c_str());
    c.make();
    struct stat before;
    ASSERT_EQ(lstat(ini_.c_str(), &before), 0);
    // The level is set in the child, so the instance in this process does not change.
    EXPECT_TRUE(HoldsAndEnds(
        [] { return TraceGetLevel(nullptr) == 0 && TraceSetLevel(nullptr, 3) == 0 && TraceGetLevel(nullptr) == 3; }));
    struct stat after;
    ASSERT_EQ(lstat(ini_.c_str(), &after), 0);
    // The same inode shows that no new file was put in its place; size and mode show that it was
    // neither written to nor turned into another kind.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

TEST_F(TraceTest, SharedInstanceIsCountedAndForeignHandlesRefused) {
  HTRACE a = TraceInit(TRACE_VERSION, BasekitModuleHandle());
  HTRACE b = TraceInit(TRACE_VERSION, BasekitModuleHandle());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(TraceTerm(a), 0);
  EXPECT_EQ(TraceGetLevel(a), 0);  // still alive after one release
  EXPECT_EQ(TraceTerm(b), 0);
  EXPECT_EQ(TraceTerm(a), -1);  // gone

  EXPECT_EQ(TraceInit(0x0101, BasekitModuleHandle()), nullptr);
  EXPECT_EQ(TraceInit(TRACE_VERSION, nullptr), nullptr);

  int local = 0;
  auto foreign = reinterpret_cast<HTRACE>(&local);
  EXPECT_EQ(TraceGetLevel(foreign), -1);
  EXPECT_EQ(TraceSetLevel(foreign, 3), -1);
  EXPECT_EQ(TraceOutput(foreign, 1, u"x"), -1);
  EXPECT_EQ(TracePrintf(foreign, 1, u"x"), -1);
  EXPECT_EQ(TraceSetCallback(foreign, nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(TraceLevelIsEnabled(foreign, 1), 0);
  EXPECT_EQ(TraceTerm(foreign), -1);
  // The refusals must not have written anything through the stray handle.
  EXPECT_EQ(local, 0);
}

TEST_F(TraceTest, CallbacksNeedBothHalves) {
  WriteIni("[TRACE]\nLevel=5\n");
  testing::internal::CaptureStderr();
  // An enable function without an output function is accepted but has no effect, and the line
  // still goes to standard error.
  EXPECT_EQ(TraceSetCallback(nullptr, this, &IsEnabled, nullptr, 0, 0), 0);
  EXPECT_EQ(TracePrintf(nullptr, 2, u"default\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "default\n");
  EXPECT_TRUE(lines_.empty());

  Capture();
  EXPECT_EQ(TracePrintf(nullptr, 2, u"mine\n"), 0);
  ASSERT_EQ(lines_.size(), 1u);

  // Output failing is reported; a level that does not pass is not a failure.
  auto failing = [](void*, int, const char16_t*, uintptr_t, uintptr_t) { return 1; };
  EXPECT_EQ(TraceSetCallback(nullptr, this, &IsEnabled, failing, 0, 0), 0);
  EXPECT_EQ(TracePrintf(nullptr, 2, u"x\n"), -1);
  EXPECT_EQ(TraceOutput(nullptr, 2, u"x\n"), -1);
  // Level 7 is above 5, so the failing output function is not called and there is no failure to
  // report.
  EXPECT_EQ(TraceOutput(nullptr, 7, u"x\n"), 0);
  EXPECT_EQ(TraceOutput(nullptr, 2, nullptr), -1);
}

TEST_F(TraceTest, LevelZeroLinesAreNeverWritten) {
  WriteIni("[TRACE]\nLevel=9\n");
  // Level 0 means silence as a setting, so a line of level 0 stays disabled even with the setting
  // at 9.
  EXPECT_EQ(TraceLevelIsEnabled(nullptr, 0), 0);
  EXPECT_EQ(TraceLevelIsEnabled(nullptr, 9), 1);
  EXPECT_EQ(TraceLevelIsEnabled(nullptr, 10), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TracePrintf(nullptr, 0, u"never\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TraceTest, FormatsAndCutsLongLines) {
  WriteIni("[TRACE]\nLevel=9\n");
  Capture();
  auto fmt = [&](auto... args) {
    lines_.clear();
    TracePrintf(nullptr, 1, args...);
    // The marker keeps a line that was not written apart from one that is empty.
    return lines_.empty() ? std::u16string(u"<none>") : lines_[0];
  };
  EXPECT_EQ(fmt(u"%s(%u) : *** TracePosition\n", u"a.cpp", 42u), u"a.cpp(42) : *** TracePosition\n");
  EXPECT_EQ(fmt(u"%d %d %ld %lu", -5, 0, -70000L, 4000000000UL), u"-5 0 -70000 4000000000");
  EXPECT_EQ(fmt(u"%08X = %02X %X %x", 0xBEEFu, 7u, 0xABCDEF12u, 255u), u"0000BEEF = 07 ABCDEF12 ff");
  // A null text prints as "(null)" rather than being read.
  EXPECT_EQ(fmt(u"100%% [%5d] [%-4u] [%s]", 42, 7u, (const char16_t*)nullptr), u"100% [   42] [7   ] [(null)]");
  EXPECT_EQ(fmt(u"trailing %"), u"trailing %");

  std::u16string big(3000, u'x');
  std::u16string line = fmt(u"%s", big.c_str());
  EXPECT_EQ(line.size(), 1023u);
  line = fmt(u"%05000d", 1);
  // The limit of 1023 characters holds for padding as well: a field width of 5000 is cut like a
  // long text.
  EXPECT_EQ(line.size(), 1023u);
}

}  // namespace
