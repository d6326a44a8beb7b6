/*
 * Runs a restore or a speed change from the command line, with printed lines in place of a window.
 * parse turns the arguments into Options by way of kOptions, the table that also feeds the usage
 * text. RunHeadless then checks the host, finds the prompt set, lists its prompts and hands a
 * request to the run core, which calls back into HeadlessHost for rows, questions and progress.
 * Boxes and progress go to standard error; standard output is set aside first, so that it carries
 * only the log's path or the JSON object. Once the log may be open, each way out passes through
 * finish, which closes it and reports the status.
 */
#include "Headless.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorReport.h"
#include "RunCore.h"
#include "mdlPriority.h"
#include "modLocalize.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/fs.h"
#include "winport/msgbox.h"
#include "winport/settings.h"
#include "winport/system.h"

namespace {

// These three are the process's exit statuses. The end of usageText describes them and the JSON
// report repeats them as "status", so a changed number has to be changed in the text too.
constexpr int kDone = 0;
constexpr int kErrors = 1;
constexpr int kStopped = 2;

// Filled by parse through the rows of kOptions and only read afterwards.
struct Options {
  bool help = false;
  bool batch = false;
  bool restore = false;
  bool yes = false;
  // Kept apart from yes: HeadlessHost::Ask looks at this one alone when the question is about
  // overwriting a backup.
  bool overwriteBackup = false;
  bool fromOriginals = false;
  bool check = false;
  bool json = false;
  // Upper case, and empty when not given; parse refuses an empty value, so the two cases cannot be
  // confused.
  std::string language;
  // Holds -1 for a number below 0 or above 1000, which RunHeadless then refuses as a speed that is
  // not listed.
  std::optional<int> speed;
  std::optional<std::string> backup;
};

// The cast matters: std::toupper is undefined for a negative char, which a byte above 0x7F can be.
// The --language value and the server's codes both pass through here, so "deu" finds DEU.
std::string toUpper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What an option's value does to the options; an error text, empty when taken.
using Apply = std::string (*)(Options&, const std::string& value);

// The member pointer is a template argument, not a parameter, so that each switch gets a plain
// function that fits Apply. The value is ignored, as parse has already refused one given to a
// switch.
template <bool Options::*flag>
std::string set(Options& o, const std::string&) {
  o.*flag = true;
  return {};
}

// Takes "110" and "110%" alike: strtol stops at the first character that is no digit, and what is
// left must be nothing or a single "%". With "11x" the rest is "x" and the text is refused.
std::string setSpeed(Options& o, const std::string& value) {
  char* end = nullptr;
  const long speed = std::strtol(value.c_str(), &end, 10);
  if (*end != '\0' && std::string(end) != "%") return "speed " + value + " is not a number";
  // The range is cut while the number is still a long, so a huge value cannot wrap into a valid
  // speed when narrowed to int. Whether a number such as 63 is on offer is settled later against
  // kSpeedChoices.
  o.speed = static_cast<int>(speed < 0 || speed > 1000 ? -1 : speed);
  return {};
}

// Every option once: the usage text and the parser both read this table.
struct OptionRow {
  const char* name;
  const char* alias;  // another spelling, or nullptr
  // Also steers the parser: a row with a name here must be given a value, and a row without one
  // refuses it.
  const char* value;  // the value's name in the usage text; nullptr for a switch
  const char* help;   // its lines, parted by '\n'
  Apply apply;
};

// The order here is the order of the help lines. The lambdas capture nothing, which is what lets
// them convert to Apply. A new option also needs a place in kForms to appear in the usage lines,
// and in parse's checks if it does not go with every other one.
const OptionRow kOptions[] = {
    {"--batch", nullptr, nullptr, "run without a window", set<&Options::batch>},
    {"--language", nullptr, "CODE", "the loaded prompt set to convert, by its code (ENU, DEU, ...)",
     [](Options& o, const std::string& v) {
       o.language = toUpper(v);
       return std::string();
     }},
    {"--speed", nullptr, "PERCENT", "the new speed: 60 to 140 in steps of 5, except 100", setSpeed},
    {"--backup", nullptr, "FOLDER",
     "copy the prompt set into FOLDER first (FOLDER/CODE); with\n--restore, the folder to restore from",
     [](Options& o, const std::string& v) {
       o.backup = v;
       return std::string();
     }},
    {"--restore", nullptr, nullptr,
     "copy a backup folder back over the prompts (the folder of\n--backup, else the one saved by the window)",
     set<&Options::restore>},
    {"--yes", nullptr, nullptr,
     "answer every question with Yes or OK, but the one about\noverwriting a backup folder that holds files; without "
     "it\nevery question is refused (No or Cancel)",
     set<&Options::yes>},
    {"--overwrite-backup", nullptr, nullptr, "answer Yes when the backup folder already holds files",
     set<&Options::overwriteBackup>},
    {"--from-originals", nullptr, nullptr,
     "make the set be its originals at PERCENT (60 to 140 in steps\nof 5; 100: the originals), each prompt converted "
     "from its\noriginal in the backup (FOLDER/CODE, made first when missing);\nprompts that stand there already are "
     "left alone",
     set<&Options::fromOriginals>},
    {"--check", nullptr, nullptr, "with --from-originals: say what a run would do, change nothing",
     set<&Options::check>},
    {"--json", nullptr, nullptr,
     "with --from-originals: one JSON object on standard output at\nthe end; every other text goes to standard error",
     set<&Options::json>},
    {"--help", "-h", nullptr, "show this text", set<&Options::help>},
};

// The command lines the usage text shows, by the options' names; [] marks one
// that may be left out.
constexpr const char* kForms[] = {
    "",
    "--batch --language --speed [--backup] [--yes] [--overwrite-backup]",
    "--batch --language --speed --from-originals [--backup] [--check] [--json] [--yes]",
    "--batch --restore [--backup] [--yes]",
    "--help",
};

// The result points into kOptions, so equal pointers mean the same option however it was spelled:
// "--help" and "-h" give one row. The match is exact and minds case.
const OptionRow* findOption(const std::string& arg) {
  for (const OptionRow& row : kOptions)
    if (arg == row.name || (row.alias && arg == row.alias)) return &row;
  return nullptr;
}

// An option as the usage text shows it: with its value's name.
std::string spelled(const OptionRow& row) {
  return std::string(row.name) + (row.value ? " " : "") + (row.value ? row.value : "");
}

// Builds the text from kForms and kOptions on each call. A word of a form that names an option is
// shown with its value, so "[--backup]" becomes "[--backup FOLDER]"; brackets are taken off for
// the lookup and put back after it.
std::string usageText() {
  constexpr size_t kWidth = 80;
  const std::string program = "Velmora";
  std::string text;
  bool first = true;
  for (const char* form : kForms) {
    std::string line = std::string(first ? "Usage: " : "       ") + program;
    // The column where the options start: "Usage: Velmora" is 14 characters long, so they begin
    // after 15, and wrapped lines are padded to match.
    const size_t indent = line.size() + 1;
    first = false;
    std::istringstream words(form);
    for (std::string word; words >> word;) {
      const bool optional = word.front() == '[';
      const std::string name = optional ? word.substr(1, word.size() - 2) : word;
      const OptionRow* row = findOption(name);
      const std::string shown = row ? spelled(*row) : name;
      const std::string piece = optional ? "[" + shown + "]" : shown;
      // The 1 is the blank before the piece. A line may fill the 80 columns exactly; only a longer
      // one is broken.
      if (line.size() + 1 + piece.size() > kWidth) {
        text += line + "\n";
        // One blank short of the indent, because the piece added next brings its own.
        line = std::string(indent - 1, ' ');
      }
      line += " " + piece;
    }
    text += line + "\n";
  }
  text +=
      "\n"
      "Without options Velmora opens its window. With --batch it runs the same start-up\n"
      "checks, listing and speed run without a window, for servers without a display.\n"
      "\n";
  constexpr size_t kHelpColumn = 21;
  for (const OptionRow& row : kOptions) {
    std::string head = "  " + spelled(row);
    // Pads to the help column but keeps at least one blank after a long name. "  --speed PERCENT"
    // has 17 characters and grows to 21; "  --overwrite-backup" has 20 and gets its one blank, so
    // a longer name would push its first help line out of line.
    head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
    std::istringstream lines(row.help);
    std::string line;
    std::getline(lines, line);
    text += head + line + "\n";
    while (std::getline(lines, line)) text += std::string(kHelpColumn, ' ') + line + "\n";
  }
  text +=
      "\n"
      "Every message box is printed to standard error. When the final question of a run\n"
      "is answered with OK, the path of the run log is printed to standard output.\n"
      "A progress line is shown while standard error is a terminal.\n"
      "\n"
      "Exit status:\n"
      "  0  every prompt converted, or the restore completed\n"
      "  1  the run log holds errors, or the restore reported an error\n"
      "  2  a start-up check, a check of the run or a refused question stopped it,\n"
      "     or the command line is wrong\n";
  return text;
}

// Parses the command line; an empty result is a usage error, already reported.
std::optional<Options> parse(int argc, char** argv) {
  // Works in two passes: the loop takes the arguments one by one in their given order, then the
  // checks below it judge the combination, which must not depend on that order.
  Options o;
  std::vector<const OptionRow*> seen;
  auto fail = [](const std::string& why) -> std::optional<Options> {
    std::fprintf(stderr, "Velmora: %s\n\n%s", why.c_str(), usageText().c_str());
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> value;
    // Splits "--speed=110" at the first '=', so a value may hold further ones. Only arguments that
    // begin with "--" are split; "-h=1" stays whole and is unknown.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.erase(eq);
    }
    const OptionRow* row = findOption(arg);
    if (!row) return fail("unknown argument " + arg);
    // Tested on the '=' form alone, as a switch never takes the following argument: "--yes=no" is
    // refused instead of being read as --yes.
    if (!row->value && value) return fail("option " + arg + " takes no value");
    // A script that says a thing twice may mean either: neither is guessed.
    if (std::find(seen.begin(), seen.end(), row) != seen.end()) return fail("option " + arg + " given twice");
    seen.push_back(row);
    // The next argument is consumed only when '=' gave no value. "--backup=" has a value, an empty
    // one, so it leaves the next argument alone and fails on the line below.
    if (row->value && !value && i + 1 < argc) value = argv[++i];
    if (row->value && (!value || value->empty())) return fail("option " + arg + " needs a value");
    if (const std::string error = row->apply(o, value.value_or("")); !error.empty()) return fail(error);
  }
  // Help skips the combination checks, so "--help" works beside an incomplete command. It comes
  // after the loop, though, so an unknown argument still ends in an error.
  if (o.help) return o;
  // --restore may stand without --batch; the two together are accepted as well.
  if (!o.batch && !o.restore) return fail("--batch is missing");
  if (o.restore) {
    // A restore copies a whole backup folder back, so options that choose a set or a speed would
    // have no effect. They are refused so that nobody takes them for obeyed.
    if (!o.language.empty() || o.speed) return fail("--restore takes no --language or --speed");
    if (o.overwriteBackup || o.fromOriginals) return fail("--restore takes no --overwrite-backup or --from-originals");
  } else if (o.language.empty() || !o.speed) {
    return fail("a run needs --language and --speed");
  }
  // Reached by restores too, where fromOriginals is already known to be false, so --restore with
  // --check or --json is refused here.
  if ((o.check || o.json) && !o.fromOriginals) return fail("--check and --json go with --from-originals");
  if (o.fromOriginals && o.overwriteBackup) return fail("--from-originals never overwrites its backup");
  return o;
}

// The folder as the window's folder browser leaves it: absolute, with a final separator.
std::string backupFolderText(const std::string& folder) {
  // The folder must not be empty, since back() is called on the text below; parse sees to that.
  // When the absolute path cannot be made, the text is used as typed. Started in /srv, "bak"
  // becomes "/srv/bak/".
  std::error_code ec;
  std::string text = std::filesystem::absolute(folder, ec).string();
  if (ec) text = folder;
  if (text.back() != '/' && text.back() != '\\') text += '/';
  return text;
}

// The "prompt n of N" line, rewritten in place on a terminal, absent otherwise.
class ProgressLine {
 public:
  // The terminal is asked about once, here; without one both methods do nothing and a redirected
  // standard error gets no control codes.
  ProgressLine() : active_(winport::ErrorIsTerminal()) {}

  void Show(int n, int total, const std::string& file) {
    if (!active_) return;
    std::string line = "prompt " + std::to_string(n) + " of " + std::to_string(total) + ": " + file;
    const size_t columns = winport::ErrorTerminalColumns();
    // Stays one column short of the width, because a line that wraps could not be rewritten: '\r'
    // goes back only to the start of the last row. At 80 columns at most 79 bytes are written. A
    // width of 0 or 1 leaves the line uncut.
    if (columns > 1 && line.size() >= columns) line = line.substr(0, columns - 1);
    // The escape sequence erases to the end of the row, so a short file name leaves nothing of a
    // longer one before it.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Leaves the line, so that what follows starts on its own.
  void End() {
    // Keeps repeated calls quiet: the row is erased only if a progress line stands on it.
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool active_;
  bool shown_ = false;
};

// A question refused: the button that says no.
int32_t refusal(int32_t buttons) {
  // Picks the button that does not go on with the action. A box with OK alone offers nothing to
  // refuse and falls to the default.
  switch (winport::ButtonSet(buttons)) {
    case winport::vbOKCancel:
    case winport::vbYesNoCancel:
    case winport::vbRetryCancel:
      return winport::vbCancel;
    case winport::vbYesNo:
      return winport::vbNo;
    case winport::vbAbortRetryIgnore:
      return winport::vbAbort;
    default:
      return winport::vbOK;
  }
}

const char* answerName(int32_t answer) {
  switch (answer) {
    case winport::vbOK:
      return "OK";
    case winport::vbCancel:
      return "Cancel";
    case winport::vbAbort:
      return "Abort";
    case winport::vbRetry:
      return "Retry";
    case winport::vbIgnore:
      return "Ignore";
    case winport::vbYes:
      return "Yes";
    case winport::vbNo:
      return "No";
    default:
      return "?";
  }
}

// The run as the command line drives it: every listed prompt checked, every
// box printed, each question answered as the options say.
class HeadlessHost : public RunHost {
 public:
  // Keeps a reference to the options, which must outlive the host; RunHeadless holds both in the
  // same call. A null result is allowed, and ShowLog then prints nothing.
  HeadlessHost(const Options& o, std::vector<std::string> prompts, FILE* result)
      : o_(o), prompts_(std::move(prompts)), result_(result) {}

  // Rows count from 1, so the total is one more than the prompts: three prompts give 4, and their
  // rows are 1 to 3. RowFile undoes the shift, and its at() throws for row 0 or a row past the
  // end.
  int RowCount() override { return static_cast<int>(prompts_.size()) + 1; }
  bool RowChecked(int) override { return true; }
  std::string RowFile(int row) override { return prompts_.at(static_cast<size_t>(row - 1)); }
  int32_t Ask(int32_t textId, const std::string& text, int32_t buttons) override {
    // Clears the progress line first, or the box's text would start in the middle of it.
    progress_.End();
    // The usual answer is worked out first and then replaced for the backup question, which --yes
    // does not reach: without --overwrite-backup it gets No.
    int32_t answer = o_.yes ? winport::FirstButtonAnswer(buttons) : refusal(buttons);
    // Overwriting a backup may throw away the only originals: only an explicit option says so.
    if (textId == kTextOverwriteBackup) answer = o_.overwriteBackup ? winport::vbYes : winport::vbNo;
    PrintBox(text, buttons, answer);
    return answer;
  }
  // A setting that cannot be saved is printed and swallowed, so it does not end a run over a
  // stored path.
  void SaveSettings() override {
    if (o_.check) return;  // a check changes nothing
    try {
      winport::SaveSetting(winport::AppExeName(), "Settings", "BackupPath", backupPath);
    } catch (const std::exception& e) {
      PrintBox(ProcedureError(AsVbError(e), "SaveSettings", "Module Module1"), winport::vbOKOnly, winport::vbOK);
    }
  }
  void RowStarted(int, int n, int total, const std::string& file) override { progress_.Show(n, total, file); }
  void ShowLog(const std::string& path) override {
    // With --json the object names the log itself, and a second line would spoil the output for a
    // JSON reader.
    if (!result_ || o_.json) return;
    std::fprintf(result_, "%s\n", winport::MapPath(path).c_str());
    std::fflush(result_);
  }

  // Static because boxes are also printed before a host exists, by the start-up checks in
  // RunHeadless. The answer is shown only when there was a choice to make.
  static void PrintBox(const std::string& text, int32_t buttons, int32_t answer) {
    if (winport::ButtonSet(buttons) == winport::vbOKOnly)
      std::fprintf(stderr, "[%s] %s\n", winport::AppTitle().c_str(), text.c_str());
    else
      std::fprintf(stderr, "[%s] %s [%s]\n", winport::AppTitle().c_str(), text.c_str(), answerName(answer));
    std::fflush(stderr);
  }
  // Has to be set by the creator before the run, since SaveSettings writes whatever stands here.
  std::string backupPath;

 private:
  // A reference, not a copy: see the constructor.
  const Options& o_;
  std::vector<std::string> prompts_;
  FILE* result_;
  ProgressLine progress_;
};

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Without the cast such a byte could be negative, and would then count as a control character
    // below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The items are paths and are mapped to the host's form before they are quoted. An empty list
// gives "[]".
std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonText(winport::MapPath(items[i]));
  return out + "]";
}

// The result of a run toward a declared speed, for configuration management: one object.
std::string jsonReport(const DeclaredSpeedReport& r, bool check, int status) {
  char seconds[64];
  // One buffer carries both numbers and the key between them; it is put in behind "seconds_before"
  // below, so the two belong together when either key changes.
  std::snprintf(seconds, sizeof seconds, "%.3f, \"seconds_after\": %.3f", r.secondsBefore, r.secondsAfter);
  // An unknown earlier speed and a missing log are written as null, not as 0 or an empty string,
  // so a reader can tell them from real values. The keys are the interface to other programs.
  return std::string("{\"host\": ") + jsonText(r.host) + ", \"set\": " + jsonText(r.set) +
         ", \"speed_before\": " + (r.speedBefore ? std::to_string(*r.speedBefore) : "null") +
         ", \"speed_after\": " + std::to_string(r.speedAfter) + ", \"converted\": " + jsonList(r.converted) +
         ", \"unchanged\": " + jsonList(r.unchanged) + ", \"failed\": " + jsonList(r.failed) +
         ", \"added\": " + jsonList(r.added) + ", \"recorded_anew\": " + jsonList(r.recordedAnew) +
         ", \"seconds_before\": " + seconds + ", \"backup\": " + jsonText(r.backupFolder) +
         ", \"log\": " + (r.logFile.empty() ? std::string("null") : jsonText(r.logFile)) +
         ", \"check\": " + (check ? "true" : "false") + ", \"changed\": " + (r.changed ? "true" : "false") +
         ", \"status\": " + std::to_string(status) + "}\n";
}

}  // namespace

bool IsHeadlessCommandLine(int argc, char** /*argv*/) {
  // Any argument at all is ours to read: an unknown one is refused, never handed to the toolkit.
  return argc > 1;
}

// The order of the steps counts: arguments and speed are judged before anything on the host is
// touched, then output is set aside, then boxes get an answerer, and only then do the host checks
// start, as they may raise boxes.
int RunHeadless(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) return kStopped;
  if (options->help) {
    std::fputs(usageText().c_str(), stdout);
    return kDone;
  }
  const Options& o = *options;
  // Stays null for a restore without a speed and for a number that is not listed; the check on
  // o.speed further down tells the two apart.
  const SpeedChoice* speed = nullptr;
  for (const SpeedChoice& s : kSpeedChoices)
    if (o.speed && s.value == *o.speed) speed = &s;
  // Toward the originals themselves.
  static constexpr SpeedChoice kOriginals = {"%100 (original prompts)", kOriginalSpeed};
  // The originals' own speed is added only for --from-originals. Any other run has to find its
  // number in kSpeedChoices.
  if (o.fromOriginals && o.speed == kOriginalSpeed) speed = &kOriginals;
  // With --json the result is one object whatever ends the run, its exit status in it.
  DeclaredSpeedReport report;
  // Filled in early, so that a run stopped before RunDeclaredSpeed still reports its host, set and
  // wanted speed.
  report.host = winport::HostName();
  report.set = o.language;
  report.speedAfter = o.speed.value_or(0);
  // The stream is a parameter because it changes: stdout before it is set aside, result
  // afterwards. Without --json this does nothing, so callers need not ask.
  auto emitJson = [&](FILE* to, int status) {
    if (!o.json || !to) return;
    std::fputs(jsonReport(report, o.check, status).c_str(), to);
    std::fflush(to);
  };
  if (o.speed && !speed) {
    std::vector<int> values;
    for (const SpeedChoice& s : kSpeedChoices) values.push_back(s.value);
    if (o.fromOriginals) values.push_back(kOriginals.value);
    // The originals' speed was appended last; sorting puts it in its place among the others.
    std::sort(values.begin(), values.end());
    std::string allowed;
    for (const int v : values) allowed += (allowed.empty() ? "" : " ") + std::to_string(v);
    std::fprintf(stderr, "Velmora: speed %d is not one of: %s\n", *o.speed, allowed.c_str());
    // finish does not exist yet at this point, so the object is written straight to stdout, which
    // still is the real one.
    emitJson(stdout, kStopped);
    return kStopped;
  }

  // Our standard output carries the log's path alone: whatever the started
  // programs print goes to standard error with the boxes.
  FILE* result = winport::SetStandardOutputAside();

  auto box = [](const std::string& text) { HeadlessHost::PrintBox(text, winport::vbOKOnly, winport::vbOK); };
  // Covers boxes raised outside the host. They carry no text id, so here --yes or its absence
  // decides alone, without the exception Ask makes for the backup question.
  winport::SetMsgBoxAnswerer([&](const std::string& text, int32_t buttons, const std::string&) -> int32_t {
    const int32_t answer = o.yes ? winport::FirstButtonAnswer(buttons) : refusal(buttons);
    HeadlessHost::PrintBox(text, buttons, answer);
    return answer;
  });
  // Closes the log before the object that names it goes out, so a reader who opens it then finds
  // it complete. Returns the status it was given, to be used as "return finish(...)".
  auto finish = [&](int status) {
    CloseLogFile();
    emitJson(result, status);
    std::fflush(nullptr);
    return status;
  };

  // The work runs below normal priority, so that other programs on the machine come first.
  SetProcessPriority(BELOW_NORMAL_PRIORITY_CLASS);
  // Stays empty when the setting cannot be read; that is told in a box and the run goes on.
  std::string savedBackup;
  try {
    savedBackup = winport::GetSetting(winport::AppExeName(), "Settings", "BackupPath", "");
  } catch (const std::exception& e) {
    box(ProcedureError(AsVbError(e), "LoadSettings", "Module Module1"));
  }
  // A country without a pack of its own (es_MX, de_AT) reads its language's pack.
  InitalizeLanguages();

  std::string loaded;
  // Fills loaded with the server's sets, parted by commas, and returns 0 or the id of the text
  // that says what is wrong. An exception met on the way is only shown; the returned id alone
  // decides whether to stop.
  const int32_t failed = CheckHost(loaded, [&](const std::exception& e) {
    box(mymyLoadString(kTextLoadProcedureError) + AsVbError(e).Description());
  });
  if (failed != 0) {
    box(mymyLoadString(failed));
    return finish(kStopped);
  }
  // A failed read is shown but does not stop here; root is then empty for the steps that follow.
  std::string root;
  try {
    root = ReadRootPath();
  } catch (const std::exception& e) {
    box(mymyLoadString(kTextLoadProcedureError) + AsVbError(e).Description());
  }
  // A folder on the command line wins over the stored one. The restore and the speed run both take
  // theirs from here.
  const std::string backupText = o.backup ? backupFolderText(*o.backup) : savedBackup;

  // Branches off before the search for a set, as a restore has no language. Its host gets no
  // prompts, so it has no rows to offer.
  if (o.restore) {
    HeadlessHost host(o, {}, result);
    RestoreRequest request{root, backupText};
    switch (RunRestore(request, host)) {
      case RestoreOutcome::Restored:
        return finish(kDone);
      case RestoreOutcome::Failed:
        return finish(kErrors);
      default:
        return finish(kStopped);
    }
  }

  // The set named on the command line, among those the server has loaded.
  std::string code, loadedCodes;
  // Walks the comma list: in "ENU,DEU" the first comma is at 3, the piece is "ENU" and the next
  // search starts at 4; finding no comma there, the piece is the rest.
  size_t start = 0;
  while (true) {
    const size_t comma = loaded.find(',', start);
    const std::string piece = loaded.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Going from code to id and back gives the spelling the language table uses. An entry that
    // comes back empty is left out of the list of loaded codes.
    const std::string known = LanguageIdToCode(LanguageCodeToId(piece));
    // The first match wins and keeps the table's spelling, which names the folder below. An empty
    // code cannot match, since parse demands a language for a run.
    if (code.empty() && toUpper(known) == o.language) code = known;
    if (!known.empty()) {
      if (!loadedCodes.empty()) loadedCodes += ' ';
      loadedCodes += known;
    }
    // Tested after the piece is used, or the last one would be lost.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (code.empty()) {
    std::fprintf(stderr, "Velmora: prompt set %s is not loaded on this server (loaded: %s)\n", o.language.c_str(),
                 loadedCodes.c_str());
    return finish(kStopped);
  }

  const std::string folder = PromptFolderOf(root, code);
  std::vector<std::string> prompts;
  // A missing folder is shown as an error and leaves the prompts empty; the run is still started,
  // and its outcome decides the exit status.
  if (!winport::FolderExists(folder)) {
    box(ProcedureError(winport::VbError(76, "Path not found"), "cmdLoadLanguage_Click", "Form frmMain"));
  } else {
    // The hooks only print. They return nothing, so they cannot tell the listing to stop.
    ListingHooks hooks;
    hooks.g729Found = [&] { box(mymyLoadString(kTextG729Selected)); };
    hooks.failed = [&](const std::exception& e) {
      box(ProcedureError(AsVbError(e), "GetPromptFiles", "Form frmMain"));
    };
    prompts = ListPromptFiles(folder, hooks);
  }

  // The prompts are moved into the host and must be reached through it from here on.
  HeadlessHost host(o, std::move(prompts), result);
  // Without --backup the stored path is handed back, so that saving the settings does not wipe it.
  host.backupPath = o.backup ? backupText : savedBackup;
  SpeedRunRequest request;
  request.rootPath = root;
  request.code = code;
  // Both o.speed and speed are set by now: parse insists on --speed for a run, and a number
  // without a matching choice has returned above.
  request.speedValue = *o.speed;
  request.speedText = speed->text;
  // --from-originals converts from the backup and so needs one even when no folder was named; the
  // stored path then serves.
  request.backup = o.backup.has_value() || o.fromOriginals;
  request.backupFolder = backupText;
  if (o.fromOriginals) {
    // Replaces the typed code with the table's spelling before the report is filled and printed by
    // finish.
    report.set = code;
    const RunOutcome outcome = RunDeclaredSpeed(request, o.check, host, report);
    return finish(outcome == RunOutcome::Finished             ? kDone
                  : outcome == RunOutcome::FinishedWithErrors ? kErrors
                                                              : kStopped);
  }
  // Any outcome but the two finished ones counts as stopped, so a new one would give status 2
  // until it gets a case.
  switch (RunSpeedAdjustment(request, host)) {
    case RunOutcome::Finished:
      return finish(kDone);
    case RunOutcome::FinishedWithErrors:
      return finish(kErrors);
    default:
      return finish(kStopped);
  }
}
