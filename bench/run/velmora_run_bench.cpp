// Drives the main window through one whole job without a person:
//   velmora_run_bench <program dir> <speed percent> [backup folder] [--restore]
// Start-up, the first prompt set listed, the run at that speed (with a backup
// when a folder is given), or the restore from that folder. Every box is
// answered (the final question with Cancel) and printed; the exit status is 0
// when the run's log holds no error line.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Module1.h"
#include "frmMain.h"
#include "modLogging.h"
#include "winport/app.h"
#include "winport/msgbox.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velmora_run_bench <program dir> <speed percent> [backup folder] [--restore]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  winport::SetAppPath(argv[1]);
  winport::SetAppExeName("Velmora");
  const int speed = std::atoi(argv[2]);
  const std::string backup = argc > 3 && std::strcmp(argv[3], "--restore") != 0 ? argv[3] : "";
  const bool restore = std::strcmp(argv[argc - 1], "--restore") == 0;

  winport::SetMsgBoxAnswerer([](const std::string& text, int32_t buttons, const std::string&) -> int32_t {
    std::printf("[box] %s\n", text.c_str());
    // Yes to overwriting a backup or the prompts; Cancel to opening the log.
    if ((buttons & 7) == winport::vbOKCancel) return winport::vbCancel;
    return winport::FirstButtonAnswer(buttons);
  });
  bool ended = false;
  SetExitHook([&] { ended = true; });

  frmMain form;
  form.Form_Load();
  if (ended) return 3;
  form.txtBackupTarget->setText(QString::fromStdString(backup));
  if (restore) {
    form.mnuRestorePrompts_Click();
    return 0;
  }
  form.cmdLoadLanguage_Click();
  form.chkBackup->setChecked(!backup.empty());
  form.cmbPromptSpeed->setCurrentIndex(form.cmbPromptSpeed->findData(speed));
  if (form.cmbPromptSpeed->currentData().toInt() != speed) {
    std::fprintf(stderr, "no speed choice of %d percent\n", speed);
    return 2;
  }
  form.cmdVelmora_Click();
  std::printf("%d prompts listed, log %s, %d error lines\n", form.myGrid->Rows() - 1, LogFilePath().c_str(),
              LogErrorCount());
  return LogErrorCount() == 0 ? 0 : 1;
}
