#include "Headless.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>
#include <QProgressBar>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Module1.h"
#include "frmMain.h"
#include "modLocalize.h"
#include "winport/fs.h"
#include "winport/msgbox.h"

namespace {

constexpr int kDone = 0;
constexpr int kErrors = 1;
constexpr int kStopped = 2;

constexpr const char* kUsage =
    "Usage: Velmora\n"
    "       Velmora --batch --language CODE --speed PERCENT [--backup FOLDER] [--yes]\n"
    "       Velmora --batch --restore [--backup FOLDER] [--yes]\n"
    "       Velmora --help\n"
    "\n"
    "Without options Velmora opens its window. With --batch it runs the same start-up\n"
    "checks, listing and speed run without a window, for servers without a display.\n"
    "\n"
    "  --batch            run without a window\n"
    "  --language CODE    the loaded prompt set to convert, by its code (ENU, DEU, ...)\n"
    "  --speed PERCENT    the new speed: 60 to 140 in steps of 5, except 100\n"
    "  --backup FOLDER    copy the prompt set into FOLDER first (FOLDER/CODE); with\n"
    "                     --restore, the folder to restore from\n"
    "  --restore          copy a backup folder back over the prompts (the folder of\n"
    "                     --backup, else the one saved by the window)\n"
    "  --yes              answer every question with Yes or OK; without it every\n"
    "                     question is refused (No or Cancel)\n"
    "  --help             show this text\n"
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

struct Options {
  bool help = false;
  bool restore = false;
  bool yes = false;
  std::string language;
  std::optional<int> speed;
  std::optional<std::string> backup;
};

std::string toUpper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Parses the command line; an empty result is a usage error, already reported.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  bool batch = false;
  auto fail = [](const std::string& why) -> std::optional<Options> {
    std::fprintf(stderr, "Velmora: %s\n\n%s", why.c_str(), kUsage);
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> value;
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.erase(eq);
    }
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    const bool takes = arg == "--language" || arg == "--speed" || arg == "--backup";
    if (!takes && value) return fail("option " + arg + " takes no value");
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--batch") {
      batch = true;
    } else if (arg == "--restore") {
      o.restore = true;
    } else if (arg == "--yes") {
      o.yes = true;
    } else if (takes) {
      const auto v = takeValue();
      if (!v || v->empty()) return fail("option " + arg + " needs a value");
      if (arg == "--language") {
        o.language = toUpper(*v);
      } else if (arg == "--backup") {
        o.backup = *v;
      } else {
        char* end = nullptr;
        const long speed = std::strtol(v->c_str(), &end, 10);
        if (*end != '\0' && std::string(end) != "%") return fail("speed " + *v + " is not a number");
        o.speed = static_cast<int>(speed < 0 || speed > 1000 ? -1 : speed);
      }
    } else {
      return fail("unknown argument " + arg);
    }
  }
  if (o.help) return o;
  if (!batch && !o.restore) return fail("--batch is missing");
  if (o.restore) {
    if (!o.language.empty() || o.speed) return fail("--restore takes no --language or --speed");
  } else if (o.language.empty() || !o.speed) {
    return fail("a run needs --language and --speed");
  }
  return o;
}

// The folder as the window's folder browser leaves it: absolute, with a final separator.
std::string backupFolderText(const std::string& folder) {
  std::error_code ec;
  std::string text = std::filesystem::absolute(folder, ec).string();
  if (ec) text = folder;
  if (text.back() != '/' && text.back() != '\\') text += '\\';
  return text;
}

// The "prompt n of N" line, rewritten in place on a terminal, absent otherwise.
class ProgressLine {
 public:
  ProgressLine() : active_(isatty(STDERR_FILENO) == 1) {}

  void Show(int n, int total, const std::string& file) {
    if (!active_) return;
    std::string line = "prompt " + std::to_string(n) + " of " + std::to_string(total) + ": " + file;
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col)
      line = line.substr(0, ws.ws_col - 1);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Leaves the line, so that what follows starts on its own.
  void End() {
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
  switch (buttons & 7) {
    case winport::vbOKCancel:
    case winport::vbYesNoCancel:
    case winport::vbRetryCancel: return winport::vbCancel;
    case winport::vbYesNo: return winport::vbNo;
    case winport::vbAbortRetryIgnore: return winport::vbAbort;
    default: return winport::vbOK;
  }
}

const char* answerName(int32_t answer) {
  switch (answer) {
    case winport::vbOK: return "OK";
    case winport::vbCancel: return "Cancel";
    case winport::vbAbort: return "Abort";
    case winport::vbRetry: return "Retry";
    case winport::vbIgnore: return "Ignore";
    case winport::vbYes: return "Yes";
    case winport::vbNo: return "No";
    default: return "?";
  }
}

}  // namespace

bool IsHeadlessCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    for (const char* name : {"--batch", "--restore", "--help", "-h"})
      if (arg == name) return true;
  }
  return false;
}

int RunHeadless(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) return kStopped;
  if (options->help) {
    std::fputs(kUsage, stdout);
    return kDone;
  }
  const Options& o = *options;

  // Our standard output carries the log's path alone: whatever the started
  // programs print goes to standard error with the boxes.
  std::fflush(stdout);
  const int resultFd = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  FILE* result = resultFd >= 0 ? fdopen(resultFd, "w") : nullptr;

  // Decided before the application object exists, which picks its platform once.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The offscreen platform's notes about what it cannot show are no news to a script.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
  });
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);

  ProgressLine progress;
  int status = kStopped;
  // Every way out goes through ExitProgram, which ends the process with our status.
  SetExitHook([&] {
    progress.End();
    std::fflush(nullptr);
    std::_Exit(status);
  });
  SetShowLogHook([&](const std::string& path) {
    if (!result) return;
    std::fprintf(result, "%s\n", winport::MapPath(path).c_str());
    std::fflush(result);
  });

  // Which box ended the handler tells how it ended.
  const std::string clean = mymyLoadString(16);
  const std::string withErrors = mymyLoadString(52);
  const std::string restored = mymyLoadString(56);
  const std::string restoreError = mymyLoadString(12);
  std::optional<int> outcome;
  winport::SetMsgBoxAnswerer([&](const std::string& text, int32_t buttons, const std::string& title) -> int32_t {
    progress.End();
    const int32_t answer = o.yes ? winport::FirstButtonAnswer(buttons) : refusal(buttons);
    if ((buttons & 7) == winport::vbOKOnly)
      std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
    else
      std::fprintf(stderr, "[%s] %s [%s]\n", title.c_str(), text.c_str(), answerName(answer));
    std::fflush(stderr);
    if (!o.restore && (buttons & 7) == winport::vbOKCancel) {
      if (text == clean) outcome = kDone;
      if (text == withErrors) outcome = kErrors;
    }
    if (o.restore) {
      if (text.rfind(restoreError, 0) == 0) outcome = kErrors;
      if (text == restored && !outcome) outcome = kDone;
    }
    return answer;
  });

  frmMain form;
  // Checked before the start-up, which would otherwise save settings on the way out.
  int speedIndex = -1;
  if (o.speed) {
    speedIndex = form.cmbPromptSpeed->findData(*o.speed);
    if (speedIndex < 0) {
      std::string allowed;
      for (int i = 0; i < form.cmbPromptSpeed->count(); ++i)
        allowed += std::string(i ? " " : "") + form.cmbPromptSpeed->itemData(i).toString().toStdString();
      std::fprintf(stderr, "Velmora: speed %d is not one of: %s\n", *o.speed, allowed.c_str());
      return kStopped;
    }
  }

  form.Form_Load();

  if (o.backup) form.txtBackupTarget->setText(QString::fromStdString(backupFolderText(*o.backup)));

  if (o.restore) {
    form.mnuRestorePrompts_Click();
  } else {
    int languageIndex = -1;
    std::string loaded;
    for (int i = 0; i < form.cmbLanguages->count() && languageIndex < 0; ++i) {
      const std::string code = LanguageIdToCode(form.cmbLanguages->itemData(i).toInt());
      if (toUpper(code) == o.language) languageIndex = i;
      if (!loaded.empty()) loaded += ' ';
      loaded += code;
    }
    if (languageIndex < 0) {
      std::fprintf(stderr, "Velmora: prompt set %s is not loaded on this server (loaded: %s)\n",
                   o.language.c_str(), loaded.c_str());
      ExitProgram(form);
      return kStopped;
    }
    form.cmbLanguages->setCurrentIndex(languageIndex);
    form.cmdLoadLanguage_Click();
    form.cmbPromptSpeed->setCurrentIndex(speedIndex);
    form.chkBackup->setChecked(o.backup.has_value());

    // The bar stands on row n when row n is next; the checked rows are numbered for the line.
    const int selectedCol = form.myGrid->ColIndex("Selected");
    const int fileCol = form.myGrid->ColIndex("FileName");
    std::vector<int> number(static_cast<size_t>(form.myGrid->Rows()), 0);
    int total = 0;
    for (int row = 1; row < form.myGrid->Rows(); ++row)
      if (form.myGrid->CellChecked(row, selectedCol) == ::myGrid::flexChecked) number[size_t(row)] = ++total;
    QObject::connect(form.ProgressBar, &QProgressBar::valueChanged, &form, [&](int row) {
      if (row >= 1 && row < static_cast<int>(number.size()) && number[size_t(row)] > 0)
        progress.Show(number[size_t(row)], total, winport::MapPath(form.myGrid->TextMatrix(row, fileCol)));
    });

    form.cmdVelmora_Click();
  }

  status = outcome.value_or(kStopped);
  ExitProgram(form);
  return status;
}
