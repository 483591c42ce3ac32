#include "app/ScreenCursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

// Qt's override cursor is a stack; the screen cursor is one value, so any sequence of changes ends with
// at most one cursor pushed, and none after crDefault.
TEST(ScreenCursor, ReplacesInsteadOfStacking) {
  SetScreenCursor(TScreenCursor::crHourGlass);
  SetScreenCursor(TScreenCursor::crAppStart);
  SetScreenCursor(TScreenCursor::crHourGlass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QGuiApplication::restoreOverrideCursor();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  SetScreenCursor(TScreenCursor::crAppStart);
  SetScreenCursor(TScreenCursor::crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(ScreenCursor(), TScreenCursor::crDefault);
}

} // namespace
} // namespace ferrowyn
