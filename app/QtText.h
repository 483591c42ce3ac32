#pragma once
// The program's texts are 8-bit strings in the user's locale; Qt shows QStrings.
#include <string_view>

#include <QString>

namespace ferrowyn {

inline QString FromLocal(std::string_view text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ferrowyn
