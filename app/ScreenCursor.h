#pragma once
// The application-wide screen cursor: one value that replaces the current one. Qt's override cursor
// is a stack, so every change first takes down whatever this program pushed.
#include <cstdint>

namespace ferrowyn {

enum class TScreenCursor : uint8_t { crDefault, crHourGlass, crAppStart };

void SetScreenCursor(TScreenCursor cursor);
TScreenCursor ScreenCursor();

} // namespace ferrowyn
