/*
 * Builds the about window, fills it with localized texts and offers a menu of languages to switch
 * to. ShowModal is the way in: it creates and loads the window once, keeps it in g_about and shows
 * it modally. The constructor makes the widgets without texts, and Form_Load must follow to supply
 * them, the version and the language entries. OK merely hides the window for reuse, while any
 * other way of closing destroys it, so the next opening builds and loads a new one.
 */
#include "frmAbout.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QKeyEvent>
#include <QLocale>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <exception>
#include <vector>

#include "twips.h"
#include "VantrelVersion.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "winport/error.h"
#include "winport/locale.h"
#include "winport/msgbox.h"

namespace {

QString T(int32_t id) { return QString::fromStdString(mymyLoadString(id)); }

// A VbError carries its text in Description(); other exceptions give what().
std::string Describe(const std::exception& e) {
  if (const auto* vb = dynamic_cast<const winport::VbError*>(&e)) return vb->Description();
  return e.what();
}

// Turns null by itself when the window is destroyed, by deleteLater or along with its owner, which
// is how ShowModal knows to build a new one.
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
  // Three arcs around one centre, opening to the right. Qt counts angles in sixteenths of a
  // degree, so each runs from -50 to +50 degrees. With h = 60 the radii are 10, 18 and 27.
  for (int i = 0; i < 3; ++i) {
    const int r = h / 6 + i * h / 7;
    p.drawArc(QRect(h / 5 - r, h / 2 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
  }
  QFont f(QStringLiteral("Sans Serif"));
  f.setBold(true);
  // The lower limit keeps the size valid and the name legible when the logo is drawn very small.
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
  // Tip, right wing, notch, left wing. For a height of 100 the tip is at 5, the wings at 55 and 30
  // to either side of the middle, the notch at 42; the name takes the lower two fifths, from 60
  // down.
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
  // Needs lblChangeLanguage to exist already, since colourLink sets that label's palette.
  colourLink(false);
  lblChangeLanguage->setCursor(Qt::PointingHandCursor);
  // A link the keyboard reaches too: Tab to it, Space or Enter opens the menu.
  lblChangeLanguage->setFocusPolicy(Qt::StrongFocus);
  // A QLabel has no clicked signal, so eventFilter picks up its mouse, key and focus events.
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
  // One entry exists from the start, at position 0; Form_Load gives it a text and adds the others
  // as needed.
  QAction* first = mnuSelectLanguage->addAction(QString());
  first->setObjectName("mnuLanguageList");
  first->setProperty("Index", 0);
  mnuLanguageList.push_back(first);
  // Connected to the menu instead of to each action, so entries that Form_Load adds later are
  // covered too.
  connect(mnuSelectLanguage, &QMenu::triggered, this, [this](QAction* a) {
    // The menu holds one entry per language: its position fits an int.
    const qsizetype index = mnuLanguageList.indexOf(a);
    if (index >= 0) mnuLanguageList_Click(static_cast<int>(index));
  });
}

frmAbout* frmAbout::Loaded() { return g_about; }

QString OwnLanguageName(int32_t langId) {
  // The toolkit names these two by a country ("American English", "español de
  // España"); the menu offers languages.
  switch (langId & 0x3FF) {
    case 0x09:
      return QStringLiteral("English");
    case 0x0A:
      return QString::fromUtf8("Español");
    default:
      break;
  }
  const winport::LocaleEntry* entry = winport::FindLocale(langId);
  QString name;
  // The inner locale supplies only its language; the outer one is built from that alone, so the
  // country plays no part in the name. "de_AT" gives "Deutsch".
  if (entry && entry->posix) name = QLocale(QLocale(QString::fromLatin1(entry->posix)).language()).nativeLanguageName();
  if (name.isEmpty()) return QString::fromStdString(LanguageIdToName(langId));
  // Some languages write their own name in lower case; as a menu entry "français" becomes
  // "Français".
  return name.left(1).toUpper() + name.mid(1);
}

void frmAbout::colourLink(bool focused) {
  // Starts from the window's palette, not the label's own, so colours set for the previous focus
  // state do not carry over.
  const QPalette base = palette();
  QPalette pal = base;
  if (focused) {
    pal.setColor(QPalette::Window, base.color(QPalette::Highlight));
    pal.setColor(QPalette::WindowText,
                 ReadableOn(base.color(QPalette::HighlightedText), base.color(QPalette::Highlight)));
  } else {
    // The theme's link colour, lifted where it would be hard to read on the window.
    pal.setColor(QPalette::WindowText, ReadableOn(base.color(QPalette::Link), base.color(QPalette::Window)));
  }
  // The label paints its Window colour only with this on; unfocused, the window shows through.
  lblChangeLanguage->setAutoFillBackground(focused);
  lblChangeLanguage->setPalette(pal);
}

void frmAbout::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // No endless loop: colourLink changes the label's palette, and that event goes to the label, not
  // to this window.
  if (e->type() == QEvent::PaletteChange) colourLink(lblChangeLanguage->hasFocus());
}

// The owner matters only when the window is created; a window kept after OK retains its first
// parent and is not loaded again. Returns once the window is closed or hidden.
void frmAbout::ShowModal(QWidget* owner) {
  if (!g_about) {
    g_about = new frmAbout(owner);
    g_about->Form_Load();
  }
  g_about->exec();
}

// Sets just the fixed texts; the version line and the language entries come from Form_Load. Being
// invokable, it can also be called by name through Qt's meta-object system.
void frmAbout::frmAbout_Auto_Init() {
  LocalizeFormFonts(this);
  setWindowTitle(T(kTextSetSpeedAdjustment));
  cmdOK->setText(T(kTextOK));
  lblNorvaneAddress2->setText(T(kTextCompanyCity));
  lblNorvaneAddress3->setText(T(kTextCompanyCountry));
  lblChangeLanguage->setText(T(kTextChangeLanguage));
  lblTrademark->setText(T(kTextTrademarks));
  lblCopyright->setText(T(kTextCopyright));
  lblNorvaneAddress1->setText(T(kTextCompanyName));
  lblVersionTitle->setText(T(kTextVersion));
  mnuSelectLanguage->setTitle(T(kTextSelectLanguage));
}

void frmAbout::Form_Load() {
  frmAbout_Auto_Init();
  // Each step has its own catch: a failure is shown in a message box and the steps after it still
  // run, so the window opens even when only partly filled.
  auto attempt = [](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      winport::MsgBox(mymyLoadString(kTextFormLoadError) + Describe(e));
    }
  };
  attempt([&] {
    lblVersion->setText(QString::number(AppMajor()) + "." + QString::number(AppMinor()) + T(kTextBuild) + " " +
                        QString::number(AppRevision()));
  });
  attempt([&] { InitalizeLanguages(); });
  attempt([&] {
    // Returns entry i, first adding entries until it exists. The size before each append is the
    // new entry's position: with one entry present, item(2) adds those with Index 1 and 2.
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
      item(0)->setText(T(kTextNoLanguagesLoaded));
      // 1033 is US English (0x0409), so this entry still leads to a valid language when chosen.
      item(0)->setData(1033);
    } else {
      // English is built in: always offered, so a user can come back to it.
      // Each language once, under its own name.
      std::vector<int32_t> ids{1033};
      for (const std::string& code : LanguageCodes) {
        const int32_t id = LanguageCodeToId(code);
        // Several codes may map to one id. Ids 1031, 1033, 1031 leave the list as 1033, 1031, with
        // English first.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }
      for (size_t i = 0; i < ids.size(); ++i) {
        QAction* a = item(static_cast<int>(i));
        a->setText(OwnLanguageName(ids[i]));
        a->setData(ids[i]);
      }
    }
  });
}

void frmAbout::lblChangeLanguage_Click() {
  // From the keyboard the menu opens under the link, not where the mouse happens to be.
  const QPoint at = lblChangeLanguage->hasFocus() && !lblChangeLanguage->underMouse()
                        ? lblChangeLanguage->mapToGlobal(QPoint(0, lblChangeLanguage->height()))
                        : QCursor::pos();
  // Does not wait for a choice; that arrives later through the menu's triggered signal.
  mnuSelectLanguage->popup(at);
}

// The id to switch to travels in the action's data, not in its position, so Form_Load may order
// the entries freely.
void frmAbout::mnuLanguageList_Click(int index) {
  if (index < 0 || index >= mnuLanguageList.size()) return;
  SwitchLanguage(mnuLanguageList[index]->data().toInt(), this);
}

// Hiding a QDialog also ends its exec(), so ShowModal returns.
void frmAbout::cmdOK_Click() {
  // Hidden, not unloaded: the next opening shows the same window again.
  hide();
}

// Escape and the window's close button both end up here. Deletion is deferred because this runs
// inside the window's own event handling, with exec() still on the stack.
void frmAbout::reject() {
  QDialog::reject();
  deleteLater();
}

bool frmAbout::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lblChangeLanguage) {
    switch (e->type()) {
      case QEvent::MouseButtonRelease:
        lblChangeLanguage_Click();
        return true;
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // Consumed here, or Enter would travel on to the dialog and press its default button, OK.
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
          lblChangeLanguage_Click();
          return true;
        }
        break;
      }
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        // Only the colours change; the event goes on so that the label handles its focus as usual.
        colourLink(e->type() == QEvent::FocusIn);
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, e);
}
