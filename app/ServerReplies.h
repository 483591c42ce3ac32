#pragma once
// The server's own words for a failure box: the last command the engine sent and the final line of the
// server's reply to it, as the engine's information notices show them (commands sent, text received).
// The engine hands its reply lines to its own command chains only; an owner that wants to quote the
// server ("530 Login incorrect.") keeps them from the notices.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/FtpCodes.h"

namespace ferrowyn {

class TServerReplies {
public:
  // Feeds one information notice; codes other than a command sent, text received or a new connection
  // change nothing.
  void Take(FtpInfo code, const std::string& text);

  // The last command sent, without its line end ("PASS ***************" for a password).
  const std::string& Command() const { return command_; }
  // The final line of the server's reply to it; "" until it has come.
  const std::string& Reply() const { return reply_; }
  // That reply when it refuses (a 4xx or 5xx line); "" otherwise.
  std::string Refusal() const;
  // Counts the commands sent: a caller notes it before an operation to tell replies that came during it.
  uint64_t CommandCount() const { return commandCount_; }

  // Called with every final reply line and the command it answers.
  std::function<void(const std::string& command, const std::string& reply)> OnReply;

private:
  void TakeLine(const std::string& line);

  std::string command_;
  std::string reply_;
  uint64_t commandCount_ = 0;
  std::string partial_;        // received text after the last line end
  std::string multiLineCode_;  // "530" while a "530-" reply is open
};

// A reply line that refuses: it begins with 4 or 5 (RFC 959 section 4.2).
bool IsRefusal(const std::string& reply);

} // namespace ferrowyn
