// Velmora --batch run as its own process over a temporary host: the real
// start-up gates, listing, speed run and restore, without a display.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "RunCore.h"
#include "host.h"
#include "modLocalize.h"
#include "velmora_process.h"

namespace {

std::string T(int id) { return mymyLoadString(id); }

class HeadlessTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A copy, not a link: the program directory is where the executable lies.
    fs::copy_file(VELMORA_EXE, bin_ / "Velmora");
    // Written with the default length, 4000 samples, from which the bounds in the first test are
    // worked out.
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) WritePrompt(PromptDir("ENU") / name);
  }

  Outcome Run(const std::vector<std::string>& args) {
    Launch l;
    l.argv = {(bin_ / "Velmora").string()};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.out = root_ / "stdout";
    l.err = root_ / "stderr";
    return FinishProcess(StartProcess(l), l);
  }

  // The same run on a terminal: everything it wrote there, both streams together.
  std::string RunOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> all = {(bin_ / "Velmora").string()};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must not be changed or freed before
    // execv has used them. The array is built before the fork, so the child has little left to do.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its standard input, output and error, so the program sees
    // a terminal on each of them.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit ends the child at once; returning would let a second
      // copy of the test program carry on with the tests.
      _exit(127);
    }
    std::string seen;
    char buf[4096];
    ssize_t n;
    // The terminal reports an error once the program has ended and closed it.
    while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, size_t(n));
    close(master);
    // Waits only after the output has been read to its end. The other way round, a program that
    // filled the terminal's buffer would block while this one waited for it. The exit status is
    // not looked at.
    waitpid(pid, nullptr, 0);
    return seen;
  }

  // Lists the folder itself, so a file added to or lost from the top of the set shows up when two
  // results are compared. Subfolders are not entered.
  std::map<std::string, std::string> Prompts() {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(PromptDir("ENU")))
      if (e.is_regular_file()) m[e.path().filename().string()] = ReadFile(e.path());
    return m;
  }

  // A missing folder and an empty one both count as no logs. The first test guards the second,
  // since is_empty throws on a path that does not exist.
  bool LogsWritten() const { return fs::exists(bin_ / "logs") && !fs::is_empty(bin_ / "logs"); }

  // The log named on standard output, as lines without their time stamps.
  std::vector<std::string> LogOf(const Outcome& r) {
    // Standard output must hold the log's path and nothing else. Once the line ends are cut off,
    // any further text would make this no valid file name, and the check below fails.
    std::string path = r.out;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    EXPECT_TRUE(fs::is_regular_file(path)) << "standard output: " << r.out;
    std::vector<std::string> lines;
    for (const std::string& line : ReadLines(path)) lines.push_back(Untimed(line));
    return lines;
  }

  std::string Backup() const { return (root_ / "backup").string(); }

  HeadlessEnvironment environment_;
};

// Compares whole lines, so the expected text must include the leading spaces of an indented entry.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(HeadlessTest, CleanRunBacksUpConvertsAndNamesItsLog) {
  const auto before = Prompts();
  // The language is given in lower case, while the expected log lines carry the folder name ENU:
  // the code is matched without regard to case.
  const Outcome r = Run({"--batch", "--language", "enu", "--speed", "120", "--backup", Backup(), "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(T(16)), std::string::npos) << r.err;
  // Quiet when standard error is no terminal.
  EXPECT_EQ(r.err.find("prompt 1 of"), std::string::npos) << r.err;

  const auto log = LogOf(r);
  EXPECT_TRUE(Contains(log, "Adjusting prompts with setting: %120")) << r.out;
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(Contains(log, "    Converting " + RootPath() + "localize/prompts/ENU/" + name)) << name;
    EXPECT_EQ(ReadFile(root_ / "backup" / "ENU" / name), bytes) << name;
    // 4000 samples at 120 percent: about 3333 left.
    const long data = WavDataBytes(PromptDir("ENU") / name);
    // A prompt left at 4000 lies above these bounds, and one converted twice (4000 / 1.44, about
    // 2778) lies below them.
    EXPECT_GT(data, 3000) << name;
    EXPECT_LT(data, 3700) << name;
  }
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("Completed prompt update at: ", 0) == 0; }));
  // rfind with position 0 can match at the start of the line and nowhere else, so an "(error)"
  // further in, such as in a file name, does not count.
  for (const std::string& line : log) EXPECT_NE(line.rfind("(error)", 0), 0u) << line;
}

TEST_F(HeadlessTest, ProgressLineNamesEachCheckedPromptOnATerminal) {
  const std::string seen = RunOnTerminal({"--batch", "--language", "ENU", "--speed", "90", "--yes"});
  // Each text is searched for with its carriage return, which takes the cursor back so that the
  // next prompt overwrites the line.
  for (const char* line : {"\rprompt 1 of 3: ", "\rprompt 2 of 3: ", "\rprompt 3 of 3: "})
    EXPECT_NE(seen.find(line), std::string::npos) << line << " in " << seen;
  EXPECT_NE(seen.find("prompt 3 of 3: " + (PromptDir("ENU") / "c.wav").string()), std::string::npos) << seen;
  EXPECT_NE(seen.find(T(16)), std::string::npos) << seen;
}

// Runs that end otherwise: the box that says why, the exit status, and the prompts left alone.
TEST_F(HeadlessTest, StoppedOrFailingRunsLeaveThePromptsAndSayWhy) {
  struct Case {
    const char* what;
    // Changes the host for one case and may be null. It must not alter the ENU prompts, because
    // they are compared with what they were before it ran.
    std::function<void()> host;
    std::vector<std::string> args;
    int status;
    std::string printed;
    bool logWithErrors = false;
  };
  // Has no --yes, so each case must add it or be meant to show a question left unanswered.
  const std::vector<std::string> run = {"--batch", "--language", "ENU", "--speed", "80"};
  auto with = [&](std::vector<std::string> more) {
    auto a = run;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Case cases[] = {
      {"server on line",
       [this] {
         HostSettings s;
         s.state = "32";
         WriteRegistry(s);
       },
       with({"--yes"}), 2, T(55)},
      {"status component missing",
       [this] {
         HostSettings s;
         s.state = "";
         WriteRegistry(s);
       },
       with({"--yes"}), 2, T(55)},
      {"server too old",
       [this] {
         HostSettings s;
         s.versionNumber = 0x30000;
         WriteRegistry(s);
       },
       with({"--yes"}), 2, T(36)},
      {"no prompt set loaded",
       [this] {
         HostSettings s;
         s.hasLanguages = false;
         WriteRegistry(s);
       },
       with({"--yes"}), 2, T(54)},
      {"question refused", [this] { fs::create_directories(root_ / "backup" / "DEU"); }, with({"--backup", Backup()}),
       2, T(51)},
      // The only originals may be in there: a general yes does not throw them away.
      {"yes is no answer to overwriting a backup", [this] { fs::create_directories(root_ / "backup" / "DEU"); },
       with({"--backup", Backup(), "--yes"}), 2, T(51) + " [No]"},
      {"language not loaded",
       nullptr,
       {"--batch", "--language", "DEU", "--speed", "80", "--yes"},
       2,
       "prompt set DEU is not loaded"},
      {"converter fails",
       [this] {
         // The reset at the head of the loop does not bring the real converter back, so this case
         // has to stay last; one placed after it would meet the failing script.
         fs::remove(bin_ / "sonvert");
         std::ofstream(bin_ / "sonvert") << "#!/bin/sh\nexit 1\n";
         fs::permissions(bin_ / "sonvert", fs::perms::owner_all);
       },
       with({"--yes"}), 1, T(52), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Registry, backup and logs are reset before c.host() makes its change, so a case does not
    // inherit the previous one's settings or backup folder.
    WriteRegistry(HostSettings());
    fs::remove_all(root_ / "backup");
    fs::remove_all(bin_ / "logs");
    const auto before = Prompts();
    if (c.host) c.host();
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    EXPECT_EQ(Prompts(), before);
    // A run that reached the converter leaves a log and prints its path. One stopped earlier, with
    // status 2, must leave both standard output and the log folder empty.
    if (c.logWithErrors) {
      const auto log = LogOf(r);
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("(error) file name used for target conversion not created: ", 0) == 0;
      })) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(LogsWritten());
    }
  }
}

TEST_F(HeadlessTest, RestoreCopiesTheBackupBackOnlyWhenConfirmed) {
  WritePrompt(root_ / "backup" / "ENU" / "a.wav", 1000);
  // The backup was made by hand here, not by a run, so its record is added separately. An empty
  // string means that worked.
  ASSERT_EQ(RecordBackup(Backup(), "ENU", 120), "");
  // The backup holds 1000 samples and the prompt has the default length, so the two can be told
  // apart.
  const std::string saved = ReadFile(root_ / "backup" / "ENU" / "a.wav");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string printed;
    bool restored;
  };
  // The confirmed case comes last: after it a.wav equals the saved copy, and a wrongful restore in
  // a later case could not be seen.
  const Case cases[] = {
      {"refused", {"--batch", "--restore", "--backup", Backup()}, 2, T(3), false},
      {"missing folder", {"--restore", "--backup", Backup() + "-none", "--yes"}, 2, T(20), false},
      {"confirmed", {"--batch", "--restore", "--backup", Backup(), "--yes"}, 0, T(56), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = ReadFile(PromptDir("ENU") / "a.wav");
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(PromptDir("ENU") / "a.wav"), c.restored ? saved : old);
    // b.wav is not in the backup; a restore must leave it and not empty the set first.
    EXPECT_NE(ReadFile(PromptDir("ENU") / "b.wav"), "");
  }
}

TEST_F(HeadlessTest, FailedRestoreEndsWithErrors) {
  WritePrompt(root_ / "backup" / "DEU" / "sub" / "x.wav", 1000);
  ASSERT_EQ(RecordBackup(Backup(), "DEU", 120), "");
  // A plain file takes the name DEU, so the folder that sub/x.wav needs cannot be made and the
  // copy fails.
  std::ofstream(PromptDir("DEU")) << "a file where the language folder should go";
  const Outcome r = Run({"--batch", "--restore", "--backup", Backup(), "--yes"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(T(12)), std::string::npos) << r.err;
  // T(56) is what a completed restore prints, as the test above shows, so it must not appear
  // beside the failure.
  EXPECT_EQ(r.err.find(T(56)), std::string::npos) << r.err;
}

// Without arguments the program opens its window; with none to open (no
// display, or a build without the window) it says to run --batch instead.
TEST_F(HeadlessTest, WithoutArgumentsAndNoWindowToOpenItPointsToBatch) {
  // Named variables, so the three settings last until the end of the test. Unnamed temporaries
  // would be destroyed in their own statements, before the program starts.
  testsupport::ScopedEnv platform{"QT_QPA_PLATFORM", nullptr};
  testsupport::ScopedEnv display{"DISPLAY", nullptr};
  testsupport::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
  const auto before = Prompts();
  const Outcome r = Run({});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Velmora --batch"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Prompts(), before);
}

// The options --help lists one a line, and the synopses above them (the usage
// text's own and the man page's) name every one of them and no other.
TEST_F(HeadlessTest, EverySynopsisNamesEveryOption) {
  auto optionsIn = [](const std::string& text) {
    // Every "--" followed by a lower-case letter, then letters and hyphens.
    std::set<std::string> names;
    auto inName = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
    // The search resumes two characters after `at`, so a "--" that begins no name is stepped over.
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      if (at + 2 >= text.size() || text[at + 2] < 'a' || text[at + 2] > 'z') continue;
      size_t end = at + 2;
      while (end < text.size() && inName(text[end])) ++end;
      names.insert(text.substr(at, end - at));
      // Makes up for the + 2 in the loop. For "--speed" found at 0, end is 7 and at becomes 5, so
      // the next search starts at 7, just behind the name.
      at = end - 2;
    }
    return names;
  };
  const Outcome help = Run({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::set<std::string> listed;
  std::istringstream lines(help.out);
  // Takes the lines that begin with two spaces and "--". In "  --speed PERCENT" the next space is
  // at 9, so 7 characters, "--speed", are kept; with no such space, the rest of the line is taken.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  --", 0) == 0) listed.insert(line.substr(2, line.find(' ', 2) - 2));
  // Without this, a change in the help's layout could leave the sets empty, and empty sets would
  // compare as equal.
  ASSERT_GE(listed.size(), 2u) << help.out;

  // The synopsis of the help is the part before its first blank line.
  EXPECT_EQ(optionsIn(help.out.substr(0, help.out.find("\n\n"))), listed) << help.out;

  const std::string page = ReadFile(VELMORA_MAN_PAGE);
  const size_t from = page.find(".SH SYNOPSIS");
  ASSERT_NE(from, std::string::npos);
  // Searching from the character after `from` keeps the section's own heading from being found as
  // its end. If no heading follows, the rest of the page is taken.
  std::string synopsis = page.substr(from, page.find(".SH", from + 1) - from);
  // The man page writes a hyphen as a backslash and a hyphen. Erasing the backslash turns
  // \-\-speed into --speed, the form optionsIn looks for.
  for (size_t at; (at = synopsis.find("\\-")) != std::string::npos;) synopsis.erase(at, 1);
  EXPECT_EQ(optionsIn(synopsis), listed) << synopsis;
}

TEST_F(HeadlessTest, CommandLineErrorsStopBeforeTheHostIsTouched) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string printed;
  };
  // The help case expects no text on standard error: an empty string is found in any output, so
  // that check passes, and the usage text is looked for on standard output instead.
  const Case cases[] = {
      {{"--help"}, 0, ""},
      {{"--batch", "--language", "ENU"}, 2, "needs --language and --speed"},
      {{"--batch", "--language", "ENU", "--speed", "100"}, 2, "speed 100 is not one of"},
      {{"--batch", "--language", "ENU", "--speed", "fast"}, 2, "is not a number"},
      {{"--batch", "--language", "ENU", "--speed", "80", "--fast"}, 2, "unknown argument --fast"},
      {{"--batch", "--restore", "--speed", "80"}, 2, "--restore takes no"},
      {{"--bogus"}, 2, "unknown argument --bogus"},
      {{"--batch", "--language", "ENU", "--speed", "120", "--speed", "130"}, 2, "--speed given twice"},
      {{"--batch", "--restore", "--yes", "--yes"}, 2, "--yes given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto before = Prompts();
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("--batch --language CODE --speed PERCENT"), std::string::npos);
    }
    EXPECT_EQ(Prompts(), before);
    // The settings store is not written by a command line that never started.
    EXPECT_FALSE(fs::exists(home_ / ".config" / "Velmora"));
  }
}

}  // namespace
