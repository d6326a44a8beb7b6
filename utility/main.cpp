// Velmora: the main window is the start-up object; its load handler runs the
// whole start-up sequence before the window is shown. With --batch the same
// handlers run without a window. A build without the window toolkit is the
// headless run alone.
#if VELMORA_WINDOW
#include <QApplication>
#include <QIcon>
#endif
#include <cstdio>

#include "Headless.h"
#if VELMORA_WINDOW
#include "MsgBoxQt.h"
#include "frmMain.h"
#include "modLocalize.h"
#include "winport/locale.h"
#endif

#if VELMORA_WINDOW
namespace {

// Qt ends a program it finds no display for with an abort; a server without one
// is told what to run instead. An explicit platform (offscreen, vnc) is the user's choice.
bool DisplayFound() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (IsHeadlessCommandLine(argc, argv)) return RunHeadless(argc, argv);
#if VELMORA_WINDOW
  if (!DisplayFound()) {
    OpenLanguagePack(InstalledLanguageCode(winport::GetUserDefaultLangID(), ".dll"));
    std::fprintf(stderr, "Velmora: %s\n", mymyLoadString(kTextNoDisplay).c_str());
    return 2;
  }
  QApplication app(argc, argv);
  // The desktop matches the window to its menu entry and icon by these.
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.example.velmora"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.example.velmora")));
  InstallQtMsgBox();
  frmMain form;
  form.Form_Load();
  form.show();
  return app.exec();
#else
  std::fputs(
      "Velmora: this Velmora was built without its window; run Velmora --batch (Velmora --help lists its "
      "options).\n",
      stderr);
  return 2;
#endif
}
