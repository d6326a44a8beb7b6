#include "frmSplashScreen.h"

#include "twips.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"

frmSplashScreen::frmSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmSplashScreen");
  setFixedSize(Twips(5325), Twips(900));
  // A window of its own: it does not inherit the main window's face.
  setFont(DesignedFont());
  Frame1 = new QGroupBox(this);
  Frame1->setObjectName("Frame1");
  PlaceTwips(Frame1, 60, -60, 5235, 915);
  Label1 = new QLabel(Frame1);
  Label1->setObjectName("Label1");
  // Across the frame, centred: the English text stands where it was drawn
  // (1470, 2475 wide) and longer translations have room on both sides.
  PlaceTwips(Label1, 120, 420, 4995, 195);
  Label1->setAlignment(Qt::AlignCenter);
  frmSplashScreen_Auto_Init();
}

void frmSplashScreen::frmSplashScreen_Auto_Init() {
  LocalizeFormFonts(this);
  Label1->setText(QString::fromStdString(mymyLoadString(kTextCopyingPrompts)));
}
