#include "frmAbout.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <exception>

#include "Module1.h"
#include "VantrelVersion.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "winport/error.h"
#include "winport/msgbox.h"

namespace {

QString T(int32_t id) { return QString::fromStdString(mymyLoadString(id)); }

std::string Describe(const std::exception& e) {
  if (const auto* vb = dynamic_cast<const winport::VbError*>(&e)) return vb->Description();
  return e.what();
}

QPointer<frmAbout> g_about;

}  // namespace

QPixmap DrawVantrelLogo(int width, int height) {
  QPixmap pm(width, height);
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // A handset's sound waves beside the product name.
  const int h = height;
  QPen wave(QColor(0, 84, 147), std::max(2, h / 18));
  p.setPen(wave);
  for (int i = 0; i < 3; ++i) {
    const int r = h / 6 + i * h / 7;
    p.drawArc(QRect(h / 5 - r, h / 2 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
  }
  QFont f(QStringLiteral("Sans Serif"));
  f.setBold(true);
  f.setPixelSize(std::max(8, h * 2 / 5));
  p.setFont(f);
  p.setPen(QColor(0, 60, 110));
  p.drawText(QRect(h * 3 / 5, 0, width - h * 3 / 5, h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Vantrel"));
  return pm;
}

QPixmap DrawNorvaneLogo(int width, int height) {
  QPixmap pm(width, height);
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // A north-pointing chevron over the maker's name.
  const int w = width, h = height;
  QLinearGradient g(0, 0, 0, h / 2);
  g.setColorAt(0, QColor(200, 40, 40));
  g.setColorAt(1, QColor(120, 20, 20));
  QPainterPath chevron;
  chevron.moveTo(w / 2.0, h * 0.05);
  chevron.lineTo(w / 2.0 + h * 0.3, h * 0.55);
  chevron.lineTo(w / 2.0, h * 0.42);
  chevron.lineTo(w / 2.0 - h * 0.3, h * 0.55);
  chevron.closeSubpath();
  p.fillPath(chevron, g);
  QFont f(QStringLiteral("Sans Serif"));
  f.setBold(true);
  f.setLetterSpacing(QFont::PercentageSpacing, 115);
  f.setPixelSize(std::max(7, h / 4));
  p.setFont(f);
  p.setPen(QColor(60, 60, 60));
  p.drawText(QRect(0, h * 3 / 5, w, h * 2 / 5), Qt::AlignCenter, QStringLiteral("NORVANE"));
  return pm;
}

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("frmAbout");
  setFixedSize(Twips(6090), Twips(3285));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFont(DesignedFont());

  picVantrelLogo = new QLabel(this);
  picVantrelLogo->setObjectName("picVantrelLogo");
  PlaceTwips(picVantrelLogo, 180, 60, 2190, 870);
  picVantrelLogo->setPixmap(DrawVantrelLogo(Twips(2190), Twips(870)));

  lblVersionTitle = new QLabel(this);
  lblVersionTitle->setObjectName("lblVersionTitle");
  lblVersionTitle->setProperty("Index", 1);
  PlaceTwips(lblVersionTitle, 3240, 300, 975, 195);
  QFont bold = lblVersionTitle->font();
  bold.setBold(true);
  lblVersionTitle->setFont(bold);

  lblVersion = new QLabel(this);
  lblVersion->setObjectName("lblVersion");
  PlaceTwips(lblVersion, 4260, 300, 1755, 255);

  lblCopyright = new QLabel(this);
  lblCopyright->setObjectName("lblCopyright");
  PlaceTwips(lblCopyright, 180, 1140, 5835, 195);

  lblTrademark = new QLabel(this);
  lblTrademark->setObjectName("lblTrademark");
  PlaceTwips(lblTrademark, 180, 1500, 5835, 195);

  lblChangeLanguage = new QLabel(this);
  lblChangeLanguage->setObjectName("lblChangeLanguage");
  PlaceTwips(lblChangeLanguage, 180, 1860, 2895, 195);
  QFont link(QStringLiteral("MS Sans Serif"));
  link.setPointSizeF(8.25);
  link.setUnderline(true);
  lblChangeLanguage->setFont(link);
  QPalette pal = lblChangeLanguage->palette();
  pal.setColor(QPalette::WindowText, Qt::blue);
  lblChangeLanguage->setPalette(pal);
  lblChangeLanguage->setCursor(Qt::PointingHandCursor);
  lblChangeLanguage->installEventFilter(this);

  picNorvaneLogo = new QLabel(this);
  picNorvaneLogo->setObjectName("picNorvaneLogo");
  PlaceTwips(picNorvaneLogo, 60, 2280, 1560, 930);
  picNorvaneLogo->setPixmap(DrawNorvaneLogo(Twips(1560), Twips(930)));

  lblNorvaneAddress1 = new QLabel(this);
  lblNorvaneAddress1->setObjectName("lblNorvaneAddress1");
  PlaceTwips(lblNorvaneAddress1, 1680, 2460, 2835, 195);
  lblNorvaneAddress2 = new QLabel(this);
  lblNorvaneAddress2->setObjectName("lblNorvaneAddress2");
  PlaceTwips(lblNorvaneAddress2, 1680, 2700, 2835, 195);
  lblNorvaneAddress3 = new QLabel(this);
  lblNorvaneAddress3->setObjectName("lblNorvaneAddress3");
  PlaceTwips(lblNorvaneAddress3, 1680, 2940, 2835, 195);

  cmdOK = new QPushButton(this);
  cmdOK->setObjectName("cmdOK");
  PlaceTwips(cmdOK, 4680, 2760, 1275, 375);
  cmdOK->setDefault(true);
  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });

  // Not on a menu bar: shown only as a pop-up.
  mnuSelectLanguage = new QMenu(this);
  mnuSelectLanguage->setObjectName("mnuSelectLanguage");
  QAction* first = mnuSelectLanguage->addAction(QString());
  first->setObjectName("mnuLanguageList");
  first->setProperty("Index", 0);
  mnuLanguageList.push_back(first);
  connect(mnuSelectLanguage, &QMenu::triggered, this, [this](QAction* a) {
    // The menu holds one entry per language: its position fits an int.
    const qsizetype index = mnuLanguageList.indexOf(a);
    if (index >= 0) mnuLanguageList_Click(static_cast<int>(index));
  });
}

frmAbout* frmAbout::Loaded() { return g_about; }

void frmAbout::ShowModal(QWidget* owner) {
  if (!g_about) {
    g_about = new frmAbout(owner);
    g_about->Form_Load();
  }
  g_about->exec();
}

void frmAbout::frmAbout_Auto_Init() {
  LocalizeFormFonts(this);
  setWindowTitle(T(31));
  cmdOK->setText(T(22));
  lblNorvaneAddress2->setText(T(26));
  lblNorvaneAddress3->setText(T(37));
  lblChangeLanguage->setText(T(6));
  lblTrademark->setText(T(39));
  lblCopyright->setText(T(9));
  lblNorvaneAddress1->setText(T(7));
  lblVersionTitle->setText(T(40));
  mnuSelectLanguage->setTitle(T(29));
}

void frmAbout::Form_Load() {
  frmAbout_Auto_Init();
  auto attempt = [](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      winport::MsgBox(mymyLoadString(11) + Describe(e));
    }
  };
  attempt([&] {
    lblVersion->setText(QString::number(AppMajor()) + "." + QString::number(AppMinor()) + T(0) + " " +
                        QString::number(AppRevision()));
  });
  attempt([&] { InitalizeLanguages(); });
  attempt([&] {
    auto item = [this](int i) {
      while (mnuLanguageList.size() <= i) {
        QAction* a = mnuSelectLanguage->addAction(QString());
        a->setObjectName("mnuLanguageList");
        a->setProperty("Index", static_cast<int>(mnuLanguageList.size()));
        mnuLanguageList.push_back(a);
      }
      return mnuLanguageList[i];
    };
    if (LanguageCodes.empty()) {
      item(0)->setText(T(41));
      item(0)->setData(1033);
    } else {
      for (size_t i = 0; i < LanguageCodes.size(); ++i) {
        QAction* a = item(static_cast<int>(i));
        a->setText(QString::fromStdString(LanguageCodeToName(LanguageCodes[i])));
        a->setData(LanguageCodeToId(LanguageCodes[i]));
      }
    }
  });
}

void frmAbout::lblChangeLanguage_Click() { mnuSelectLanguage->popup(QCursor::pos()); }

void frmAbout::mnuLanguageList_Click(int index) {
  if (index < 0 || index >= mnuLanguageList.size()) return;
  SwitchLanguage(mnuLanguageList[index]->data().toInt(), this);
}

void frmAbout::cmdOK_Click() {
  // Hidden, not unloaded: the next opening shows the same window again.
  hide();
}

void frmAbout::reject() {
  QDialog::reject();
  deleteLater();
}

bool frmAbout::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lblChangeLanguage && e->type() == QEvent::MouseButtonRelease) {
    lblChangeLanguage_Click();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}
