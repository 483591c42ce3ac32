/*
 * Parses the host and port from the six comma-separated numbers in a PASV reply into a socket
 * address.
 */
#include "engine/PassiveReply.h"

#include <cstring>

#include "platform/Text.h"

namespace ferrowyn {

bool ParsePassiveReply(std::string_view line, TSockAddrIn& address) {
  if (const size_t open = line.find('('); open != std::string_view::npos) line.remove_prefix(open + 1);
  const size_t close = line.find(')');
  if (close == std::string_view::npos) return false;
  const std::string_view text = TrimView(line.substr(0, close));
  // Digits only, so that nothing of a reply but numbers can pass on into another command (a PORT, say).
  unsigned char fields[6];
  size_t start = 0;
  for (int index = 0; index < 6; ++index) {
    // The first five fields end at a comma. The sixth runs to the end of the trimmed text, so any
    // text after it fails the digit check.
    const size_t end = index < 5 ? text.find(',', start) : text.size();
    if (end == std::string_view::npos) return false;
    const std::string_view field = text.substr(start, end - start);
    if (field.empty() || field.size() > 3) return false;
    unsigned value = 0;
    for (const char c : field) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (Code(c) - '0');
    }
    if (value > 255) return false;
    fields[index] = static_cast<unsigned char>(value);
    start = end + 1;
  }
  // p1 is the high byte: "4,1" gives 4 * 256 + 1 = 1025.
  const auto port = static_cast<uint16_t>(fields[4] * 256 + fields[5]);
  if (port == 0) return false;
  // The four host bytes are stored in the order the reply writes them, which is network order.
  std::memcpy(&address.Address, fields, 4);
  address.Port = Htons(port);
  return true;
}

} // namespace ferrowyn
