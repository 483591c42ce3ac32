#pragma once
// The program's texts are 8-bit strings in the user's locale; Qt shows QStrings.
#include <string>

#include <QString>

namespace ferrowyn {

inline QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ferrowyn
