#pragma once
// The address and port that a reply to PASV names: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"
// (RFC 959 section 4.1.2).
#include <string_view>

#include "platform/Sockets.h"

namespace ferrowyn {

// Reads the text after the line's first "(" (from the line's start without one) up to the next ")",
// blanks around it dropped: six fields of 1 to 3 decimal digits, each 0 to 255, the port not 0. Address
// and port come out in network byte order; false for anything else.
bool ParsePassiveReply(std::string_view line, TSockAddrIn& address);

} // namespace ferrowyn
