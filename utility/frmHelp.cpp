#include "frmHelp.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include "Module1.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "winport/app.h"
#include "winport/fs.h"

namespace {

constexpr int kMinWidth = 2500, kMinHeight = 2400;
// Pixels enough to hold a size in twips.
constexpr int Pixels(int twips) { return (twips + kTwipsPerPixel - 1) / kTwipsPerPixel; }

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
  Form_Resize();
}

frmHelp* frmHelp::Loaded() { return g_help; }

void frmHelp::ShowHelp() {
  if (!g_help) {
    g_help = new frmHelp(nullptr);
    g_help->Form_Load();
  }
  g_help->show();
  g_help->raise();
  g_help->activateWindow();
}

void frmHelp::frmHelp_Auto_Init() {
  LocalizeFormFonts(this);
  setWindowTitle(QString::fromStdString(mymyLoadString(31)));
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
  browserHelp->setSource(QUrl::fromLocalFile(info.absoluteFilePath()), QTextDocument::HtmlResource);
}

void frmHelp::Form_Resize() {
  if (isMinimized()) return;
  if (width() * kTwipsPerPixel < kMinWidth || height() * kTwipsPerPixel < kMinHeight)
    resize(std::max(width(), Pixels(kMinWidth)), std::max(height(), Pixels(kMinHeight)));
  browserHelp->setGeometry(Twips(100), Twips(1), width() - Twips(200), height() - Twips(400));
}

void frmHelp::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Form_Resize();
}
