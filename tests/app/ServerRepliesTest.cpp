// The server's last reply as the window keeps it from the engine's notices: reads cut anywhere, multi-line
// replies to their final line, and the command each reply answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ServerReplies.h"

namespace ferrowyn {
namespace {

TEST(ServerReplies, KeepsTheFinalLineOfTheReplyToTheLastCommand) {
  const struct {
    const char* label;
    std::vector<std::string> reads;  // after "PASS secret" was sent
    std::string reply;
    std::string refusal;
  } cases[] = {
      {"one read", {"530 Login incorrect.\r\n"}, "530 Login incorrect.", "530 Login incorrect."},
      {"cut inside the line", {"530 Login ", "incorrect.\r", "\n"}, "530 Login incorrect.", "530 Login incorrect."},
      {"not yet ended", {"530 Login incorrect."}, "", ""},
      {"multi-line", {"230-Welcome\r\n 230 is not the end\r\n230-still not\r\n230 Logged in.\r\n"}, "230 Logged in.",
       ""},
      {"multi-line refusal", {"530-Sorry\r\n530 Login incorrect.\r\n"}, "530 Login incorrect.", "530 Login incorrect."},
      {"bare line feeds", {"421 Too many users\n"}, "421 Too many users", "421 Too many users"},
      {"text without a code", {"hello\r\n"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TServerReplies replies;
    std::vector<std::string> answered;
    replies.OnReply = [&](const std::string& command, const std::string& reply) {
      answered.push_back(command + " -> " + reply);
    };
    replies.Take(infoConnected, "127.0.0.1");
    replies.Take(infoTextReceived, "220 Ready\r\n");
    replies.Take(infoCommandSent, "PASS ***************");
    EXPECT_EQ(replies.Reply(), "");  // the greeting answered no command of this
    for (const auto& read : c.reads) replies.Take(infoTextReceived, read);
    replies.Take(infoTextReceived, "");  // the end of a burst of reads
    EXPECT_EQ(replies.Command(), "PASS ***************");
    EXPECT_EQ(replies.Reply(), c.reply);
    EXPECT_EQ(replies.Refusal(), c.refusal);
    EXPECT_EQ(answered.back(), c.reply.empty() ? " -> 220 Ready" : "PASS *************** -> " + c.reply);
  }
}

TEST(ServerReplies, ANewCommandForgetsTheOldReply) {
  TServerReplies replies;
  replies.Take(infoCommandSent, "STOR a.bin\r\n");
  replies.Take(infoTextReceived, "553 Could not create file.\r\n");
  const uint64_t before = replies.CommandCount();
  replies.Take(infoCommandSent, "TYPE I\r\n");
  EXPECT_EQ(replies.Command(), "TYPE I");
  EXPECT_EQ(replies.Refusal(), "");
  EXPECT_EQ(replies.CommandCount(), before + 1);
}

} // namespace
} // namespace ferrowyn
