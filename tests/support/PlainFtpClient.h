#pragma once
// A plain blocking FTP client for tests: it talks to a real server to set up or check what the system does.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Sockets.h"

namespace ferrowyn::testsupport {

// One reply of the server: its code and every line as sent (several for a multi-line reply).
struct FtpReply {
  int Code = 0;
  std::vector<std::string> Lines;
  // The lines joined with "\n", for messages.
  std::string Text() const;
};

// An address and port a server gave for a data connection.
struct DataAddress {
  std::string Host;
  uint16_t Port = 0;
};

// The address of a 227 reply to PASV: the first run of six numbers of 0..255 in it, as
// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" has them; false when there is none.
bool ParsePasvReply(std::string_view text, DataAddress& address);
// ParsePasvReply that also gives where the six numbers stand in text: from at, length bytes.
bool FindPasvAddress(std::string_view text, DataAddress& address, size_t& at, size_t& length);

// A command line as a server reads it: without the Telnet commands a client puts ahead of ABOR (RFC 959
// section 4.1.3), IAC IP and then the IAC whose DM went as urgent data ("\xFF\xF4\xFFABOR"), or an IAC DM sent
// in the normal stream after it, which the next command line starts with.
std::string WithoutTelnetCommands(const std::string& line);

// Every operation waits at most Timeout() and throws, naming what it awaited, when the server is late,
// closes or answers with an unexpected code.
class PlainFtpClient {
public:
  explicit PlainFtpClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  // The bound of every wait of one operation.
  std::chrono::milliseconds Timeout() const { return timeout_; }
  // Connects to the control port and takes the 220 greeting.
  void Connect(uint16_t port, const std::string& host = "127.0.0.1");
  // Sends one command line (CRLF added) and returns the reply to it, whatever its code.
  FtpReply Command(std::string_view line);
  // Reads the next reply, the multi-line form of RFC 959 section 4.2 included.
  FtpReply ReadReply();
  // USER, then PASS when the server asks for it (331); the login must end in 230.
  void Login(const std::string& user = "anonymous", const std::string& password = "test@example.com");
  // TYPE A.
  void TypeAscii();
  // PASV; the address of its 227 reply.
  DataAddress Pasv();
  // LIST over a passive data connection: the data as received, after the 226/250 final reply.
  std::string List(std::string_view path = {});
  // RETR over a passive data connection, in the type set last: the bytes as received.
  std::string Retrieve(std::string_view path);
  // STOR of bytes over a passive data connection, in the type set last; the final reply must be 226 or 250.
  void Store(std::string_view path, std::string_view bytes);
  // List() cut into lines at CR LF, LF or CR, without line ends and without a last empty line.
  std::vector<std::string> ListLines(std::string_view path = {});
  // QUIT; expects 221 and closes the connection.
  void Quit();

private:
  // The next line of the control connection, without its line end.
  std::string ReadLine(Deadline deadline);
  // Command over a passive data connection, sending upload when given: the data as received, after the
  // 226/250 final reply.
  std::string Transfer(const std::string& command, const std::string_view* upload = nullptr);
  // Command() whose reply must start with firstDigit.
  FtpReply Expect(std::string_view line, int firstDigit);

  std::chrono::milliseconds timeout_;
  UniqueFd control_;
  std::string pending_;
  std::string awaiting_ = "the greeting";
};

} // namespace ferrowyn::testsupport
