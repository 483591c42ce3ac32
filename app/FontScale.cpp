#include "app/FontScale.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLabel>
#include <QWidget>

namespace ferrowyn {

namespace {

// The windows were laid out for an 8-point MS Sans Serif-like desktop font, whose dialog base units are
// 6 by 13: 6 pixels of average width over the 52 letters, 13 pixels a line. Their own sizes say so: the
// standard 50-unit button is their 75 pixels (50 x 6 / 4), and the disconnect message's 79-pixel label
// holds six 13-pixel lines.
constexpr double ReferenceAverageWidth = 6;
constexpr double ReferenceLineHeight = 13;

double AverageCharWidth(const QFont& font) {
  static const QString letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
}

bool WrapsText(const QWidget& widget) {
  const auto* label = qobject_cast<const QLabel*>(&widget);
  return label && label->wordWrap();
}

// The factor that gives Reference pixels at least Needed after rounding each edge (one pixel to spare).
double FactorFor(int needed, int reference) { return reference > 0 ? (needed + 1.0) / reference : 0; }

} // namespace

TFontScale::TFontScale(const QFont& font)
    : x_(AverageCharWidth(font) / ReferenceAverageWidth), y_(QFontMetricsF(font).height() / ReferenceLineHeight) {}

void TFontScale::Fit(const QWidget& widget, const QRect& reference) {
  if (WrapsText(widget)) {
    y_ = std::max(y_, FactorFor(widget.heightForWidth(Rect(reference).width()), reference.height()));
    return;
  }
  const QSize hint = widget.sizeHint();
  x_ = std::max(x_, FactorFor(hint.width(), reference.width()));
  y_ = std::max(y_, FactorFor(hint.height(), reference.height()));
}

int TFontScale::X(int pixels) const { return static_cast<int>(std::lround(pixels * x_)); }
int TFontScale::Y(int pixels) const { return static_cast<int>(std::lround(pixels * y_)); }
QSize TFontScale::Size(int width, int height) const { return {X(width), Y(height)}; }

QRect TFontScale::Rect(const QRect& reference) const {
  const int left = X(reference.left()), top = Y(reference.top());
  return {left, top, X(reference.left() + reference.width()) - left, Y(reference.top() + reference.height()) - top};
}

TFontScale PlaceScaled(const QFont& font, std::initializer_list<TPlacement> placements) {
  TFontScale scale(font);
  // Widths first: a wrapped label's height depends on the width it gets.
  for (const bool wrapped : {false, true})
    for (const auto& placement : placements)
      if (placement.FitsText && WrapsText(*placement.Widget) == wrapped) scale.Fit(*placement.Widget, placement.Reference);
  for (const auto& placement : placements) placement.Widget->setGeometry(scale.Rect(placement.Reference));
  return scale;
}

} // namespace ferrowyn
