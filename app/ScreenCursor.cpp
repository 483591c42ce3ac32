/*
 * Keeps one application-wide cursor choice: each change pops every override cursor Qt holds, then
 * pushes at most one new one, and remembers the chosen value for ScreenCursor.
 */
#include "app/ScreenCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace ferrowyn {

namespace {
TScreenCursor current = TScreenCursor::crDefault;
}

void SetScreenCursor(TScreenCursor cursor) {
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  current = cursor;
  switch (cursor) {
    case TScreenCursor::crDefault: break;
    case TScreenCursor::crHourGlass: QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); break;
    case TScreenCursor::crAppStart: QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor)); break;
  }
}

TScreenCursor ScreenCursor() { return current; }

} // namespace ferrowyn
