#include "modLocalizeWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMetaObject>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "modLocalize.h"
#include "modUpdateCheck.h"
#include "winport/locale.h"

namespace {

// Controls are the named widgets a window made; Qt's own inner parts are not.
bool IsControl(const QObject* o) {
  const QString name = o->objectName();
  return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// The windowed program opens pages with the desktop's browser through Qt.
[[maybe_unused]] const bool kDesktopOpener = [] {
  SetOpenDocumentHook(
      [](const std::string& address) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); });
  return true;
}();

QTranslator* g_qtTexts = nullptr;

QFont DesignedFontFor(int32_t langId);
void ApplyLanguageToToolkit();

// A language taken up reaches the toolkit's texts and every open window's fonts.
[[maybe_unused]] const bool kWindowsFollowLanguage = [] {
  SetLanguageAppliedHook([] {
    ApplyLanguageToToolkit();
    for (QWidget* form : LoadedForms()) LocalizeFormFonts(form);
  });
  return true;
}();

// Message boxes, menus and Qt's dialogs take the language's face and Qt's own
// texts (their buttons, the folder dialog) in the window's language.
void ApplyLanguageToToolkit() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  QApplication::setFont(DesignedFontFor(CurrentLanguageId));
  if (g_qtTexts) {
    QCoreApplication::removeTranslator(g_qtTexts);
    delete g_qtTexts;
    g_qtTexts = nullptr;
  }
  // Only with a pack: a language whose pack is missing shows English throughout.
  if (!LanguagePackIsOpen()) return;
  const winport::LocaleEntry* entry = winport::FindLocale(CurrentLanguageId);
  if (!entry || !entry->posix) return;
  auto* texts = new QTranslator(app);
  if (texts->load(QLocale(QString::fromLatin1(entry->posix)), QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(texts);
    g_qtTexts = texts;
  } else {
    delete texts;
  }
}

}  // namespace

QFont DesignedFont() {
  // The layouts were drawn for an 8-point dialog face of Tahoma's metrics.
  // Debian's fonts-wine ships one outside the fontconfig path.
  static const QStringList families = [] {
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
      QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    return QStringList{QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
  }();
  QFont font(families.front());
  font.setFamilies(families);
  font.setPixelSize(11);
  return font;
}

namespace {
QFont DesignedFontFor(int32_t langId) {
  QFont font = DesignedFont();
  const QString face = LanguageFontFor(langId).face;
  if (!face.isEmpty()) font.setFamilies({face});
  return font;
}

// The languages whose texts need a face of their own, and the character sets
// of those faces.
constexpr int32_t kKorean = 1042, kChineseTraditional = 1028, kJapanese = 1041, kChineseSimplified = 2052;
constexpr int kHangulCharset = 129, kBig5Charset = 136, kShiftJisCharset = 128, kGb2312Charset = 134,
              kDefaultCharset = 1;

}  // namespace

LanguageFont LanguageFontFor(int32_t langId) {
  switch (langId) {
    case kKorean:
      return {kHangulCharset, QString::fromUtf16(u"\uAD74\uB9BC")};
    case kChineseTraditional:
      return {kBig5Charset, QString::fromUtf16(u"\u65B0\u7D30\u660E\u9AD4")};
    case kJapanese:
      return {kShiftJisCharset, QString::fromUtf16(u"\uFF2D\uFF33\u0020\uFF30\u30B4\u30B7\u30C3\u30AF")};
    case kChineseSimplified:
      return {kGb2312Charset, QString::fromUtf16(u"\u5B8B\u4F53")};
    default:
      return {kDefaultCharset, QString()};
  }
}

void SetControlFont(QObject* control) {
  if (!control) return;
  const LanguageFont row = LanguageFontFor(CurrentLanguageId);
  auto* w = qobject_cast<QWidget*>(control);
  if (!w) return;  // no font of its own (a menu item, a timer)
  w->setProperty("Charset", row.charset);
  QFont f = w->font();
  // An empty face leaves the control on the face the windows are designed for.
  if (row.face.isEmpty())
    f.setFamilies(DesignedFont().families());
  else
    f.setFamilies({row.face});
  w->setFont(f);
  w->setProperty("FontName", row.face);
}

void LocalizeFormFonts(QWidget* form) {
  if (!form) return;
  for (QObject* child : form->findChildren<QObject*>())
    if (IsControl(child)) SetControlFont(child);
}

std::vector<QWidget*> LoadedForms() {
  std::vector<QWidget*> forms;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->objectName().startsWith(QLatin1String("frm"))) forms.push_back(w);
  return forms;
}

void SwitchLanguage(int32_t langId, QWidget* waitOver) {
  if (waitOver) waitOver->setCursor(Qt::WaitCursor);
  CurrentLanguageId = langId;
  InitalizeLanguages();
  for (QWidget* form : LoadedForms()) {
    LocalizeFormFonts(form);
    const QByteArray method = (form->objectName() + QLatin1String("_Auto_Init")).toUtf8();
    QMetaObject::invokeMethod(form, method.constData(), Qt::DirectConnection);
    for (QWidget* child : form->findChildren<QWidget*>())
      if (IsControl(child)) child->update();
  }
  if (waitOver) waitOver->unsetCursor();
}

namespace {

// The first letter of a word not yet taken, else any letter not yet taken.
QString WithMnemonic(const QString& plain, QSet<QChar>& used) {
  QString escaped = plain;
  escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
  auto pick = [&](bool wordStartsOnly) -> int {
    for (int i = 0; i < plain.size(); ++i) {
      const QChar c = plain[i];
      if (!c.isLetterOrNumber() || used.contains(c.toLower())) continue;
      if (wordStartsOnly && i > 0 && plain[i - 1].isLetterOrNumber()) continue;
      return i;
    }
    return -1;
  };
  int at = pick(true);
  if (at < 0) at = pick(false);
  if (at < 0) return escaped;
  used.insert(plain[at].toLower());
  // Positions in the escaped text move by one for every '&' before them.
  const int shift = static_cast<int>(plain.left(at).count(QLatin1Char('&')));
  escaped.insert(at + shift, QLatin1Char('&'));
  return escaped;
}

class EnterPresses : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      auto* button = qobject_cast<QPushButton*>(watched);
      if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled() && button->hasFocus()) {
        button->animateClick();
        return true;
      }
    }
    return false;
  }
};

double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const QColor rgb = c.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

}  // namespace

QString PlainCaption(QString caption) {
  QString out;
  for (int i = 0; i < caption.size(); ++i) {
    if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
    out += caption[i];
  }
  return out;
}

void GiveMnemonics(QMenuBar* bar) {
  if (!bar) return;
  QSet<QChar> titles;
  for (QAction* top : bar->actions()) {
    top->setText(WithMnemonic(PlainCaption(top->text()), titles));
    QMenu* menu = top->menu();
    if (!menu) continue;
    QSet<QChar> items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) a->setText(WithMnemonic(PlainCaption(a->text()), items));
  }
}

void PressFocusedButtonOnEnter(QWidget* window) {
  if (!window) return;
  auto* filter = new EnterPresses(window);
  for (QPushButton* b : window->findChildren<QPushButton*>()) b->installEventFilter(filter);
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& fg, const QColor& bg, double ratio) {
  if (ContrastRatio(fg, bg) >= ratio) return fg;
  // Away from the background: toward white on a dark one, toward black on a light one.
  const QColor target = Luminance(bg) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  const QColor from = fg.toRgb();
  for (int step = 1; step <= 20; ++step) {
    const double t = step / 20.0;
    const QColor mixed = QColor::fromRgbF(static_cast<float>(from.redF() + (target.redF() - from.redF()) * t),
                                          static_cast<float>(from.greenF() + (target.greenF() - from.greenF()) * t),
                                          static_cast<float>(from.blueF() + (target.blueF() - from.blueF()) * t));
    if (ContrastRatio(mixed, bg) >= ratio) return mixed;
  }
  return target;
}
