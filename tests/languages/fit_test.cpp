// Every window in every shipped language: each control's text fits the room its
// style leaves it, every locale of a shipped language reaches that language,
// the help pages name the controls as the windows caption them, and a picture
// of each window is kept for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <filesystem>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "frmAbout.h"
#include "frmHelp.h"
#include "frmMain.h"
#include "frmSplashScreen.h"
#include "modLocalize.h"
#include "modLocalizeWindows.h"
#include "MsgBoxQt.h"
#include "pe_writer.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/msgbox.h"
#include "winport/pack_source.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Builds the program's windows under one locale after another and checks them from outside: text
// against the room for it, help wording against captions, menu letters, contrast in two palettes,
// and the pack a locale leads to. The fixture makes a temporary program directory with packs built
// from the resource texts. StartIn then switches the process to a locale, and OpenWindows creates
// the windows, in that order, because captions follow the language loaded at the time. Language
// id, locale, application path and message-box answerer are process-wide, so the fixture puts them
// back after each test.
struct Language {
  const char* code;
  uint16_t id;
  const char* locale;
};
// The id is written into the generated pack and the locale goes into LC_ALL. SetUp skips ENU, so
// its id never reaches a pack.
constexpr Language kShipped[] = {{"ENU", 1033, "en_US.UTF-8"},
                                 {"DEU", 1031, "de_DE.UTF-8"},
                                 {"FRA", 1036, "fr_FR.UTF-8"},
                                 {"ESP", 1034, "es_ES.UTF-8"}};

// A program directory with the shipped packs and help pages of the three translations.
class ShippedLanguages : public ::testing::Test {
 protected:
  // The prompt folders are made here because the tests later write sample files with ofstream,
  // which does not create directories.
  void SetUp() override {
    fs::create_directories(dir_ / "prompts" / "ENU" / "greetings");
    for (const Language& l : kShipped) {
      if (std::string(l.code) == "ENU") continue;  // built in; its page is the neutral one
      // A failed ASSERT in WritePack leaves only WritePack, so the copying below still runs. The
      // fatal failure is recorded, though, and gtest then skips the test body.
      WritePack(l.code, l.id);
      fs::copy_file(fs::path(VELMORA_RESOURCES_DIR) / ("Velmora_" + std::string(l.code) + ".htm"),
                    dir_ / ("Velmora_" + std::string(l.code) + ".htm"), fs::copy_options::overwrite_existing);
    }
    fs::copy_file(fs::path(VELMORA_RESOURCES_DIR) / "Velmora.htm", dir_ / "Velmora.htm");
  }
  void TearDown() override {
    CloseAll();
    CloseLanguagePack();
    // English is set before InitalizeLanguages runs, so the reload ends without a translation. The
    // value LC_ALL had before the test comes back later, when lcAll_ is destroyed.
    lcAll_.Set("en_US.UTF-8");
    CurrentLanguageId = 0;
    InitalizeLanguages();  // puts Qt's texts back to English
    CloseLanguagePack();
    CurrentLanguageId = 0;
  }
  // Deleting one window can take another in the list with it. QPointer turns null in that case,
  // and deleting null does nothing. Windows with a parent are left out because the parent deletes
  // them.
  static void CloseAll() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!w->parentWidget()) windows.append(w);
    for (const QPointer<QWidget>& w : windows) delete w.data();
    // Objects given to deleteLater would otherwise wait for an event loop and could survive into
    // the next language.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Turns the readable pack source into a resource DLL holding the string table, so the tests load
  // a pack through the program's own path. Any parse error fails the test before a DLL is written.
  void WritePack(const std::string& code, uint16_t langId) {
    auto src = winport::ParsePackSource(ReadFile(fs::path(VELMORA_RESOURCES_DIR) / ("Velmora_" + code + ".txt")));
    ASSERT_TRUE(src.errors.empty()) << code;
    mkpack::PackOptions options;
    options.language = langId;
    auto bytes = mkpack::BuildStringTableDll(src.texts, options);
    WriteFile(dir_ / ("Velmora_" + code + ".dll"), bytes);
  }

  // Starts as a user of that locale would: the default language, its pack.
  void StartIn(const char* locale) {
    CloseAll();
    lcAll_.Set(locale);
    CurrentLanguageId = 0;
    InitalizeLanguages();
  }

  // Members are built in this order and destroyed in reverse: the directory must exist before dir_
  // and the path setting use it, and the settings are undone before it goes.
  TempDir temp_;
  const fs::path dir_ = temp_.path();
  // Declared ahead of answerer_, whose lambda appends to it, so the list outlives the hook.
  std::vector<std::string> boxes_;
  ScopeExit appPath_ = ScopedSetting(winport::SetAppPath, temp_.path(), "");
  ScopeExit exeName_ = ScopedSetting(winport::SetAppExeName, "Velmora", "");
  // Starts with the value already in the environment, so creating it changes nothing until StartIn
  // calls Set.
  ScopedEnv lcAll_{"LC_ALL", std::getenv("LC_ALL")};
  ScopeExit answerer_ =
      ScopedReplace(winport::SetMsgBoxAnswerer, [this](const std::string& t, int32_t, const std::string&) {
        // Answering at once keeps an unexpected box from blocking the run. Tests then check that
        // this list stayed empty.
        boxes_.push_back(t);
        return winport::vbOK;
      });
};

// One text on one control, with the room the control's style leaves for it.
struct Shown {
  QString control;
  QString text;
  QRectF room;
  QFont font;
  // Font metrics depend on the device's resolution, so the text is measured for the widget that
  // shows it.
  const QWidget* on;
};

// Asks the style, not the widget's outer size, for the room, so check marks, frames and arrows are
// already taken off. Widgets of other kinds, such as line edits and tables, are passed over.
std::vector<Shown> TextsOf(QWidget* window) {
  std::vector<Shown> out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    // Qt names its own helper widgets with the qt_ prefix; they carry no caption of the program.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    QStyle* style = w->style();
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
      QStyleOptionButton o;
      o.initFrom(c);
      // initFrom copies size, state and font metrics from the widget but not its text, so the
      // caption is set separately in each of these options.
      o.text = c->text();
      out.push_back({name, c->text(), style->subElementRect(QStyle::SE_CheckBoxContents, &o, c), c->font(), c});
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton o;
      o.initFrom(b);
      o.text = b->text();
      out.push_back({name, b->text(), style->subElementRect(QStyle::SE_PushButtonContents, &o, b), b->font(), b});
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      if (!l->text().isEmpty()) out.push_back({name, l->text(), l->contentsRect(), l->font(), l});
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      // The title sits inside the frame's top edge, indented by the style.
      QStyleOptionGroupBox o;
      o.initFrom(g);
      o.text = g->title();
      o.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
      o.textAlignment = g->alignment();
      const QRect label = style->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g);
      // Measured in bold whatever the box's own weight, so a style that emphasises titles is
      // covered as well.
      QFont bold = g->font();
      bold.setBold(true);
      // The label rectangle follows the title's own length, so its width would prove nothing. The
      // room is the box less the left indent on both sides: a box 300 wide with the label at 8
      // leaves 284.
      out.push_back({name, g->title(), QRectF(label.left(), label.top(), g->width() - 2 * label.left(), label.height()),
                     bold, g});
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox o;
      o.initFrom(cb);
      o.editable = false;
      o.frame = true;
      const QRect field = style->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, cb);
      // Each item is listed, not just the current one, since a user can select any of them and it
      // must then fit the closed box.
      for (int i = 0; i < cb->count(); ++i) out.push_back({name, cb->itemText(i), field, cb->font(), cb});
    }
  }
  return out;
}

// "DEU chkBackup: 'text' needs 180 x 13, has 145 x 25" for each text that does not fit.
std::vector<std::string> Misfits(const char* code, QWidget* window) {
  std::vector<std::string> bad;
  for (const Shown& s : TextsOf(window)) {
    if (s.text.isEmpty()) continue;
    const QFontMetricsF fm(s.font, s.on);
    const double width = fm.horizontalAdvance(s.text), height = fm.height();
    // The hundredth absorbs rounding in the fractional metrics: 180.005 passes in a room of 180,
    // 180.02 does not. The text counts as a single line, so a caption that relies on wrapping is
    // reported.
    if (width > s.room.width() + 0.01 || height > s.room.height() + 0.01) {
      std::ostringstream m;
      m << code << " " << s.control.toStdString() << ": '" << s.text.toStdString() << "' needs " << width << " x "
        << height << ", has " << s.room.width() << " x " << s.room.height();
      bad.push_back(m.str());
    }
  }
  return bad;
}

QString ScreenshotName(const char* code, const char* window) {
  QDir().mkpath(QStringLiteral(VELMORA_SCREENSHOT_DIR));
  // A pixel ratio of 1 gives 96 and 1.5 gives 144, so pictures taken at different scales do not
  // overwrite each other. The window "main" in DEU at 1.5 becomes main_DEU_144dpi.png.
  const int dpi = qRound(96 * qApp->devicePixelRatio());
  return QStringLiteral(VELMORA_SCREENSHOT_DIR "/%1_%2_%3dpi.png").arg(window, code).arg(dpi);
}

// The four windows of one language, built as the program builds them.
struct Windows {
  // These pointers do not own the windows. CloseAll deletes them, from the next StartIn or from
  // TearDown, and a Windows value must not be used after that.
  frmMain* main;
  frmSplashScreen* busy;
  frmAbout* about;
  frmHelp* help;
};

// Call StartIn first, and write any sample prompts before this, because GetPromptFiles is run here
// once on the ENU folder.
Windows OpenWindows(const fs::path& dir) {
  Windows w{};
  w.main = new frmMain;
  w.main->frmMain_Auto_Init();
  // Every prompt set the host can name.
  std::string all;
  for (const std::string& code : LanguageCodeTable()) all += (all.empty() ? "" : ",") + code;
  w.main->FillLanguages(all);
  // The list must already be filled, as a combo box ignores an index it does not have.
  w.main->cmbLanguages->setCurrentIndex(1);
  w.main->GetPromptFiles((dir / "prompts" / "ENU").string());
  w.main->txtBackupTarget->setText(QString::fromStdString((dir / "backup").string() + "/"));
  w.busy = new frmSplashScreen;
  w.about = new frmAbout;
  w.about->Form_Load();
  frmHelp::ShowHelp();
  // The window is fetched only after ShowHelp, which is what brings it into being.
  w.help = frmHelp::Loaded();
  return w;
}

TEST_F(ShippedLanguages, EveryTextFitsItsControlInEveryLanguage) {
  for (const char* name : {"welcome.wav", "greetings/standard.wav"})
    std::ofstream(dir_ / "prompts" / "ENU" / name) << "x";
  for (const Language& l : kShipped) {
    StartIn(l.locale);
    // Without this check a pack that failed to load would leave English captions, and the fit test
    // would pass on the wrong texts.
    ASSERT_EQ(LanguagePackIsOpen(), std::string(l.code) != "ENU") << l.code;
    Windows w = OpenWindows(dir_);
    // The help window is pictured below but not measured here.
    for (QWidget* window : std::initializer_list<QWidget*>{w.main, w.busy, w.about}) {
      for (const std::string& bad : Misfits(l.code, window)) ADD_FAILURE() << bad;
    }
    // The pictures, for a person to look at.
    w.main->show();
    w.busy->show();
    w.about->show();
    // Showing a window only queues part of its layout and painting work; this lets it finish
    // before the pictures are taken.
    QApplication::processEvents();
    EXPECT_TRUE(w.main->grab().save(ScreenshotName(l.code, "main")));
    EXPECT_TRUE(w.busy->grab().save(ScreenshotName(l.code, "busy")));
    EXPECT_TRUE(w.about->grab().save(ScreenshotName(l.code, "about")));
    EXPECT_TRUE(w.help->grab().save(ScreenshotName(l.code, "help")));
  }
  EXPECT_TRUE(boxes_.empty());
}

// The captions a person reads on the main and About windows, whitespace collapsed.
std::set<QString> Captions(const Windows& w) {
  std::set<QString> out;
  for (QWidget* window : std::initializer_list<QWidget*>{w.main, w.about}) {
    for (QWidget* c : window->findChildren<QWidget*>()) {
      if (auto* b = qobject_cast<QAbstractButton*>(c)) out.insert(b->text().simplified());
      if (auto* l = qobject_cast<QLabel*>(c)) out.insert(l->text().simplified());
      if (auto* g = qobject_cast<QGroupBox*>(c)) out.insert(g->title().simplified());
      // Menu titles and actions go through PlainCaption so that they compare with the help page's
      // wording, which carries no mnemonic marks.
      if (auto* m = qobject_cast<QMenu*>(c)) out.insert(PlainCaption(m->title()).simplified());
    }
    for (QAction* a : window->findChildren<QAction*>()) out.insert(PlainCaption(a->text()).simplified());
  }
  // Controls without text would put an empty caption in the set, and an empty pair of bold tags
  // would then count as found.
  out.erase(QString());
  return out;
}

TEST_F(ShippedLanguages, HelpPagesNameTheControlsAsTheWindowsCaptionThem) {
  for (const Language& l : kShipped) {
    StartIn(l.locale);
    Windows w = OpenWindows(dir_);
    const std::set<QString> captions = Captions(w);
    const std::string page = std::string(l.code) == "ENU" ? "Velmora.htm" : "Velmora_" + std::string(l.code) + ".htm";
    const QString html = QString::fromStdString(ReadFile(fs::path(VELMORA_RESOURCES_DIR) / page));
    // A control is quoted in bold; a menu path as "menu, item".
    int quoted = 0;
    // The lazy match stops at the first closing tag, and the dot also matches line breaks. A name
    // broken over two lines in the page is joined again by simplified().
    const QRegularExpression bold(QStringLiteral("<b>(.*?)</b>"), QRegularExpression::DotMatchesEverythingOption);
    for (auto it = bold.globalMatch(html); it.hasNext();) {
      const QString name = it.next().captured(1).simplified();
      ++quoted;
      // The whole name is tried first, so a caption that itself contains a comma is not split.
      if (captions.count(name)) continue;
      const QStringList path = name.split(QStringLiteral(", "));
      // "File, Exit" passes when both "File" and "Exit" are captions. That one lies inside the
      // other is not checked.
      const bool allCaptions = path.size() > 1 && std::all_of(path.begin(), path.end(), [&](const QString& part) {
                                 return captions.count(part) > 0;
                               });
      EXPECT_TRUE(allCaptions) << page << " quotes \"" << name.toStdString() << "\", which no control of the " << l.code
                               << " windows shows";
    }
    // At least nine quoted names are required, so a page whose markup no longer matches the
    // pattern cannot pass by yielding nothing.
    EXPECT_GT(quoted, 8) << page;
  }
}

// Alt and a menu's letter open it; inside, every item has a letter of its own.
TEST_F(ShippedLanguages, EveryMenuIsReachedByAltAndItsLetterInEveryLanguage) {
  for (const Language& l : kShipped) {
    SCOPED_TRACE(l.code);
    StartIn(l.locale);
    Windows w = OpenWindows(dir_);
    w.main->show();
    w.main->activateWindow();
    QApplication::processEvents();
    // Keyboard shortcuts work only in the active window, so the key presses below would mean
    // nothing without this.
    ASSERT_TRUE(w.main->isActiveWindow());
    std::set<int> titles;
    for (QAction* top : w.main->menuBar()->actions()) {
      // For "&File" this yields Alt+F, and key() gives the F alone. A caption without a mnemonic
      // yields an empty sequence.
      const QKeySequence alt = QKeySequence::mnemonic(top->text());
      ASSERT_FALSE(alt.isEmpty()) << PlainCaption(top->text()).toStdString();
      // insert reports false when the letter is already taken, which is how two menus sharing one
      // are caught.
      EXPECT_TRUE(titles.insert(alt[0].key()).second) << top->text().toStdString();
      QTest::keyClick(w.main, alt[0].key(), Qt::AltModifier);
      QMenu* menu = top->menu();
      EXPECT_TRUE(menu->isVisible()) << top->text().toStdString();
      std::set<int> items;
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        const QKeySequence letter = QKeySequence::mnemonic(a->text());
        ASSERT_FALSE(letter.isEmpty()) << PlainCaption(a->text()).toStdString();
        EXPECT_TRUE(items.insert(letter[0].key()).second) << a->text().toStdString();
      }
      // An open menu grabs the keyboard, so it must be closed before the next Alt press can reach
      // the menu bar.
      menu->hide();
    }
    EXPECT_EQ(titles.size(), 2u);
  }
  EXPECT_TRUE(boxes_.empty());
}

// A dark theme whose link colour is the toolkit's default blue, as several dark
// themes leave it.
QPalette DarkPalette() {
  QPalette p = QApplication::style()->standardPalette();
  const QColor window(0x35, 0x35, 0x35), base(0x2d, 0x2d, 0x2d), text(0xee, 0xee, 0xec);
  // Only these two groups are darkened; the Disabled group keeps the standard palette's colours.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::AlternateBase, window);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, window);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::Link, QColor(0, 0, 255));
  }
  return p;
}

// The largest contrast of any pixel of `area` against the colour `against`.
double MostContrast(const QImage& image, const QRect& area, const QColor& against) {
  double most = 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      most = std::max(most, ContrastRatio(image.pixelColor(x, y), against));
  return most;
}

// Each language in a light and a dark palette: the help page's note, the About
// window's link and an unticked prompt read at 4.5:1 at least. Pictures of the
// main window, a question and the About window are kept for a person to look at.
TEST_F(ShippedLanguages, WindowsReadInLightAndDarkThemes) {
  for (const char* name : {"welcome.wav", "greetings/standard.wav"})
    std::ofstream(dir_ / "prompts" / "ENU" / name) << "x";
  // Kept as a copy, since setPalette replaces the application's palette in the loop and this one
  // is put back at the end.
  const QPalette light = QApplication::palette();
  const std::pair<const char*, QPalette> themes[] = {{"light", light}, {"dark", DarkPalette()}};
  for (const auto& [themeName, palette] : themes) {
    // A plain variable, because a lambda cannot capture a structured binding before C++20 and the
    // timer's lambda below needs the name.
    const std::string theme = themeName;
    // Set before the windows are built, so colours they work out during construction come from
    // this theme.
    QApplication::setPalette(palette);
    for (const Language& l : kShipped) {
      SCOPED_TRACE(std::string(l.code) + " " + theme);
      const char* code = l.code;
      StartIn(l.locale);
      Windows w = OpenWindows(dir_);
      w.main->show();
      w.about->show();
      w.help->show();
      QApplication::processEvents();

      const QPalette about = w.about->lblChangeLanguage->palette();
      EXPECT_GE(ContrastRatio(about.color(QPalette::WindowText), w.about->palette().color(QPalette::Window)), 4.5);

      int notes = 0;
      for (QTextBlock b = w.help->browserHelp->document()->begin(); b.isValid(); b = b.next()) {
        // Only paragraphs with a background of their own are notes. Their ink is the paragraph's
        // own colour if it has one, otherwise the browser's text colour.
        if (!b.blockFormat().hasProperty(QTextFormat::BackgroundBrush)) continue;
        ++notes;
        const QColor background = b.blockFormat().background().color();
        const QColor ink = b.charFormat().hasProperty(QTextFormat::ForegroundBrush)
                               ? b.charFormat().foreground().color()
                               : w.help->browserHelp->palette().color(QPalette::Text);
        EXPECT_GE(ContrastRatio(ink, background), 4.5) << b.text().left(40).toStdString();
      }
      // A page without a note would skip every contrast check above and still pass.
      EXPECT_GT(notes, 0);

      ::myGrid* grid = w.main->myGrid;
      ASSERT_GT(grid->Rows(), 1);
      grid->SetCellChecked(1, 1, ::myGrid::flexUnchecked);
      // With no current cell, the selection highlight cannot cover the unticked prompt being
      // measured.
      grid->setCurrentIndex(QModelIndex());
      QApplication::processEvents();
      const QImage shot = grid->viewport()->grab().toImage();
      // The cell set above as row 1 is row 0 in the model, while the column number is the same.
      // visualRect counts from the viewport's corner, which is why the viewport was grabbed and
      // not the whole grid.
      const QRect cell = grid->visualRect(grid->model()->index(0, 1));
      EXPECT_GE(MostContrast(shot, cell, grid->palette().color(QPalette::Base)), 4.5);

      EXPECT_TRUE(w.main->grab().save(ScreenshotName(l.code, ("main_" + theme).c_str())));
      EXPECT_TRUE(w.about->grab().save(ScreenshotName(l.code, ("about_" + theme).c_str())));
      // The restore question as the program shows it: No is its default, its
      // buttons in the window's language.
      const auto previous = winport::SetMsgBoxAnswerer(nullptr);
      InstallQtMsgBox();
      QString defaultButton;
      // Queued before MsgBox, which blocks until it is answered: the timer fires inside the box's
      // own event loop, takes the picture, reads the default button and dismisses the box.
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        EXPECT_TRUE(box->grab().save(ScreenshotName(code, ("question_" + theme).c_str())));
        if (box->defaultButton()) defaultButton = box->defaultButton()->text();
        box->reject();
      });
      const int32_t answer =
          winport::MsgBox(mymyLoadString(3), winport::vbYesNo | winport::vbQuestion | winport::vbDefaultButton2);
      winport::SetMsgBoxAnswerer(previous);
      EXPECT_EQ(answer, winport::vbNo);
      // Qt's own No button in the current language supplies the expected caption, so no
      // translation is spelled out here.
      QMessageBox reference;
      EXPECT_EQ(PlainCaption(defaultButton), PlainCaption(reference.addButton(QMessageBox::No)->text()));
    }
  }
  QApplication::setPalette(light);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ShippedLanguages, EveryLocaleOfAShippedLanguageReachesIt) {
  struct Case {
    const char* locale;
    // A Windows language id holds the language in its low ten bits and the region above them.
    // 11274 is 11 * 1024 + 10 and 1034 is 1 * 1024 + 10, so es_AR shares language 10 with the
    // Spanish pack.
    uint16_t id;
    const char* pack;    // the translation the window shows; empty: built-in English
    const char* cancel;  // Qt's own Cancel button
  } cases[] = {
      {"es_ES.UTF-8", 3082, "ESP", "Cancelar"},  {"es_MX.UTF-8", 2058, "ESP", "Cancelar"},
      {"es_AR.UTF-8", 11274, "ESP", "Cancelar"}, {"fr_CA.UTF-8", 3084, "FRA", "Annuler"},
      {"fr_BE.UTF-8", 2060, "FRA", "Annuler"},   {"de_AT.UTF-8", 3079, "DEU", "Abbrechen"},
      {"de_CH.UTF-8", 2055, "DEU", "Abbrechen"}, {"de_DE.UTF-8", 1031, "DEU", "Abbrechen"},
      {"en_GB.UTF-8", 2057, "", "Cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    StartIn(c.locale);
    EXPECT_EQ(CurrentLanguageId, c.id);
    Windows w = OpenWindows(dir_);
    const std::string pack = c.pack;
    // The expected caption is read from the pack's source text, so the comparison also covers
    // building the DLL and loading it.
    const std::string exitText =
        pack.empty()
            ? BuiltinCatalogueText(14)
            : winport::ParsePackSource(ReadFile(fs::path(VELMORA_RESOURCES_DIR) / ("Velmora_" + pack + ".txt")))
                  .texts.at(14);
    EXPECT_EQ(w.main->cmdExit->text().toStdString(), exitText);
    // The tails compared below are 12 characters for "\Velmora.htm" and 16 with an underscore and
    // a three-letter code added.
    const std::string help = w.help->LocationURL().toStdString();
    if (pack.empty())
      EXPECT_EQ(help.substr(help.size() - 12), "\\Velmora.htm");
    else
      EXPECT_EQ(help.substr(help.size() - 16), "\\Velmora_" + pack + ".htm");
    // Created after StartIn, so its caption shows whether Qt's own texts changed language too.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), c.cancel);
  }
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace

// The platform is set before QApplication, which reads it while being constructed. The final 0
// leaves a value from the caller in place, so the tests can also run on a real display.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
