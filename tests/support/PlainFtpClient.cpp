/*
 * Implements the blocking test client. Connect opens the control socket and takes the greeting.
 * Command sends a line, and ReadReply builds the reply from lines cut out of pending_, which keeps
 * any bytes received past the last full line. Every transfer runs PASV, the data connect, the
 * command (expecting 1xx), the data, the close of the data socket and then the final reply.
 * awaiting_ names the command whose reply is due: Command sets it and every read reports it when
 * the server is late or closes.
 */
#include "tests/support/PlainFtpClient.h"

#include <stdexcept>

#include "platform/Text.h"

namespace ferrowyn::testsupport {

namespace {

// The code of a reply line ("123 text", "123-text" or just "123"); 0 when the line has none.
int ReplyCode(std::string_view line) {
  // Worked: "226 Done" gives 226, while "22" or "2a6" gives 0.
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
  // A fourth character other than space or dash, as in "2265", means the line is no reply line.
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Reads "n1,n2,...,n6" at the start of text, each 0..255; how many bytes they took, 0 when they are not there.
size_t ReadSixNumbers(std::string_view text, int (&numbers)[6]) {
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ',') return 0;
      ++at;
    }
    const size_t start = at;
    int value = 0;
    while (at < text.size() && IsDigit(text[at]) && at - start < 3) value = value * 10 + (text[at++] - '0');
    // No digit at all, or a value such as 256, ends this attempt, and the caller tries the next
    // start.
    if (at == start || value > 255) return 0;
    numbers[i] = value;
  }
  // Worked: "10,0,0,1,4,1)" fills 10, 0, 0, 1, 4, 1 and returns 12, the bytes before the ')'.
  return at;
}

} // namespace

bool ParsePasvReply(std::string_view text, DataAddress& address) {
  size_t at, length;
  // at and length are only scratch here.
  return FindPasvAddress(text, address, at, length);
}

bool FindPasvAddress(std::string_view text, DataAddress& address, size_t& at, size_t& length) {
  // RFC 959 section 4.1.2 gives "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", but the text around the
  // numbers is free: take the first run of six.
  for (at = 3; at < text.size(); ++at) {
    // A run starts only at a digit that follows a non-digit, so the scan never begins in the
    // middle of a number. Starting at 3 also skips the reply code itself.
    if (!IsDigit(text[at]) || IsDigit(text[at - 1])) continue;
    int n[6];
    length = ReadSixNumbers(text.substr(at), n);
    if (length == 0) continue;
    address.Host = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                   std::to_string(n[3]);
    // Worked: p1 = 4 and p2 = 1 give port 4 * 256 + 1 = 1025.
    address.Port = static_cast<uint16_t>(n[4] * 256 + n[5]);
    return true;
  }
  return false;
}

std::string WithoutTelnetCommands(const std::string& line) {
  size_t at = 0;
  // Each pass drops a leading IAC (0xFF) and, when the next byte is a command code in 0xF0..0xFE,
  // that byte too. Worked: "\xFF\xF4\xFFABOR" loses IAC IP, then the lone IAC before 'A', leaving
  // "ABOR".
  while (at < line.size() && Code(line[at]) == 0xFF) {
    ++at;
    if (at < line.size() && Code(line[at]) >= 0xF0 && Code(line[at]) < 0xFF) ++at;
  }
  return line.substr(at);
}

std::string FtpReply::Text() const {
  std::string text;
  // A reply of one line gives just that line, with no "\n".
  for (const auto& line : Lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

PlainFtpClient::PlainFtpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

void PlainFtpClient::Connect(uint16_t port, const std::string& host) {
  std::string error;
  control_ = ConnectTcp(host, port, DeadlineIn(timeout_), error);
  if (!control_.Valid()) throw std::runtime_error("control connection: " + error);
  // Bytes left over from an earlier connection must not be read as this one's lines.
  pending_.clear();
  awaiting_ = "the greeting";
  const auto greeting = ReadReply();
  if (greeting.Code != 220) throw std::runtime_error("expected a 220 greeting, got: " + greeting.Text());
}

// Cuts a line out of pending_ when one is complete; otherwise receives more until the deadline.
// Bytes after the line stay in pending_ for the next call. Only a CR right before the LF is
// dropped.
std::string PlainFtpClient::ReadLine(Deadline deadline) {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buffer[4096];
    const size_t n = ReceiveSome(control_.Get(), buffer, sizeof buffer, deadline, "the reply to " + awaiting_);
    // A receive of 0 bytes is the peer's orderly close, so a reply that was never finished cannot
    // end quietly.
    if (n == 0) throw std::runtime_error("the server closed the control connection awaiting the reply to " + awaiting_);
    pending_.append(buffer, n);
  }
}

FtpReply PlainFtpClient::ReadReply() {
  if (!control_.Valid()) throw std::logic_error("PlainFtpClient is not connected");
  // One deadline covers every line of the reply, so a multi-line reply is bounded as a whole, not
  // line by line.
  const auto deadline = DeadlineIn(timeout_);
  FtpReply reply;
  reply.Lines.push_back(ReadLine(deadline));
  reply.Code = ReplyCode(reply.Lines[0]);
  if (reply.Code == 0)
    throw std::runtime_error("not a reply line, awaiting the reply to " + awaiting_ + ": " + reply.Lines[0]);
  // RFC 959 section 4.2: "123-" opens a multi-line reply and the first line that starts with "123 " ends it;
  // lines between may look like anything, other codes included.
  if (reply.Lines[0].size() > 3 && reply.Lines[0][3] == '-') {
    for (;;) {
      reply.Lines.push_back(ReadLine(deadline));
      const std::string& line = reply.Lines.back();
      // Only a line with the same code followed by a space, or by nothing, ends the reply. "123-"
      // lines and lines with other codes inside are kept as text.
      if (ReplyCode(line) == reply.Code && (line.size() == 3 || line[3] == ' ')) break;
    }
  }
  return reply;
}

FtpReply PlainFtpClient::Command(std::string_view line) {
  if (!control_.Valid()) throw std::logic_error("PlainFtpClient is not connected");
  // The password stays out of messages.
  awaiting_ = line.substr(0, 5) == "PASS " ? "PASS" : std::string(line);
  SendAll(control_.Get(), std::string(line) + "\r\n", DeadlineIn(timeout_), awaiting_);
  return ReadReply();
}

FtpReply PlainFtpClient::Expect(std::string_view line, int firstDigit) {
  auto reply = Command(line);
  // Worked: a reply of 150 gives 150 / 100 = 1 and passes firstDigit 1, while 226 gives 2 and
  // throws.
  if (reply.Code / 100 != firstDigit)
    throw std::runtime_error("expected " + std::to_string(firstDigit) + "xx to " + awaiting_ + ", got: " + reply.Text());
  return reply;
}

void PlainFtpClient::Login(const std::string& user, const std::string& password) {
  auto reply = Command("USER " + user);
  // A server that logs in at USER, answering 230, is never sent PASS.
  if (reply.Code == 331) reply = Command("PASS " + password);
  if (reply.Code != 230) throw std::runtime_error("login as " + user + " failed: " + reply.Text());
}

void PlainFtpClient::TypeAscii() { Expect("TYPE A", 2); }

DataAddress PlainFtpClient::Pasv() {
  const auto reply = Command("PASV");
  DataAddress address;
  if (reply.Code != 227 || !ParsePasvReply(reply.Lines.back(), address))
    throw std::runtime_error("expected a 227 reply with an address to PASV, got: " + reply.Text());
  return address;
}

std::string PlainFtpClient::List(std::string_view path) { return Transfer(path.empty() ? "LIST" : "LIST " + std::string(path)); }

std::string PlainFtpClient::Retrieve(std::string_view path) { return Transfer("RETR " + std::string(path)); }

void PlainFtpClient::Store(std::string_view path, std::string_view bytes) {
  Transfer("STOR " + std::string(path), &bytes);
}

std::string PlainFtpClient::Transfer(const std::string& command, const std::string_view* upload) {
  const auto address = Pasv();
  std::string error;
  // The data connection opens before the command is sent, because in passive mode the server
  // listens first. A failed connect throws before the command goes out.
  UniqueFd data = ConnectTcp(address.Host, address.Port, DeadlineIn(timeout_), error);
  if (!data.Valid()) throw std::runtime_error("data connection for " + command + ": " + error);
  Expect(command, 1);
  std::string bytes;
  if (upload)
    SendAll(data.Get(), *upload, DeadlineIn(timeout_), "the data of " + command);
  else
    bytes = ReceiveToEnd(data.Get(), DeadlineIn(timeout_), "the data of " + command);
  // Closing the data socket ends an upload, giving the server its end of file, before the final
  // reply is awaited.
  data.Reset();
  const auto final = ReadReply();
  if (final.Code != 226 && final.Code != 250)
    throw std::runtime_error("expected 226 or 250 after the data of " + command + ", got: " + final.Text());
  return bytes;
}

std::vector<std::string> PlainFtpClient::ListLines(std::string_view path) { return SplitLines(List(path)); }

void PlainFtpClient::Quit() {
  const auto reply = Command("QUIT");
  // The connection closes even when the reply is not 221, before the throw.
  control_.Reset();
  if (reply.Code != 221) throw std::runtime_error("expected 221 to QUIT, got: " + reply.Text());
}

} // namespace ferrowyn::testsupport
