/*
 * Checks how command lines are split, how programs are found, and how they are started, waited for
 * and captured, using real scripts in temporary folders. The fixture sets the program directory to
 * such a folder, so a bare name like "record" resolves to the script a test has just written. The
 * id that Shell or ShellTied returns is then handed to a wait or a signal. A child can be
 * collected once, so the order of waits and kills within a test matters.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/error.h"
#include "winport/process.h"

using namespace winport;
using namespace testsupport;

TEST(CommandLine, SplitsByThePlatformRules) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  };
  // Backslashes count as escapes only before a quote: in the second argument of a \\\"x the first
  // two give one backslash and the third makes the quote literal, so the result is \"x, while d\\e
  // keeps both. The first word follows a simpler rule, in which a backslash does not protect the
  // closing quote.
  const Case cases[] = {
      {R"(XCOPY "D:\Tessaro\localize\prompts\ENU\*.*" "E:\Backup\ENU" /s /e /i /r /y)",
       {"XCOPY", R"(D:\Tessaro\localize\prompts\ENU\*.*)", R"(E:\Backup\ENU)", "/s", "/e", "/i", "/r", "/y"}},
      {R"(wavspeed.bat "D:\x.wav" "C:\Tools\myTempWAVFile1.wav" -speed:110 -tsm:ritmo.dll)",
       {"wavspeed.bat", R"(D:\x.wav)", R"(C:\Tools\myTempWAVFile1.wav)", "-speed:110", "-tsm:ritmo.dll"}},
      {R"(notepad.exe C:\Tools\logs\Velmora_Log_041222_18_01_33.TXT)",
       {"notepad.exe", R"(C:\Tools\logs\Velmora_Log_041222_18_01_33.TXT)"}},
      {R"("C:\Program Files\x.exe" arg)", {R"(C:\Program Files\x.exe)", "arg"}},
      {R"("C:\dir\"rest)", {R"(C:\dir\)", "rest"}},  // the program name ends at its quote
      {R"(a "b c\\" d)", {"a", R"(b c\)", "d"}},
      {R"(a \\\"x b\c d\\e)", {"a", R"(\"x)", R"(b\c)", R"(d\\e)"}},
      // A doubled quote inside quotes gives one quote and ends the quoted part.
      {R"(a "x""y" z)", {"a", R"(x"y z)"}},
      {R"(a "" b)", {"a", "", "b"}},
      {"  a\t b  ", {"a", "b"}},
      {"", {}},
      {R"(a "unterminated tail)", {"a", "unterminated tail"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.argv);
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir((cwd_ / "").c_str(), 0755); }
  TempDir app_, cwd_, pathDir_;
  // Declared after app_, so it is destroyed first and its exit action runs while that folder still
  // exists.
  ScopeExit appPath_ = ScopedSetting(SetAppPath, app_.path(), "");
};

TEST_F(ProcessTest, LooksInProgramDirectoryThenCurrentDirectoryThenPath) {
  ScopedEnv path("PATH", (pathDir_.path() + ":/usr/bin:/bin").c_str());
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The current directory belongs to the whole process. The lookups up to the second chdir use
  // EXPECT, so a failed one still gets there.
  ASSERT_EQ(::chdir(cwd_.path().c_str()), 0);
  // The same name goes into all three places; deleting the copies one by one reveals the next
  // place in the search order.
  for (const TempDir* d : {&app_, &cwd_, &pathDir_}) WriteScript(*d / "tool.bat", "exit 0");
  EXPECT_EQ(FindProgram("tool.bat"), app_ / "tool.bat");
  ::unlink((app_ / "tool.bat").c_str());
  EXPECT_EQ(FindProgram("tool.bat"), cwd_ / "tool.bat");
  ::unlink((cwd_ / "tool.bat").c_str());
  EXPECT_EQ(FindProgram("tool.bat"), pathDir_ / "tool.bat");
  EXPECT_EQ(FindProgram("no-such-tool"), "");
  // A path with backslashes is taken as it stands, mapped to the file system.
  EXPECT_EQ(FindProgram(pathDir_.path() + "\\tool.bat"), pathDir_ / "tool.bat");
  ASSERT_EQ(::chdir(old), 0);
}

TEST_F(ProcessTest, ShellStartsWithoutShellAndWaitEndsWithTheProcess) {
  // Shell characters reach the program untouched: nothing interprets them.
  WriteScript(app_ / "record", "printf '%s|' \"$@\" > \"$1\"");
  // The file name itself holds a semicolon and a command substitution. A shell in between would
  // split or expand it, and the script would not write to this path.
  std::string out = app_ / "out;$(x).txt";
  int32_t pid = Shell("record \"" + out + "\" '*' `y`", vbHide);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitForProcess(pid, -1));
  // The script prints its arguments with a bar after each one, its own output path first, so
  // quotes and backticks show up as plain characters.
  EXPECT_EQ(ReadFile(out), out + "|'*'|`y`|");
  // Already waited for: no such process any more.
  EXPECT_FALSE(WaitForProcess(pid, -1));
  // To waitpid, -1 means any child; here it has to count as no process.
  EXPECT_FALSE(WaitForProcess(-1, -1));
}

TEST_F(ProcessTest, ProgramNobodyWaitsForLeavesNoDefunctEntry) {
  WriteScript(app_ / "editor", "exit 0");
  const int32_t pid = Shell("editor", vbNormalFocus);
  ASSERT_GT(pid, 0);
  ReapWhenEnded(pid);
  // A defunct child still answers a signal test; a collected one is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asked again because the loop may have ended at its deadline; this call also sets the errno
  // checked next.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

// A converter whose run is over must not write on: it ends with the thread that waits for it.
TEST_F(ProcessTest, TiedCommandEndsWithTheThreadThatStartedItAndLeadsItsOwnGroup) {
  // With exec the sleep takes over the shell's process id, so the signal and the exit status
  // concern the sleep itself.
  WriteScript(app_ / "forever", "exec sleep 100000");
  int32_t pid = 0;
  std::thread starter([&] { pid = ShellTied("forever", vbHide); });
  starter.join();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getpgid(pid), pid);
  // The starter is gone: the kernel ends the child; a guard against a hang, not a measure.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The child has not been collected yet, so its id cannot have been reused, even if it has
  // already ended.
  ASSERT_GE(pidfd, 0);
  // A pidfd becomes readable when its process ends: poll gives 1 then, and 0 if the minute runs
  // out.
  struct pollfd p = {pidfd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the tied child outlived its starter";
  ::close(pidfd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

  // A program that cannot be started is reported like Shell's.
  EXPECT_THROW(ShellTied("no-such-program-here", vbHide), VbError);
  ::chmod((app_ / "forever").c_str(), 0644);
  // The file is still there but has lost its execute permission, so this failure differs from the
  // missing name above.
  EXPECT_THROW(ShellTied(app_ / "forever", vbHide), VbError);
}

TEST_F(ProcessTest, MissingProgramIsFileNotFound) {
  try {
    Shell("no-such-program.bat a b", vbHide);
    // Reached when Shell returns normally; without it a missing exception would pass unnoticed.
    FAIL() << "started";
  } catch (const VbError& e) {
    EXPECT_EQ(e.Number(), 53);
    EXPECT_EQ(e.Description(), "File not found");
  }
}

TEST_F(ProcessTest, TimedOutWaitStillCountsAsSuccess) {
  WriteScript(app_ / "slow", "exec sleep 5");
  int32_t pid = Shell("slow", vbHide);
  auto start = std::chrono::steady_clock::now();
  // The script runs for five seconds, so returning true in under three shows that the wait gave up
  // and still reported success.
  EXPECT_TRUE(WaitForProcess(pid, 100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::kill(pid, SIGKILL);
  // True again, because the timed-out wait left the child uncollected; this one collects it.
  EXPECT_TRUE(WaitForProcess(pid, -1));
}

TEST_F(ProcessTest, HiddenWindowGivesNoTerminalOutput) {
  WriteScript(app_ / "talk", "echo to-out; echo to-err >&2");
  for (WindowMode mode : {vbHide, vbNormalFocus}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::string sink = app_ / "terminal.txt";
    int fd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child inherits descriptors 1 and 2, so the test points its own at the file and checks
    // nothing until they are restored, or its messages would land there too.
    int saved1 = ::dup(1), saved2 = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    int32_t pid = Shell("talk", mode);
    WaitForProcess(pid, -1);
    ::dup2(saved1, 1);
    ::dup2(saved2, 2);
    ::close(saved1);
    ::close(saved2);
    ::close(fd);
    EXPECT_EQ(ReadFile(sink), mode == vbHide ? "" : "to-out\nto-err\n");
  }
}

TEST_F(ProcessTest, CaptureReadsOutputExitCodeAndEnforcesTheLimit) {
  WriteScript(app_ / "state", "echo 32; exit 4");
  CaptureResult r = RunAndCapture("state", 5000);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.output, "32\n");

  WriteScript(app_ / "hang", "echo partial; exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  // The limit of 200 ms has to cut a 30-second sleep short; the bound below leaves room for a slow
  // machine.
  r = RunAndCapture("hang", 200);
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A failed start is reported in the result here, where Shell throws.
  EXPECT_FALSE(RunAndCapture("no-such-program", 200).started);
}
