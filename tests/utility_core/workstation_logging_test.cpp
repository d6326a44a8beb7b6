/*
 * Workstation details and the run's log are tested here against fixed surroundings: a fake
 * service, a clock that stands still, a UTC time zone, a set locale and a temporary program
 * folder, so names and contents can be compared exactly. A log starts with GenerateNewLogFileName,
 * which chooses and creates the folder and sweeps out old logs; opening writes the header, lines
 * follow, and closing keeps the path. Path and error count outlive the log, so the order of calls
 * matters. Cases about another user fork a child that changes its user, which needs root.
 */
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>

#include "VantrelVersion.h"
#include "WorkStationInfo.h"
#include "modLogging.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/events.h"
#include "winport/fs.h"
#include "winport/msgbox.h"
#include "winport/workstation.h"

using namespace winport;
using namespace testsupport;

namespace {

// Answers the two queries from its public fields, and either can be made to fail alone. Failed
// queries are counted as well, since calls goes up before the check.
class FakeService : public WorkstationService {
 public:
  int32_t platform = VER_PLATFORM_WIN32_NT;
  bool infoOk = true, userOk = true;
  std::string user = "alice", domain = "CORP";
  int calls = 0;
  int32_t PlatformId() override { return platform; }
  bool GetInfo(WkstaInfo102& out) override {
    ++calls;
    if (!infoOk) return false;
    // In order: platform id, computer, domain, major and minor version, LAN root and logged-on
    // users. The 500 is the record's own platform id, apart from what PlatformId above returns.
    out = WkstaInfo102{500, "VMS01", domain, 5, 2, "C:\\LANMAN", 3};
    return true;
  }
  bool GetUserInfo(WkstaUserInfo1& out) override {
    ++calls;
    if (!userOk) return false;
    // In order: user, logon domain, other domains and logon server.
    out = WkstaUserInfo1{user, "CORPLOGON", "OTHER1 OTHER2", "DC01"};
    return true;
  }
};

// Local time in the test's fixed zone.
std::time_t At(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0: December 2004 is 104 and 11.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime find out for itself whether summer time applies on that day.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

TEST(WorkStationInfoTest, PropertiesFollowTheService) {
  struct Case {
    const char* what;
    int32_t platform;
    bool infoOk, userOk;
    std::string user, domain;
  };
  // The last two columns are the expected results. The user comes from one query and the domain
  // from the other, so a failed query empties just its own.
  const Case cases[] = {
      {"both queries answer", VER_PLATFORM_WIN32_NT, true, true, "alice", "CORP"},
      {"workstation query fails", VER_PLATFORM_WIN32_NT, false, true, "alice", ""},
      {"user query fails", VER_PLATFORM_WIN32_NT, true, false, "", "CORP"},
      {"outside the NT family", 1, true, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = std::make_shared<FakeService>();
    fake->platform = c.platform;
    fake->infoOk = c.infoOk;
    fake->userOk = c.userOk;
    // Installed before w is made, and both are new in each round, so no answer of an earlier case
    // can be seen.
    const ScopeExit service = ScopedSetting(SetWorkstationService, fake, nullptr);
    WorkStationInfo w;
    EXPECT_EQ(w.UserName(), c.user);
    EXPECT_EQ(w.Domain(), c.domain);
    // Depends on the platform alone: it stays true when both or either of the queries fail.
    EXPECT_EQ(w.IsWindowsNT(), c.platform == VER_PLATFORM_WIN32_NT);
    if (c.platform != VER_PLATFORM_WIN32_NT) {
      EXPECT_EQ(fake->calls, 0);  // no service call outside NT
      EXPECT_EQ(w.ComputerName(), "");
      EXPECT_EQ(w.LoggedOnUsers(), 0);
    }
    if (c.infoOk && c.platform == VER_PLATFORM_WIN32_NT) {
      EXPECT_EQ(w.ComputerName(), "VMS01");
      EXPECT_EQ(w.PlatformId(), 500);
      EXPECT_EQ(w.VerMajor(), 5);
      EXPECT_EQ(w.VerMinor(), 2);
      EXPECT_EQ(w.LanRoot(), "C:\\LANMAN");
      EXPECT_EQ(w.LoggedOnUsers(), 3);
    }
    if (c.userOk && c.platform == VER_PLATFORM_WIN32_NT) {
      EXPECT_EQ(w.LogonDomain(), "CORPLOGON");
      EXPECT_EQ(w.OtherDomains(), "OTHER1 OTHER2");
      EXPECT_EQ(w.LogonServer(), "DC01");
    }
  }
}

// The system's own source names the effective user as id(1) does, and, where the test may
// change user, the effective user of a process whose real user is still root.
TEST(WorkStationInfoTest, RealSourceNamesTheEffectiveUser) {
  std::string expected;
  // The expected name comes from a separate program, so the code under test is not compared with
  // itself.
  if (FILE* id = ::popen("id -un", "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, id)) expected = line;
    ::pclose(id);
  }
  // fgets keeps the line's newline, which is no part of the name.
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  ASSERT_FALSE(expected.empty()) << "id -un named nobody";
  {
    WorkStationInfo w;
    EXPECT_TRUE(w.IsWindowsNT());
    EXPECT_EQ(w.UserName(), expected);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  // A child changes its user, so the test process stays root for the tests after it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // seteuid changes the effective user and leaves the real one at root, which getuid confirms;
    // with both changed the test could not tell which is named. Exit status 2 means this
    // preparation failed.
    if (::seteuid(uid) != 0 || ::getuid() != 0) ::_exit(2);
    WorkStationInfo w;
    ::_exit(w.UserName() == "nobody" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status << " (1: another name)";
}

// Members are set up in the order they are declared: the time zone before now_ is worked out in
// it, the folder before the application path, and fake_ and boxes_ before the guards that use
// them. At the end the same order runs backwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the TZ set by tz_ into effect; localtime_r, for one, need not look at the variable
    // again by itself.
    tzset();
    // Done before and after, so no test works with workstation details obtained from another
    // test's service.
    ResetWorkStationInfo();
  }
  void TearDown() override {
    CloseLogFile();
    ResetWorkStationInfo();
  }
  std::string Logs() const { return app_ / "logs"; }

  ScopedEnv tz_{"TZ", "UTC"};
  // LC_ALL outranks the other locale variables, so it has to be unset for LANG to count.
  ScopedEnv lcAll_{"LC_ALL", nullptr};
  ScopedEnv lang_{"LANG", "en_US.UTF-8"};
  TempDir app_;
  std::shared_ptr<FakeService> fake_ = std::make_shared<FakeService>();
  std::time_t now_ = At(2004, 12, 22, 18, 1, 33);
  std::vector<std::string> boxes_;
  ScopeExit appPath_ = ScopedSetting(SetAppPath, app_.path(), "");
  ScopeExit exeName_ = ScopedSetting(SetAppExeName, "Velmora", "");
  ScopeExit service_ = ScopedSetting(SetWorkstationService, fake_, nullptr);
  // The two numbers decode to 3.1(1.11). The last argument is read before the new version is set,
  // so it holds the old one to put back.
  ScopeExit version_ = ScopedSetting([](const VantrelVersionInfo& v) { LocalVantrelVersion = v; },
                                     DecodeVantrelVersion(0x30001, 0x1000B), LocalVantrelVersion);
  // Reads now_ at each call, so a test moves the clock by assigning to it.
  ScopeExit clock_ = ScopedSetting(
      SetLogClock, [this] { return now_; }, nullptr);
  ScopeExit answerer_ =
      ScopedReplace(SetMsgBoxAnswerer, [this](const std::string& t, int32_t, const std::string& title) {
        boxes_.push_back(title + ": " + t);
        return vbOK;
      });
};

TEST_F(LogTest, ARunWritesHeaderAndLinesWithCrLf) {
  now_ = At(2004, 12, 22, 18, 1, 33);
  int events = 0;
  const ScopeExit hook = ScopedReplace(SetDoEventsHook, [&] { ++events; });
  const std::string path = GenerateNewLogFileName();
  // The name carries the date as yymmdd and then the time on a 24-hour clock. It is joined with
  // backslashes, so MapPath is needed before the host can open it.
  EXPECT_EQ(path, app_.path() + "\\logs\\Velmora_Log_041222_18_01_33.TXT");
  EXPECT_EQ(LogFilePath(), path);
  OpenLogFile(path);
  WriteLogLine("Adjusting prompts with setting: %110", true);
  // Empty text still gives a line, with just the time in front.
  WriteLogLine("", true);
  WriteLogLine("    Converting D:\\p\\x.wav", true);
  CloseLogFile();
  const std::string rule(64, '=');
  EXPECT_EQ(ReadFile(MapPath(path)), rule +
                                         "\r\n"
                                         "Running Velmora, version 1.0.8\r\n\r\n"
                                         "Local Vantrel version=3.1(1.11)\r\n"
                                         "User running application=alice\\CORP\r\n"
                                         "Local time=12/22/2004 6:01:33 PM\r\n" +
                                         rule +
                                         "\r\n\r\n"
                                         "12/22/2004 6:01:33 PM: Adjusting prompts with setting: %110\r\n"
                                         "12/22/2004 6:01:33 PM: \r\n"
                                         "12/22/2004 6:01:33 PM:     Converting D:\\p\\x.wav\r\n");
  EXPECT_EQ(LogErrorCount(), 0);
  // Six header lines and the three written here make 9; the empty lines in the header belong to
  // the line before them.
  EXPECT_EQ(events, 9);  // the window may repaint after every line
  EXPECT_TRUE(boxes_.empty());
  // Closed: the path is kept for showing the log.
  EXPECT_EQ(LogFilePath(), path);
}

TEST_F(LogTest, HeaderWithoutWorkstationInformation) {
  fake_->platform = 1;
  const std::string path = GenerateNewLogFileName();
  OpenLogFile(path);
  CloseLogFile();
  // User and domain are empty outside the NT family, so just the backslash between them is left.
  EXPECT_NE(ReadFile(MapPath(path)).find("\r\nUser running application=\\\r\n"), std::string::npos);
}

TEST_F(LogTest, ErrorLinesAreCountedAfterTheHeader) {
  struct Case {
    const char* text;
    bool withTime;
    int count;
  };
  // count is the total after the line. The mark counts in any mix of case and after blanks, but
  // only at the start of the text; the time put in front does not hide it.
  const Case lines[] = {
      {"(error) file name used for target conversion not created: x", true, 1},
      {"(ERROR) in capitals", false, 2},
      {"    (error) indented like the run's lines", true, 3},
      // A prompt's name may hold the word: a clean run is no run with errors.
      {"    Converting /prompts/ENU/(error).wav", true, 3},
      {"text with (Error) inside", true, 3},
      {"error without brackets", true, 3},
      {"(error", true, 3},
  };
  OpenLogFile(GenerateNewLogFileName());
  EXPECT_EQ(LogErrorCount(), 0);
  for (const auto& l : lines) {
    SCOPED_TRACE(l.text);
    WriteLogLine(l.text, l.withTime);
    EXPECT_EQ(LogErrorCount(), l.count);
  }
  CloseLogFile();
  // No log open: nothing is written, but the count still counts; a new log resets it.
  WriteLogLine("(error) late", true);
  EXPECT_EQ(LogErrorCount(), 4);
  OpenLogFile(GenerateNewLogFileName());
  EXPECT_EQ(LogErrorCount(), 0);
}

TEST_F(LogTest, TwoRunsInOneSecondShareTheFile) {
  std::string first = GenerateNewLogFileName();
  OpenLogFile(first);
  WriteLogLine("first run", false);
  CloseLogFile();
  ::chmod(MapPath(first).c_str(), 0444);  // replaced even when read-only
  std::string second = GenerateNewLogFileName();
  // The clock has not moved and the name goes down to the second, so both runs get the same one.
  EXPECT_EQ(first, second);
  OpenLogFile(second);
  WriteLogLine("second run", false);
  CloseLogFile();
  std::string content = ReadFile(MapPath(second));
  // Opening starts the file anew; nothing is appended to the earlier run's log.
  EXPECT_EQ(content.find("first run"), std::string::npos);
  EXPECT_NE(content.find("second run"), std::string::npos);
}

TEST_F(LogTest, SweepRemovesOnlyItsOwnLogsOlderThanThirtyCalendarDays) {
  // Thirty calendar days before 22 December is 22 November. A log from 21 November 23:59:59 is
  // just 30 days and 61 seconds old but 31 calendar days back, so it goes, while any hour of 22
  // November stays.
  now_ = At(2004, 12, 22, 0, 1, 0);
  ASSERT_EQ(::mkdir(Logs().c_str(), 0755), 0);
  ::mkdir((Logs() + "/sub").c_str(), 0755);
  const std::string log = AppExeName() + "_Log_";
  struct Case {
    std::string name;
    std::time_t modified;
    bool stays;
  };
  const Case files[] = {
      {log + "041221_23_59_00.TXT", At(2004, 12, 21, 23, 59, 0), true},
      {log + "041122_23_59_59.TXT", At(2004, 11, 22, 23, 59, 59), true},
      {log + "041121_00_00_00.TXT", At(2004, 11, 21, 0, 0, 0), false},
      {log + "041121_23_59_59.txt", At(2004, 11, 21, 23, 59, 59), false},
      {"readonly_old", At(2004, 10, 1, 12, 0, 0), true},
      // Whatever else the folder holds is not ours to sweep.
      {"old.wav", At(2003, 1, 1, 12, 0, 0), true},
      {log + "041121_00_00_00.TXT.bak", At(2003, 1, 1, 12, 0, 0), true},
      {"Other_Log_041121_00_00_00.TXT", At(2003, 1, 1, 12, 0, 0), true},
      {"sub/" + log + "031121_00_00_00.TXT", At(2003, 1, 1, 12, 0, 0), true},
  };
  for (const auto& f : files) {
    WriteFile(Logs() + "/" + f.name, "x");
    // Set after the write, which itself moves the modification time to the present.
    SetDateLastModified(Logs() + "/" + f.name, f.modified);
  }
  ::chmod((Logs() + "/" + files[2].name).c_str(), 0444);
  // A link named like an old log is never followed.
  const std::string outside = Logs() + "/sub/target";
  WriteFile(outside, "x");
  ASSERT_EQ(::symlink(outside.c_str(), (Logs() + "/" + log + "031121_00_00_00.TXT").c_str()), 0);
  // Asking for a name is enough to start the sweep; no log has to be opened.
  GenerateNewLogFileName();
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(FileExists(Logs() + "/" + f.name), f.stays);
  }
  EXPECT_TRUE(FileExists(outside));
}

TEST_F(LogTest, MissingFolderIsCreatedAndAFailureIsReported) {
  OpenLogFile(GenerateNewLogFileName());
  CloseLogFile();
  EXPECT_TRUE(FolderExists(Logs()));
  EXPECT_TRUE(FileExists(LogFilePath()));
  EXPECT_TRUE(boxes_.empty());
  // A program directory that is a file, and a state folder below a file: the folder cannot be made.
  WriteFile(app_ / "not-a-dir", "");
  // appPath_ puts back the empty path at the end whatever is set in between.
  SetAppPath(app_ / "not-a-dir");
  ScopedEnv state("XDG_STATE_HOME", (app_ / "not-a-dir/state").c_str());
  std::string path = GenerateNewLogFileName();
  // The name is still returned after the failure. Its folder is the state folder, with slashes,
  // and the file name is joined to it with a backslash.
  EXPECT_EQ(path, app_.path() + "/not-a-dir/state/Velmora/logs\\Velmora_Log_041222_18_01_33.TXT");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Velmora: (error):76 (Path not found) in procedure GenerateNewLogFileName of Module Module1");
  OpenLogFile(path);  // goes on without a usable log
  WriteLogLine("(error) nowhere", true);
  // The count does not need a file, so the error is not lost with the log.
  EXPECT_EQ(LogErrorCount(), 1);
}

TEST_F(LogTest, LogsGoBesideTheProgramWhereItMayWriteElseToTheStateFolder) {
  const std::string state = app_ / "state";
  const std::string home = app_ / "home";
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> layout;  // the program directory to make
    const char* stateHome;                               // XDG_STATE_HOME, nullptr: unset
    std::function<std::string(const std::string& dir)> expected;
  };
  // The three places a log can go: beside the program, below XDG_STATE_HOME, or below .local/state
  // in the home folder when that variable is unset or not an absolute path.
  auto beside = [](const std::string& dir) { return dir + "\\logs"; };
  auto inState = [&](const std::string&) { return state + "/Velmora/logs"; };
  auto inHome = [&](const std::string&) { return home + "/.local/state/Velmora/logs"; };
  const Case cases[] = {
      {"build tree", [](const std::string& d) { ::mkdir(d.c_str(), 0755); }, state.c_str(), beside},
      {"logs folder present",
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0755);
         ::mkdir((d + "/logs").c_str(), 0755);
       },
       state.c_str(), beside},
      // As installed, run by root: the link's target is named.
      {"logs links to a writable folder",
       [this](const std::string& d) {
         ::mkdir(d.c_str(), 0755);
         ::mkdir((app_ / "varlog").c_str(), 0755);
         ::symlink((app_ / "varlog").c_str(), (d + "/logs").c_str());
       },
       state.c_str(), [this](const std::string&) { return app_ / "varlog"; }},
      // Planted by whoever may write the program folder: neither written nor swept through.
      {"logs links elsewhere, made by another user",
       [this](const std::string& d) {
         ::mkdir(d.c_str(), 0755);
         ::mkdir((app_ / "theirs").c_str(), 0755);
         ::symlink((app_ / "theirs").c_str(), (d + "/logs").c_str());
         // lchown changes the link itself, not the folder it leads to. Only root can give it away;
         // otherwise the link stays the tester's own and is followed, so the expected folder below
         // depends on the user as well.
         if (::geteuid() == 0) {
           EXPECT_EQ(::lchown((d + "/logs").c_str(), 65534, 65534), 0);
         } else {
           std::fprintf(stderr, "not root: the planted link is ours, the case proves less\n");
         }
       },
       state.c_str(),
       ::geteuid() == 0 ? std::function<std::string(const std::string&)>(inState)
                        : [this](const std::string&) { return app_ / "theirs"; }},
      {"logs link leads nowhere",
       [this](const std::string& d) {
         ::mkdir(d.c_str(), 0755);
         ::symlink((app_ / "missing").c_str(), (d + "/logs").c_str());
       },
       state.c_str(), inState},
      {"logs is a file",
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0755);
         WriteFile(d + "/logs", "");
       },
       state.c_str(), inState},
      {"program directory missing", [](const std::string&) {}, state.c_str(), inState},
      {"no state home: the home folder's", [](const std::string&) {}, nullptr, inHome},
      {"relative state home is ignored", [](const std::string&) {}, "rel/state", inHome},
  };
  ScopedEnv homeEnv("HOME", home.c_str());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, bin0, bin1 and so on, so no layout sees what an earlier
    // one made.
    const std::string dir = app_ / ("bin" + std::to_string(n++));
    c.layout(dir);
    SetAppPath(dir);
    ScopedEnv stateEnv("XDG_STATE_HOME", c.stateHome);
    EXPECT_EQ(LogFolder(), c.expected(dir));
    // The folder is made with its parents, and the log opens there.
    const std::string path = GenerateNewLogFileName();
    EXPECT_EQ(path, c.expected(dir) + "\\Velmora_Log_041222_18_01_33.TXT");
    OpenLogFile(path);
    CloseLogFile();
    EXPECT_TRUE(FileExists(path));
    // boxes_[0] is evaluated only when the check fails, and then there is at least one box.
    EXPECT_TRUE(boxes_.empty()) << boxes_[0];
  }
}

// An installed program directory belongs to root: another user logs to the state folder.
TEST_F(LogTest, AnotherUserLogsBesideTheProgramOnlyWhereHeMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  ::chmod(app_.path().c_str(), 0755);
  // Mode 0755 lets nobody enter the first folder but not write there; the second is handed over to
  // him. The temporary folder above them was opened for passing through.
  const std::string rootOwned = app_ / "root-owned", theirs = app_ / "theirs";
  ::mkdir(rootOwned.c_str(), 0755);
  ::mkdir(theirs.c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), uid, gid), 0);
  // This folder need not exist: LogFolder is asked where logs would go, and no log is opened.
  ScopedEnv state("XDG_STATE_HOME", "/nonexistent/state");
  struct Case {
    std::string dir, expected;
  };
  const Case cases[] = {{rootOwned, "/nonexistent/state/Velmora/logs"}, {theirs, theirs + "\\logs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    SetAppPath(c.dir);
    // The child cannot change the parent's variables, so it sends the folder it got through a
    // pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The group goes first: after setuid the process is no longer root and could not change its
      // group.
      if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
      const std::string folder = LogFolder();
      if (::write(fds[1], folder.data(), folder.size()) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string seen;
    char buf[512];
    // read gives 0 once all write ends are closed. The parent closed its own just before; left
    // open, it would keep this loop waiting after the child has ended.
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(r));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST_F(LogTest, DateAndTimeFollowTheLocale) {
  struct Case {
    const char* locale;
    std::time_t when;
    const char* text;
  };
  // Midnight is 12 AM and noon 12 PM, and American day and month have no leading zero. The C
  // locale gives the American form too.
  const Case cases[] = {
      {"en_US.UTF-8", At(2004, 12, 22, 18, 1, 33), "12/22/2004 6:01:33 PM"},
      {"en_US", At(2004, 1, 5, 0, 0, 7), "1/5/2004 12:00:07 AM"},
      {"C", At(2004, 1, 5, 12, 30, 0), "1/5/2004 12:30:00 PM"},
      // British settings: day first, the year in full, a 24-hour clock.
      {"en_GB.UTF-8", At(2004, 12, 22, 18, 1, 33), "22/12/2004 18:01:33"},
  };
  // The British locale is compiled for the test, so the machine needs none installed.
  const std::string locales = app_ / "locales";
  ::mkdir(locales.c_str(), 0755);
  const std::string build = "localedef -i en_GB -f UTF-8 " + locales + "/en_GB.UTF-8 >/dev/null 2>&1";
  const bool haveBritish = std::system(build.c_str()) == 0;
  // Makes the C library look for locales in the folder just filled, so en_GB is found there.
  ScopedEnv locpath("LOCPATH", locales.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    if (std::string(c.locale) == "en_GB.UTF-8" && !haveBritish) {
      ADD_FAILURE() << "localedef could not build en_GB (package locales)";
      // Counts as a failure, but the remaining cases still run.
      continue;
    }
    ScopedEnv lang("LANG", c.locale);
    EXPECT_EQ(GeneralDateTime(c.when), c.text);
  }
  // LC_TIME outranks LANG for dates; the time in a log's name has the same fixed form here as
  // under en_US in the tests above.
  ScopedEnv lcTime("LC_TIME", "C");
  EXPECT_EQ(LogNameTime(At(2004, 12, 22, 18, 1, 33)), "041222_18_01_33");
}
