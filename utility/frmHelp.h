// The help window: the program's help page in the current language.
#pragma once
#include <QString>
#include <QTextBrowser>
#include <QWidget>

class frmHelp : public QWidget {
  Q_OBJECT
 public:
  explicit frmHelp(QWidget* parent = nullptr);

  // Shows the window modeless and ownerless; a loaded one is only brought up.
  static void ShowHelp();
  static frmHelp* Loaded();

  void Form_Load();
  void Form_Resize();
  Q_INVOKABLE void frmHelp_Auto_Init();

  // Shows a page given by plain file path or "file://" address.
  void Navigate(const QString& address);
  // The address last navigated to, as it was given.
  QString LocationURL() const { return location_; }

  QTextBrowser* browserHelp;

  // The page's colours from the window's palette (a dark theme included).
  QString PageStyleSheet() const;
  // Where a new help window opens: beside the main window when there is room, else over it.
  void PlaceBeside(const QWidget* main);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  QString location_;
};
