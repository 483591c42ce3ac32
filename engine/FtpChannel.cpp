// The command and reply channel of the engine: commands out with the handler of their reply, replies
// in, cut into lines, multi-line replies filtered to their final line.
#include "engine/Ftp.h"

#include <tuple>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

struct SocketErrorRow {
  int wsa;
  FtpError code;
  const char* text;
};

// WSAENOTSOCK is no error here; WSAENOTCONN is none while quitting (handled below). Any other number (WSAEINVAL
// among them) is an unexpected internal error.
constexpr SocketErrorRow SocketErrors[] = {
    {WSAEACCES, errInvalidAddress, "Invalid address specified"},
    {WSAEMFILE, errOutOfSockets, "Out of sockets"},
    {WSAEADDRNOTAVAIL, errAddressNotAvailable, "Address not available"},
    {WSAENETDOWN, errNetworkDown, "Network is down"},
    {WSAENETUNREACH, errNetworkUnreachable, "Network unreachable"},
    {WSAENETRESET, errWinsock, "General Winsock Error"},
    {WSAECONNABORTED, errConnectionAborted, "Connection aborted due to timeout or other failure"},
    {WSAECONNRESET, errConnectionReset, "Connection reset by peer"},
    {WSAENOBUFS, errWinsock, "General Winsock Error"},
    {WSAENOTCONN, errConnectionReset, "Connection reset by peer"},
    {WSAETIMEDOUT, errTimeout, "Connection timed out"},
    {WSAECONNREFUSED, errConnectionRefused, "Connection Refused"},
    {WSAEHOSTUNREACH, errHostUnreachable, "Host unreachable"},
    {WSAHOST_NOT_FOUND, errResolve, "Address resolution error"},
    {WSATRY_AGAIN, errResolve, "Address resolution error"},
    {WSANO_RECOVERY, errResolve, "Address resolution error"},
    {WSANO_DATA, errResolve, "Address resolution error"},
};

} // namespace

bool TMFtp::CheckSocketError() {
  const int error = SocketError;
  // No error leaves ErrorCode alone: it tells the running operation's failure until the next one begins.
  if (error == 0 || error == WSAENOTSOCK || (error == WSAENOTCONN && Quitting)) return false;
  std::tie(ErrorCode, ErrorText) = SocketErrorCause(error);
  Fail(ErrorCode);
  return true;
}

std::pair<FtpError, std::string> TMFtp::SocketErrorCause(int error) {
  for (const auto& row : SocketErrors)
    if (row.wsa == error) return {row.code, row.text};
  return {errInternal, "Unexpected internal error (WinSock Error Code: " + std::to_string(error) + ")"};
}

void TMFtp::RefuseCommand() {
  if (OperationState == opLogin || loginUnderWay_) {
    Fail(errLogin);
    return;
  }
  if (!DoFtpError(errCommandFailed)) return;
  OperationDone();
}

bool TMFtp::SendLine(const std::string& command, TReplyHandler handler, bool dispatch) {
  // An aborted operation sends nothing more than its ABOR.
  if (AbortSent && !sendingAbort_) {
    OperationDone();
    return false;
  }
  if (HasLineBreak(command)) {
    ErrorText = "Invalid character in command";
    RefuseCommand();
    return false;
  }
  const std::string line = command + "\r\n";
  if (!DoFtpInfo(infoCommandSent, line)) return false;
  if (!SendControlBytes(line, false, dispatch)) return false;
  ReplyHandler = handler;
  return true;
}

bool TMFtp::SendCommand(const std::string& command, TReplyHandler handler) {
  if (command.empty()) {
    // Nothing to send: an idle engine completes at once; a running operation is left alone.
    if (!Connected || Busy || loginUnderWay_) {
      static_cast<void>(DoFtpInfo(Connected ? infoBusy : infoNotConnected));
      return false;
    }
    NewOperation();
    OperationDone();
    return true;
  }
  if (!BeginOperation()) return false;
  CurrentTypeLetter.clear();
  SendLine(command, handler ? handler : &TMFtp::CommandReply);
  return true;
}

void TMFtp::CommandReply(const std::string& line) { EndCommand(line, AccessDeniedText(line)); }

void TMFtp::EndCommand(const std::string& line, const std::string& refusal) {
  LastLineRecv = line;
  int32_t code = 0;
  LastValue = TryStrToInt(Copy(line, 1, 3), code) ? code : 0;
  if (line.empty() || line.front() != '2') {
    if (!DoFtpError(errAccessDenied, refusal)) return;
  }
  OperationDone();
}

void TMFtp::SetTransferType(const std::string& letter, TReplyHandler continuation) {
  if (letter == CurrentTypeLetter) {
    (this->*continuation)("299");
    return;
  }
  CurrentTypeLetter = letter;
  SendLine("TYPE " + letter, continuation);
}

void TMFtp::Quote(const std::string& command) {
  if (HasLineBreak(command)) throw Exception("Command failed: Invalid character in command");
  LastLineRecv.clear();
  LastValue = 0;
  const std::string refusal = Connected ? "Already busy" : "Not connected to server";
  const auto alive = alive_;
  const bool sent = SendCommand(command, nullptr);
  if (!*alive) return;
  if (!sent) throw Exception("Command failed: " + refusal);
  if (asynchronous_) return;
  if (!WaitWhileBusy()) return;
  TransactionReply = LastLineRecv;
  if (LastValue >= 400 && LastValue <= 599) throw Exception("Command failed: " + LastLineRecv);
}

std::string TMFtp::ReadControlText() {
  std::string text(ReceiveBlock, '\0');
  text.resize(static_cast<size_t>(Receive(text.data(), ReceiveBlock)));
  // A NUL in a reply has no meaning; dropping it keeps the rest of the read.
  std::erase(text, '\0');
  return text;
}

void TMFtp::ControlRead() {
  if (ReadingReplies) return;  // the read under way takes whatever has arrived
  const auto alive = alive_;
  const uint64_t connection = connection_;
  for (;;) {
    std::string text = ReadControlText();
    if (CheckSocketError()) return;
    if (!DoFtpInfo(infoTextReceived, text)) return;
    if (!*alive || text.empty()) return;
    text.insert(0, PendingReplyText);
    PendingReplyText.clear();
    size_t end;
    while ((end = text.find("\r\n")) != std::string::npos) {
      const std::string line = text.substr(0, end);
      text.erase(0, end + 2);
      {
        const auto reading = MarkWhile(ReadingReplies);
        ProcessReplyLine(line);
      }
      if (!*alive) return;
      // A handler that failed the connection (or started a new one) leaves nothing here to read.
      if (connection != connection_ || SocketHandle == INVALID_SOCKET) return;
    }
    // A server that never ends a reply line fails instead of filling the memory.
    if (text.size() > MaxLine) {
      ErrorText = "Reply line too long";
      Fail(errInternal);
      return;
    }
    PendingReplyText = std::move(text);
  }
}

void TMFtp::ProcessReplyLine(const std::string& line) {
  if (MultiLineOpen) {
    // A multi-line reply is bounded as a whole, as one line is: a server that never ends one fails.
    ++multiLineLines_;
    multiLineBytes_ += line.size() + 2;
    if (multiLineLines_ > MaxReplyLines || multiLineBytes_ > MaxReplyBytes) {
      ErrorText = "Reply too long";
      Fail(errInternal);
      return;
    }
  }
  if (line.empty()) return;
  if (MultiLineOpen && Copy(line, 1, 4) != MultiLineCode + " ") return;
  if (line.size() >= 4 && line[3] == '-') {
    MultiLineOpen = true;
    MultiLineCode = line.substr(0, 3);
    multiLineLines_ = 1;
    multiLineBytes_ = line.size() + 2;
    return;
  }
  MultiLineOpen = false;
  // Only a reply's end, or the first preliminary reply after it, restarts the time-out: inner lines that keep
  // coming do not hold a command's wait open, nor does a server that repeats "150 still working" every few
  // seconds and never opens the data connection.
  const bool preliminary = line.front() == '1';
  if (!preliminary || !preliminaryTaken_) NoteActivity();
  preliminaryTaken_ = preliminary;
  if (abortRepliesAwaited_) {
    TakeAbortReply(line);
    return;
  }
  // A final reply is taken: until a step sends the next command, no reply is awaited.
  const auto handler = ReplyHandler;
  if (line.front() != '1') ReplyHandler = nullptr;
  if (handler) (this->*handler)(line);
}

} // namespace ferrowyn
