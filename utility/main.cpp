// Velmora: the main window is the start-up object; its load handler runs the
// whole start-up sequence before the window is shown. With --batch the same
// handlers run without a window.
#include <QApplication>

#include "Headless.h"
#include "MsgBoxQt.h"
#include "frmMain.h"

int main(int argc, char** argv) {
  if (IsHeadlessCommandLine(argc, argv)) return RunHeadless(argc, argv);
  QApplication app(argc, argv);
  InstallQtMsgBox();
  frmMain form;
  form.Form_Load();
  form.show();
  return app.exec();
}
