// The window part of the host: the loaded main window, whose state each box notes.
#include <QPointer>

#include "frmMain.h"
#include "host.h"

std::unique_ptr<frmMain> HostTest::LoadedWindow() {
  auto form = std::make_unique<frmMain>();
  windowState_ = [window = QPointer<frmMain>(form.get())](ShownBox& box) {
    if (!window) return;
    box.mousePointer = window->MousePointer();
    if (window->SplashScreen() && window->SplashScreen()->isVisible()) {
      const QRect r = window->SplashScreen()->geometry();
      box.splash = {r.left(), r.top(), r.width(), r.height()};
    }
  };
  form->Form_Load();
  return form;
}
