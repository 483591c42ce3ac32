#pragma once
// Window geometry in pixels of the reference desktop font, scaled to the font a window really gets and
// grown where a text still needs more room, so that every label and button shows its whole text while
// what lies left, right, above and below of what stays as laid out.
#include <initializer_list>

#include <QFont>
#include <QRect>

class QWidget;

namespace ferrowyn {

// Horizontal and vertical factors from the reference font's pixels to a window's.
class TFontScale {
public:
  // The ratio of Font's average character width and line height to the reference font's.
  explicit TFontScale(const QFont& font);

  // Grows the factors until Widget's size hint fits Reference scaled (a word-wrapped label: its height
  // for the scaled width). Fit every widget before placing any: growth moves all later positions.
  void Fit(const QWidget& widget, const QRect& reference);

  int X(int pixels) const;
  int Y(int pixels) const;
  QSize Size(int width, int height) const;
  // Scaled edge by edge, so that edges that meet or line up in the reference still do.
  QRect Rect(const QRect& reference) const;

private:
  double x_ = 1, y_ = 1;
};

// A widget and its rectangle in reference pixels; FitsText: the scale grows until its text shows whole.
struct TPlacement {
  QWidget* Widget;
  QRect Reference;
  bool FitsText = true;
};

// Places every widget at its reference rectangle scaled to Font, after fitting those that show text;
// returns the scale, for the sizes the window sets itself.
TFontScale PlaceScaled(const QFont& font, std::initializer_list<TPlacement> placements);

} // namespace ferrowyn
