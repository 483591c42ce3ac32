/*
 * Paints a flat bar and, while its timer runs, moves a block across it one of 20 positions per
 * tick, so a full pass takes 20 ticks. SetActive starts and stops the timer, and SetColors changes
 * both colours; each of them, like each tick, asks for a repaint.
 */
#include "app/BusyBar.h"

#include <QPainter>

namespace ferrowyn {

namespace {
constexpr int Steps = 20;  // positions of the block across the bar
}

TBusyBar::TBusyBar(QWidget* parent)
    : QWidget(parent), background_(palette().color(QPalette::Button)), bar_(palette().color(QPalette::Dark)) {
  timer_.setInterval(StepMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The position wraps from 19 back to 0, so the block leaves on the right and re-enters from
    // the left.
    position_ = (position_ + 1) % Steps;
    update();
  });
}

void TBusyBar::SetActive(bool active) {
  // Without this check a repeated SetActive(true) would throw the block back to the left edge.
  if (active == Active()) return;
  if (active) {
    position_ = 0;
    timer_.start();
  } else {
    timer_.stop();
  }
  update();
}

void TBusyBar::SetColors(const QColor& background, const QColor& bar) {
  background_ = background;
  bar_ = bar;
  update();
}

void TBusyBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  if (!Active()) return;
  const int blockWidth = std::max(4, width() / 5);
  // The block moves over width plus its own width, so it starts fully hidden on the left. For a
  // width of 100 the block is 20 wide: position 0 gives 120*0/20-20 = -20, position 10 gives 40,
  // and position 19 gives 94.
  const int left = (width() + blockWidth) * position_ / Steps - blockWidth;
  painter.fillRect(QRect(left, 0, blockWidth, height()), bar_);
}

} // namespace ferrowyn
