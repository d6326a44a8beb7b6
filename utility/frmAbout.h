// The about window: version, the maker's lines and the language choice.
#pragma once
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVector>

class QAction;

class frmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit frmAbout(QWidget* parent = nullptr);

  // Shows the window modally, loading it first unless an earlier OK left it loaded.
  static void ShowModal(QWidget* owner);
  // The loaded instance, or null.
  static frmAbout* Loaded();

  void Form_Load();
  Q_INVOKABLE void frmAbout_Auto_Init();
  void lblChangeLanguage_Click();
  void mnuLanguageList_Click(int index);
  void cmdOK_Click();
  // Closing other than with OK unloads the window.
  void reject() override;

  QLabel* picVantrelLogo;
  QLabel* lblVersionTitle;
  QLabel* lblVersion;
  QLabel* lblCopyright;
  QLabel* lblTrademark;
  QLabel* lblChangeLanguage;
  QLabel* picNorvaneLogo;
  QLabel* lblNorvaneAddress1;
  QLabel* lblNorvaneAddress2;
  QLabel* lblNorvaneAddress3;
  QPushButton* cmdOK;
  QMenu* mnuSelectLanguage;
  QVector<QAction*> mnuLanguageList;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // The link's colours from the palette; focused, it shows as selected.
  void colourLink(bool focused);
};

// A language as its speakers name it ("Deutsch", "Español"); the table's name
// where the toolkit knows none.
QString OwnLanguageName(int32_t langId);

// The two logos, drawn by the program itself.
QPixmap DrawVantrelLogo(int width, int height);
QPixmap DrawNorvaneLogo(int width, int height);
