// The abort of a transfer against the scripted server, in every form a server answers it: during the transfer
// "426" then "226"; just after its data "226" for the transfer and then ABOR's own reply; before the transfer
// began only ABOR's "225" or "226" (pyftpdlib gives the transfer command no reply then). The abort ends on
// those replies, however many came, and the next command gets its own reply.
#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::Binary;
using testing::Lines;
using testing::ScriptedFtpServer;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

enum class Kind { Upload, Download, Listing };
enum class Form { DuringTheTransfer, JustAfterItsData, BeforeItBegan225, BeforeItBegan226 };

struct AbortCase {
  const char* label;
  Kind kind;
  Form form;
  bool passive;
  // The error the aborted operation reports; "" for none.
  const char* error;
};

const AbortCase AbortCases[] = {
    {"upload_during", Kind::Upload, Form::DuringTheTransfer, true,
     "error 29 The server did not keep the file: 426 Transfer aborted"},
    {"upload_during_active", Kind::Upload, Form::DuringTheTransfer, false,
     "error 29 The server did not keep the file: 426 Transfer aborted"},
    {"upload_just_after_its_data", Kind::Upload, Form::JustAfterItsData, true, ""},
    {"upload_before_it_began_225", Kind::Upload, Form::BeforeItBegan225, true, ""},
    {"upload_before_it_began_226", Kind::Upload, Form::BeforeItBegan226, false, ""},
    {"download_during", Kind::Download, Form::DuringTheTransfer, true,
     "error 29 The server ended the transfer: 426 Transfer aborted"},
    {"download_just_after_its_data", Kind::Download, Form::JustAfterItsData, false, ""},
    {"download_before_it_began_225", Kind::Download, Form::BeforeItBegan225, true, ""},
    {"download_before_it_began_226", Kind::Download, Form::BeforeItBegan226, false, ""},
    {"listing_during", Kind::Listing, Form::DuringTheTransfer, true,
     "error 29 The server ended the transfer: 426 Transfer aborted"},
    {"listing_just_after_its_data", Kind::Listing, Form::JustAfterItsData, true, ""},
    {"listing_before_it_began_225", Kind::Listing, Form::BeforeItBegan225, false, ""},
    {"listing_before_it_began_226", Kind::Listing, Form::BeforeItBegan226, true, ""},
};

// Named by its label: gtest would otherwise print the bytes of the row, padding included.
void PrintTo(const AbortCase& c, std::ostream* out) { *out << c.label; }

constexpr const char* Row = "-rw-r--r-- 1 ftp ftp 3 Mar  3 12:05 a.txt\r\n";

class FtpAbortForms : public testing::ScriptedEngine, public ::testing::WithParamInterface<AbortCase> {
protected:
  // The fixture's watchdog is longer than the engine's time-out: an abort that waited for a reply that never
  // comes would show as a time-out, not as a hang.
  FtpAbortForms() : ScriptedEngine(30'000) {}

  // The transfer command of Kind, as the server receives it.
  static std::string Command(Kind kind) {
    switch (kind) {
      case Kind::Upload: return "STOR up.bin";
      case Kind::Download: return "RETR a.bin";
      case Kind::Listing: return "LIST";
    }
    return {};
  }

  // Scripts the server's side of the transfer for Form.
  void Script(Kind kind, Form form) {
    const std::string command = Command(kind);
    if (form == Form::BeforeItBegan225 || form == Form::BeforeItBegan226) {
      server.On(command, "");  // no reply and no data connection until ABOR
      if (form == Form::BeforeItBegan226) server.On("ABOR", "226 Closing data connection");
      return;
    }
    const bool during = form == Form::DuringTheTransfer;
    const std::string data = kind == Kind::Listing ? (during ? Repeated(Row, 4000) : Row) : Binary(during ? 8 << 20 : 3);
    auto transfer = kind == Kind::Upload     ? server.Collect(command)
                    : kind == Kind::Download ? server.Serve(command, data)
                                             : server.Listing(data);
    if (during)
      transfer.Stall();
    else
      transfer.FinalAfterClose(std::chrono::seconds(20));  // the data went; ABOR comes before the final reply
    transfer.AbortReplies(ScriptedTransfer::DefaultInterrupted, "225 ABOR command successful");
  }

  static std::string Repeated(const std::string& text, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += text;
    return all;
  }

  // Whether the transfer has come as far as Form wants it before the abort.
  bool ReadyToAbort(Kind kind, Form form) const {
    const Lines sent = server.Commands();
    if (sent.empty() || sent.back() != Command(kind)) return false;
    switch (form) {
      case Form::DuringTheTransfer: return ftp.BytesTransferred > 0;
      case Form::JustAfterItsData: return ftp.DataDone;
      default: return true;
    }
  }

  void Start(Kind kind) {
    switch (kind) {
      case Kind::Upload: ftp.StoreFile(folder.PathOf("up.bin"), "up.bin"); break;
      case Kind::Download: ftp.RetrieveFile("a.bin", folder.PathOf("a.bin")); break;
      case Kind::Listing: ftp.List(); break;
    }
  }

  using ScriptedTransfer = testsupport::ScriptedTransfer;
  testsupport::TempFolder folder;
};

TEST_P(FtpAbortForms, EndOnTheServersRepliesAndTheNextCommandGetsItsOwn) {
  const AbortCase& c = GetParam();
  ftp.TimeOut = 20;
  ftp.Passive = c.passive;
  WriteFileBytes(folder.PathOf("up.bin"), c.form == Form::DuringTheTransfer ? Binary(8 << 20) : Binary(3));
  // A download overwrites a local file of the same name, which it empties only once the server gave RETR
  // its go-ahead.
  WriteFileBytes(folder.PathOf("a.bin"), "the old local file");
  AnswerResume("Overwrite");
  LogInAndForget();
  Script(c.kind, c.form);
  ftp.SetAsynchronous(true);
  Start(c.kind);
  bool aborted = false;
  ASSERT_TRUE(watchdog.PumpUntil(
      [&] {
        if (!aborted && ReadyToAbort(c.kind, c.form)) {
          aborted = true;
          ftp.Abort();
        }
        return aborted && !ftp.Busy;
      },
      10'000))
      << "aborted: " << aborted << "; " << ::testing::PrintToString(log.events);
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_EQ(log.Errors(), c.error[0] == '\0' ? Lines{} : Lines{c.error});
  // ABOR and one NOOP behind it, nothing else after the transfer command.
  const Lines sent = SentAfterLogIn();
  const auto command = std::find(sent.begin(), sent.end(), Command(c.kind));
  ASSERT_NE(command, sent.end());
  EXPECT_EQ(Lines(command + 1, sent.end()), (Lines{"ABOR", "NOOP"}));
  ftp.SetAsynchronous(false);
  ftp.Quote("PWD");
  EXPECT_EQ(ftp.TransactionReply, "257 \"/home/ftp\" is the current directory");
  ftp.Quote("SYST");
  EXPECT_EQ(ftp.TransactionReply, "215 UNIX Type: L8");
  EXPECT_TRUE(ftp.Connected);
  EXPECT_EQ(server.Connections(), 1);
  // Before the transfer began no reply was RETR's go-ahead, ABOR's "225" or "226" neither.
  if (c.kind == Kind::Download && c.form != Form::DuringTheTransfer && c.form != Form::JustAfterItsData) {
    EXPECT_EQ(ReadFileBytes(folder.PathOf("a.bin")), "the old local file");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAnswer, FtpAbortForms, ::testing::ValuesIn(AbortCases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace ferrowyn
