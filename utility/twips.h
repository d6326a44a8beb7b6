// Window geometry in twips, as the layouts were drawn: 15 twips to a pixel.
#pragma once
#include <QWidget>

constexpr int kTwipsPerPixel = 15;
inline int Twips(int twips) { return twips / kTwipsPerPixel; }
// Places a widget by the twips of its layout (left, top, width, height).
inline void PlaceTwips(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}
