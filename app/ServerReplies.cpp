#include "app/ServerReplies.h"

#include <cctype>

namespace ferrowyn {

namespace {

// A server that never ends a line is not kept beyond this.
constexpr size_t MaxPartialLine = 64 * 1024;

bool HasCode(const std::string& line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

} // namespace

bool IsRefusal(const std::string& reply) { return HasCode(reply) && (reply[0] == '4' || reply[0] == '5'); }

std::string TServerReplies::Refusal() const { return IsRefusal(reply_) ? reply_ : std::string(); }

void TServerReplies::Take(FtpInfo code, const std::string& text) {
  switch (code) {
    case infoConnected:
      partial_.clear();
      multiLineCode_.clear();
      break;
    case infoCommandSent:
      command_ = text.substr(0, text.find_first_of("\r\n"));
      reply_.clear();
      ++commandCount_;
      break;
    case infoTextReceived: {
      partial_ += text;
      size_t end;
      while ((end = partial_.find('\n')) != std::string::npos) {
        std::string line = partial_.substr(0, end);
        partial_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        TakeLine(line);
      }
      if (partial_.size() > MaxPartialLine) partial_.clear();
      break;
    }
    default: break;
  }
}

void TServerReplies::TakeLine(const std::string& line) {
  // "230-Welcome" opens a reply that "230 " ends (RFC 959 section 4.2); the lines between are text.
  if (!multiLineCode_.empty()) {
    if (line.size() < 4 || line.compare(0, 3, multiLineCode_) != 0 || line[3] != ' ') return;
    multiLineCode_.clear();
  } else if (!HasCode(line)) {
    return;
  } else if (line.size() >= 4 && line[3] == '-') {
    multiLineCode_ = line.substr(0, 3);
    return;
  }
  reply_ = line;
  if (OnReply) OnReply(command_, reply_);
}

} // namespace ferrowyn
