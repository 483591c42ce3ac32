/*
 * A bordered caption that draws its text three times at small offsets to look embossed, with the
 * frame supplying the sunken bevel. Its size hint adds room for the frame and the one-pixel
 * shadows.
 */
#include "app/FillLabel.h"

#include <QPainter>

namespace ferrowyn {

TFillLabel::TFillLabel(const QString& caption, QWidget* parent) : QFrame(parent), caption_(caption) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setAccessibleName(caption);
}

QSize TFillLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const int around = 2 * frameWidth() + 2;  // the bevel, and the shadows one pixel out on either side
  return {metrics.horizontalAdvance(caption_) + around, metrics.height() + around};
}

void TFillLabel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setFont(font());
  const QRect area = contentsRect();
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  // The order matters: the highlight and the shadow go down first, so that the caption drawn last
  // in the window text colour covers their middle.
  painter.setPen(Qt::white);
  painter.drawText(area.translated(-1, -1), flags, caption_);
  painter.setPen(Qt::darkGray);
  painter.drawText(area.translated(1, 1), flags, caption_);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(area, flags, caption_);
}

} // namespace ferrowyn
