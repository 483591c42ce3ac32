// The address and port read from replies to PASV, the engine's and the cross-servers window's alike.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine/PassiveReply.h"
#include "platform/Sockets.h"

namespace ferrowyn {
namespace {

// Every reply in the table goes through ParsePassiveReply, and only the accepted ones have their
// address and port checked. The port is the fifth field times 256 plus the sixth:
// (10,0,0,5,19,137) gives 19 * 256 + 137 = 5001, and 255,255 gives 65535.
TEST(PassiveReply, SixFieldsInTheFirstParenthesesNameTheAddressAndPort) {
  struct Case {
    const char* label;
    const char* line;
    const char* address;  // nullptr: the reply is refused
    // Host-order port expected for an accepted reply; refused rows hold 0 and it is never read.
    uint16_t port;
  };
  // A field is read as decimal, so 010 is ten. It has at most three digits, no sign and no blank
  // inside. It lies in 0..255, and the port may not be 0. Only the first parenthesised group is
  // used.
  const Case cases[] = {
      {"plain", "227 Entering Passive Mode (10,0,0,5,19,137)", "10.0.0.5", 5001},
      {"highest", "227 Entering Passive Mode (255,255,255,255,255,255)", "255.255.255.255", 65535},
      {"leading-zeros-are-decimal", "227 Entering Passive Mode (010,0,0,5,0,1)", "10.0.0.5", 1},
      {"blanks-around", "227 Entering Passive Mode ( \t10,0,0,5,19,137 )", "10.0.0.5", 5001},
      {"text-after", "227 Entering Passive Mode (10,0,0,5,19,137).", "10.0.0.5", 5001},
      {"first-parentheses-count", "227 (10,0,0,5,19,137)(1,2,3,4,5,6)", "10.0.0.5", 5001},
      // Without "(" the text begins at the line's start: usable only where the numbers do.
      {"no-open-from-line-start", "10,0,0,5,19,137)", "10.0.0.5", 5001},
      {"no-open-after-the-code", "227 =10,0,0,5,19,137)", nullptr, 0},
      {"no-parentheses", "227 Entering Passive Mode 10,0,0,5,19,137", nullptr, 0},
      {"no-close", "227 Entering Passive Mode (10,0,0,5,19,137", nullptr, 0},
      {"five-fields", "227 Entering Passive Mode (10,0,0,5,19)", nullptr, 0},
      {"seven-fields", "227 Entering Passive Mode (10,0,0,5,19,137,1)", nullptr, 0},
      {"minus", "227 Entering Passive Mode (10,0,0,-5,19,137)", nullptr, 0},
      {"plus", "227 Entering Passive Mode (10,0,0,+5,19,137)", nullptr, 0},
      {"four-digits", "227 Entering Passive Mode (10,0,0,0005,19,137)", nullptr, 0},
      {"over-255", "227 Entering Passive Mode (10,0,0,5,256,1)", nullptr, 0},
      {"port-0", "227 Entering Passive Mode (10,0,0,5,0,0)", nullptr, 0},
      {"empty-field", "227 Entering Passive Mode (10,,0,5,19,137)", nullptr, 0},
      {"empty-last-field", "227 Entering Passive Mode (10,0,0,5,19,)", nullptr, 0},
      {"blank-inside", "227 Entering Passive Mode (10,0,0,5, 19,137)", nullptr, 0},
      {"line-break-inside", "227 Entering Passive Mode (10,0,0,5,19,13\nDELE x)", nullptr, 0},
      {"letters", "227 (a,b,c,d,e,f)", nullptr, 0},
      {"letters-first-parentheses", "227 (a)(b)", nullptr, 0},
      {"empty-parentheses", "227 ()", nullptr, 0},
      {"blanks-only", "227 ( )", nullptr, 0},
      {"empty-line", "", nullptr, 0},
  };
  for (const auto& c : cases) {
    TSockAddrIn address;
    const bool usable = ParsePassiveReply(c.line, address);
    EXPECT_EQ(usable, c.address != nullptr) << c.label << ": " << c.line;
    // The address is read only when the parser accepted the line and the table expects that. A
    // mismatch in usability was already reported on the line above.
    if (!usable || c.address == nullptr) continue;
    EXPECT_EQ(InetNtoa(address.Address), c.address) << c.label << ": " << c.line;
    // The parsed port is held in network byte order, so Ntohs turns it back before it is compared
    // with the table's host-order value.
    EXPECT_EQ(Ntohs(address.Port), c.port) << c.label << ": " << c.line;
  }
}

} // namespace
} // namespace ferrowyn
