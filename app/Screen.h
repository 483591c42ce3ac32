#pragma once
// Placing windows on the screen they are shown on.
#include <QScreen>
#include <QWidget>

namespace ferrowyn {

// Moves Window so that its centre is the centre of its screen's work area (the task bars left out).
inline void CentreOnScreen(QWidget& window) {
  if (const QScreen* screen = window.screen()) window.move(screen->availableGeometry().center() - window.rect().center());
}

} // namespace ferrowyn
