/*
 * Shows the program's HTML help page in a single, non-modal window. ShowHelp creates the window
 * when none is open, loads the page and places it beside the main window; otherwise it just brings
 * the open one forward. Form_Load chooses between the localized and the general page, and Navigate
 * displays it or an error text. The page's colours are derived from the current palette, so a
 * palette change reloads it.
 */
#include "frmHelp.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QUrl>

#include "twips.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "winport/app.h"
#include "winport/fs.h"

namespace {

// In twips, the unit Form_Resize compares in.
constexpr int kMinWidth = 2500, kMinHeight = 2400;
// Pixels enough to hold a size in twips.
constexpr int Pixels(int twips) { return (twips + kTwipsPerPixel - 1) / kTwipsPerPixel; }

// Turns null when the closed window is deleted, so ShowHelp then builds a new one.
QPointer<frmHelp> g_help;

}  // namespace

frmHelp::frmHelp(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("frmHelp");
  setAttribute(Qt::WA_DeleteOnClose);  // a closed help window is loaded afresh
  setFont(DesignedFont());
  browserHelp = new QTextBrowser(this);
  browserHelp->setObjectName("browserHelp");
  browserHelp->setOpenExternalLinks(true);
  setMinimumSize(Pixels(kMinWidth), Pixels(kMinHeight));
  resize(Twips(9405), Twips(8040));
  // Must come after browserHelp is created, since it lays that out.
  Form_Resize();
  // A reading window closes from the keyboard as well.
  // One shortcut per key: two on the same key would cancel each other out.
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
    if (!keys.contains(key)) keys.append(key);
  for (const QKeySequence& key : keys) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
}

// The note colour mixes 85% page background with 15% accent: a channel of 1.0 with an accent of
// 0.2 gives 0.88. Note text is checked for contrast against that tint, links against the plain
// page.
QString frmHelp::PageStyleSheet() const {
  const QPalette pal = browserHelp->palette();
  const QColor base = pal.color(QPalette::Base);
  const QColor accent = pal.color(QPalette::Highlight);
  // The note stands out from the page by a tint of the theme's accent.
  const QColor note =
      QColor::fromRgbF(base.redF() * 0.85f + accent.redF() * 0.15f, base.greenF() * 0.85f + accent.greenF() * 0.15f,
                       base.blueF() * 0.85f + accent.blueF() * 0.15f);
  const QColor text = ReadableOn(pal.color(QPalette::Text), note);
  const QColor link = ReadableOn(pal.color(QPalette::Link), base);
  return QStringLiteral(".note { background-color: %1; color: %2; } a { color: %3; }")
      .arg(note.name(), text.name(), link.name());
}

void frmHelp::PlaceBeside(const QWidget* main) {
  if (!main) return;
  const QRect owner = main->frameGeometry();
  const QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : owner;
  QPoint at(owner.right() + 1, owner.top());
  // No room on the right: overlap the main window, shifted by 40 pixels. QRect::right() is the
  // last pixel inside, hence the + 1 when comparing edges.
  if (at.x() + width() > room.right() + 1) at = owner.topLeft() + QPoint(40, 40);
  // The outer max wins when the window is larger than the screen, keeping its left and top edges
  // visible.
  at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - width())));
  at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - height())));
  move(at);
}

void frmHelp::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // With an empty source there is no page to reload, as before the first one is loaded.
  if (e->type() == QEvent::PaletteChange && !browserHelp->source().isEmpty()) {
    browserHelp->document()->setDefaultStyleSheet(PageStyleSheet());
    browserHelp->reload();
  }
}

frmHelp* frmHelp::Loaded() { return g_help; }

void frmHelp::ShowHelp() {
  if (!g_help) {
    g_help = new frmHelp(nullptr);
    g_help->Form_Load();
    // Only a new window is placed; one already open stays where the user put it.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("frmMain") && w->isVisible()) g_help->PlaceBeside(w);
  }
  g_help->show();
  g_help->raise();
  g_help->activateWindow();
}

void frmHelp::frmHelp_Auto_Init() {
  LocalizeFormFonts(this);
  setWindowTitle(QString::fromStdString(mymyLoadString(kTextSetSpeedAdjustment)));
}

void frmHelp::Form_Load() {
  frmHelp_Auto_Init();
  // The code comes without surrounding blanks; a country without a page of
  // its own reads its language's page.
  const std::string code = InstalledLanguageCode(CurrentLanguageId, ".htm");
  const std::string base = winport::AppPath() + "\\" + winport::AppExeName();
  const std::string localized = base + "_" + code + ".htm";
  if (winport::FileExists(winport::MapPath(localized)))
    Navigate(QString::fromStdString(localized));
  else
    Navigate(QString::fromStdString("file://" + base + ".htm"));
}

void frmHelp::Navigate(const QString& address) {
  location_ = address;
  QString path = address;
  if (path.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) path = path.mid(7);
  path = QString::fromStdString(winport::MapPath(path.toStdString()));
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) {
    // The view reports a page it cannot show, inside itself.
    browserHelp->setHtml(QStringLiteral("<h3>Cannot display the page</h3><p>%1</p>").arg(address.toHtmlEscaped()));
    return;
  }
  // Has to precede setSource: a default style sheet affects only HTML parsed after it is set.
  browserHelp->document()->setDefaultStyleSheet(PageStyleSheet());
  browserHelp->setSource(QUrl::fromLocalFile(info.absoluteFilePath()), QTextDocument::HtmlResource);
}

void frmHelp::Form_Resize() {
  if (isMinimized()) return;
  // resize leads back here through resizeEvent. That ends because Pixels rounds up: at 15 twips to
  // a pixel, 2500 becomes 167 pixels, or 2505 twips, whereas 166 would still be too small.
  if (width() * kTwipsPerPixel < kMinWidth || height() * kTwipsPerPixel < kMinHeight)
    resize(std::max(width(), Pixels(kMinWidth)), std::max(height(), Pixels(kMinHeight)));
  // Leaves a margin of 100 twips at the left and right, and a wider strip at the bottom.
  browserHelp->setGeometry(Twips(100), Twips(1), width() - Twips(200), height() - Twips(400));
}

void frmHelp::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Form_Resize();
}
