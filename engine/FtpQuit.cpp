// The end of the control connection: quit, and the keep-alive that holds an idle connection open.
#include "engine/Ftp.h"

namespace ferrowyn {

void TMFtp::Quit() {
  Quitting = true;
  if (!BeginOperation()) return;
  SendLine("QUIT", &TMFtp::QuitReply);
}

void TMFtp::QuitReply(const std::string& line) {
  LoggedIn = false;
  // After a 221 the engine closes the connection itself: a server that keeps it open must not hold it.
  if (line.starts_with("2"))
    Close();
  else
    Fail(errNone, CommandRefusedText(line));
}

bool TMFtp::KeepAliveRunning() const { return Busy && (OperationState == opKeepAliveNoop || OperationState == opKeepAliveListing); }

void TMFtp::KeepAliveTimer() {
  if (Busy || !LoggedIn || (NoopStyle && !NoopSupported) || !KeepOpen || ReconnectUnderWay || RestoreAfterReconnect || reconnectPending_ ||
      SocketHandle == INVALID_SOCKET || loginUnderWay_)
    return;
  NoopTimer.SetEnabled(false);
  const auto alive = alive_;
  if (NoopStyle) {
    Busy = true;  // not an operation of the owner's: no OnFtpBusy, and no completion
    OperationState = opKeepAliveNoop;
    // On the wire before anything else runs, and only then told: an operation the owner starts meanwhile
    // waits for a reply that can come.
    const std::string line = "NOOP\r\n";
    if (!SendControlBytes(line, false, false)) return;
    ReplyHandler = &TMFtp::NoopReply;
    if (!DoFtpInfo(infoCommandSent, line)) return;
  } else if (BeginOperation()) {
    OperationState = opKeepAliveListing;
    SetTransferType("A", &TMFtp::KeepAliveOpenData);
    if (*alive) WaitWhileBusy();
  }
  if (!*alive) return;
  NoopTimer.SetInterval(static_cast<unsigned>(NoopIntervalMs));
  NoopTimer.SetEnabled(true);
}

void TMFtp::NoopReply(const std::string& line) {
  if (line.starts_with("50")) NoopSupported = false;
  Busy = false;
}

void TMFtp::KeepAliveOpenData(const std::string& line) {
  if (EndIfRefused(line)) return;
  OpenDataConnection(&TMFtp::KeepAliveListStart, &TMFtp::ReceivingDataConnected, &TMFtp::InstallListHandlers);
}

void TMFtp::KeepAliveListStart(const std::string& line) {
  if (EndIfRefused(line)) return;
  // A pattern that matches nothing: the connection is exercised, the folder's tables stay as they are.
  SendTransferCommand("LIST *.nomatch.*" + FileMask, &TMFtp::ListReply);
}

} // namespace ferrowyn
