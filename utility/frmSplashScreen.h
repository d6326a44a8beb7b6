// The small busy window shown while a prompt list is built.
#pragma once
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

class frmSplashScreen : public QWidget {
  Q_OBJECT
 public:
  explicit frmSplashScreen(QWidget* parent = nullptr);
  Q_INVOKABLE void frmSplashScreen_Auto_Init();

  QGroupBox* Frame1;
  QLabel* Label1;
};
