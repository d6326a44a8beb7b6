// The user-interface language: which one is current, which packs are
// installed, the fonts a language needs, and re-texting the open windows.
#pragma once
#include <QFont>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// CurrentLanguageId, LanguageCodes and InitalizeLanguages, which here also
// bring the toolkit's texts and the open windows' fonts to the language.
#include "modLocalize.h"

class QColor;
class QMenuBar;
class QObject;
class QWidget;

void LocalizeFormFonts(QWidget* form);
void SetControlFont(QObject* control);

// A row of the font table. Qt fonts carry no character set: the set is kept
// on the control as its "Charset" property, the face as its "FontName".
struct LanguageFont {
  int charset;
  QString face;
};
LanguageFont LanguageFontFor(int32_t langId);

// The face and size every window is laid out for (the "any other" row of the
// font table keeps this face).
QFont DesignedFont();

// The windows of the program that are loaded, shown or hidden.
std::vector<QWidget*> LoadedForms();

// Picks another language and re-texts every loaded window; the wait pointer
// shows over `waitOver` meanwhile.
void SwitchLanguage(int32_t langId, QWidget* waitOver);

// Keyboard access to the menus: each menu bar title and each item gets an
// Alt+letter, unique within its menu, marked on the caption it already has
// (the catalogue's texts stay as they are).
void GiveMnemonics(QMenuBar* bar);
// A caption as a person reads it: the mnemonic marks taken out.
QString PlainCaption(QString caption);

// Enter (as Space) presses the focused push button of the window.
void PressFocusedButtonOnEnter(QWidget* window);

// The contrast ratio of two colours, 1 to 21 (WCAG's relative luminance).
double ContrastRatio(const QColor& a, const QColor& b);
// `fg`, moved toward black or white just as far as it takes to reach `ratio` on `bg`.
QColor ReadableOn(const QColor& fg, const QColor& bg, double ratio = 4.5);
