#include "frmSplashScreen.h"

#include "Module1.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"

frmSplashScreen::frmSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmSplashScreen");
  setFixedSize(Twips(5325), Twips(900));
  Frame1 = new QGroupBox(this);
  Frame1->setObjectName("Frame1");
  PlaceTwips(Frame1, 60, -60, 5235, 915);
  Label1 = new QLabel(Frame1);
  Label1->setObjectName("Label1");
  PlaceTwips(Label1, 1470, 420, 2475, 195);
  frmSplashScreen_Auto_Init();
}

void frmSplashScreen::frmSplashScreen_Auto_Init() {
  LocalizeFormFonts(this);
  Label1->setText(QString::fromStdString(mymyLoadString(8)));
}
