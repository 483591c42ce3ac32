// Data connections shared by every transfer (passive and active), the end of a transfer, and the abort.
#include "engine/Ftp.h"
#include "engine/PassiveReply.h"

namespace ferrowyn {

namespace {

constexpr unsigned char TelnetIac = 255, TelnetIp = 244, TelnetDm = 242;

} // namespace

void TMFtp::ResetDataSockets() {
  for (TMSocket* socket : {DataSocket.get(), ListenSocket.get()}) {
    socket->Abandon();
    socket->OnConnect = socket->OnDisconnect = socket->OnRead = socket->OnWrite = socket->OnAccept = nullptr;
    socket->OnTimeout = nullptr;
  }
}

bool TMFtp::EndIfRefused(const std::string& line) {
  if (line.starts_with('2')) return false;
  if (DoFtpError(errCommandFailed, CommandRefusedText(line))) OperationDone();
  return true;
}

bool TMFtp::CloseDataSockets() {
  const auto alive = alive_;
  DataSocket->Close();
  if (*alive) ListenSocket->Close();
  return *alive;
}

void TMFtp::EndRefusedResume(const std::string& text) {
  if (!CloseDataSockets()) return;
  ErrorText = text;
  if (!DoFtpError(errResume)) return;
  OperationDone();
}

bool TMFtp::ResumedTransferChecked() {
  op_.checkResumedSize = false;
  if (!OperationOk || AbortSent) return true;  // it failed or was aborted already
  if (OperationState == opDownload)
    return op_.resumedFrom + BytesTransferred == DownloadRemoteSize || ReportResumedSizeMismatch();
  if (OperationState != opUpload || !SizeSupported) return true;
  ReplyDone = false;  // SIZE's reply is awaited now (an abort counts it)
  SendLine("SIZE " + RemoteFile, &TMFtp::ResumedSizeReply);
  return false;
}

bool TMFtp::ReportResumedSizeMismatch() {
  // A server that overstated its file's size, or ignored REST, leaves a file that only looks complete.
  ErrorText = "The server's file size does not match after resuming";
  return DoFtpError(errResume);
}

void TMFtp::TransferReply(const std::string& line) {
  if (line.starts_with('2')) {
    ReplyDone = true;
    if (DataDone) OperationDone();
    return;
  }
  // Reported before the close, so that the cut data connection is not reported as a second failure.
  if (!DoFtpError(errAccessDenied, TransferFailureText(line)) || !CloseDataSockets()) return;
  OperationDone();
}

std::string TMFtp::TransferFailureText(const std::string& reply) const {
  // "426 Failure writing network stream; transfer aborted." from a full disk is no "file not found".
  if (!op_.transferBegan) return AccessDeniedText(reply);
  return (OperationState == opUpload ? "The server did not keep the file: " : "The server ended the transfer: ") +
         reply;
}

void TMFtp::OpenDataConnection(TReplyHandler start, TDataStep connected, TDataStep install) {
  // No byte of one transfer may go into another's connection.
  ResetDataSockets();
  // Installed now: some servers connect as soon as they have the PORT ("200 Active data connection
  // established."), and a passive connect may finish before the transfer command goes out.
  (this->*install)();
  op_.dataConnected = connected;
  if (Passive)
    DataSocket->OnConnect = [this](TMSocket*) { RunDataConnected(); };
  else
    ListenSocket->OnAccept = [this](TMSocket*) { RunDataConnected(); };
  if (Passive) {
    Continuation = start;
    SendLine("PASV", &TMFtp::PasvReply);
    return;
  }
  const std::string argument = MakePortArgument();
  if (argument.empty()) {
    if (!DoFtpError(errDataConnection, DataNotOpenedText)) return;
    OperationDone();
    return;
  }
  SendLine("PORT " + argument, start);
}

void TMFtp::PasvReply(const std::string& line) {
  // Only a 227 names a port; anything else (a late 226 of an abort, say) is no PASV answer.
  if (!line.starts_with("227") || !Continuation || !ConnectPassiveData(line)) {
    if (!DoFtpError(errCommandFailed, "The server's passive-mode reply cannot be used: " + line)) return;
    OperationDone();
    return;
  }
  if (DataSocket->SocketError != 0) {
    Fail(errDataConnection, DataNotOpenedText);
    return;
  }
  (this->*Continuation)("299");
}

bool TMFtp::ConnectPassiveData(const std::string& line) {
  TSockAddrIn named;
  if (!ParsePassiveReply(line, named)) return false;
  PartialDataLine.clear();
  // The data connection goes to the server the control connection reached (the proxy, when one carries
  // it); the reply only chooses the port, so it cannot point the engine at another host.
  DataSocket->SockAddr.Address = SockAddr.Address;
  DataSocket->AddressText = GetAddressText();
  DataSocket->Port = Ntohs(named.Port);
  DataSocket->SetSockPort(DataSocket->Port);
  DataSocket->CreateSocket();
  // The connect counts down on the data socket's own clock: it gets the engine's time-out.
  DataSocket->TimeOut = static_cast<int32_t>(TimeOutMs() / 1000);
  DataSocket->OnTimeout = [this](TMSocket*) { DataTimeout(); };
  DataSocket->Connect();
  return true;
}

std::string TMFtp::MakePortArgument() {
  ListenSocket->AddressText = GetLocalAddressText();
  ListenSocket->Port = 0;
  ListenSocket->SetSockAddress(ListenSocket->AddressText);
  ListenSocket->SetSockPort(0);
  ListenSocket->CreateSocket();
  ListenSocket->Listen();
  const std::string address = ListenSocket->GetLocalAddressText();
  const uint16_t port = ListenSocket->GetLocalPort();
  if (ListenSocket->SocketError != 0 || address.empty() || port == 0) return {};
  PartialDataLine.clear();
  std::string argument = address;
  for (auto& c : argument)
    if (c == '.') c = ',';
  return argument + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

void TMFtp::RunDataConnected() {
  if (const TDataStep step = op_.dataConnected) (this->*step)();
}

bool TMFtp::DataConnected() {
  if (!Passive) {
    DataSocket->Accept(*ListenSocket);
    if (DataSocket->SocketError == 0 && DataSocket->SockAddr.Address != SockAddr.Address) {
      // Only the server may connect: anyone else is turned away and the engine goes on listening.
      DataSocket->Abandon();
      return false;
    }
    if (DataSocket->SocketError == 0) ListenSocket->Abandon();  // one data connection per transfer
  }
  if (DataSocket->SocketError != 0) {
    if (!AbortSent && DataSocket->SocketError != WSAENOTSOCK) Fail(errDataConnection, DataNotOpenedText);
    return false;
  }
  if (AbortSent) {
    // The abort came before the connection: it carries nothing. A download's or listing's close ends the
    // transfer; an upload's waits for the abort's reset, as the server must not take its end for the file's.
    if (!Uploading()) DataSocket->Close();
    return false;
  }
  BytesTransferred = 0;
  OperationOk = true;
  PartialDataLine.clear();
  NoteActivity();
  return true;
}

void TMFtp::DataTimeout() {
  // A reply that is late may still come, and the engine could no longer tell which command it answers.
  if (ReplyAwaited()) {
    ReplyTimeout();
    return;
  }
  EndTransferEarly(errTimeout, "Connection timed out");
}

void TMFtp::EndTransferEarly(FtpError code, const std::string& text) {
  ResetDataSockets();
  const bool replyAwaited = ReplyHandler != nullptr;
  if (!DoFtpError(code, text)) return;
  // The transfer command's final reply is still to come: the abort takes it, and ABOR's, before the end.
  if (replyAwaited) SendAbort();
  OperationDone();
}

bool TMFtp::SendControlBytes(std::string_view bytes, bool urgent, bool dispatch) {
  const auto alive = alive_;
  const uint64_t connection = connection_;
  const uint64_t deadline = GetTickCount() + TimeOutMs();
  while (!bytes.empty()) {
    if (dispatch) {
      ProcessMessages();
      // Whatever ran meanwhile may have ended this connection or the engine itself.
      if (!*alive || connection != connection_) return false;
    }
    if (SocketHandle == INVALID_SOCKET) {
      ConnectionGoneWhileSending();
      return false;
    }
    const int32_t sent = urgent ? SendUrgent(bytes.data(), static_cast<int32_t>(bytes.size()))
                                : Send(bytes.data(), static_cast<int32_t>(bytes.size()));
    bytes.remove_prefix(static_cast<size_t>(sent));
    if (sent > 0) NoteActivity();
    if (SocketError == WSAENOTSOCK) {
      ConnectionGoneWhileSending();
      return false;
    }
    if (CheckSocketError()) return false;
    if (!bytes.empty()) {
      if (GetTickCount() > deadline) {
        ErrorText = "Connection timed out";
        Fail(errTimeout);
        return false;
      }
      if (dispatch)
        WaitForEvents(2);
      else
        Sleep(1);
    }
  }
  return true;
}

void TMFtp::ConnectionGoneWhileSending() {
  // A close the break road has taken already (a server's clean close read while the command waited to go, say)
  // is being mended: announcing it again would end the reconnect and leave the engine disconnected.
  if (Reconnecting()) return;
  NotifyDisconnected();
}

bool TMFtp::SendTransferCommand(const std::string& command, TReplyHandler handler) {
  if (!SendLine(command, handler)) return false;
  op_.transferCommandSent = true;
  // An abort asked while the command was on its way (messages are dispatched while it is sent) goes behind it.
  if (AbortSent) SendAbortSequence();
  return true;
}

void TMFtp::SendAbort() {
  if (AbortSent) return;
  AbortSent = true;
  // Before its transfer command the operation only stops: the reply it awaits comes, and its handler sends
  // nothing more (SendLine). There is no ABOR whose replies could answer a later command.
  if (op_.transferCommandSent) SendAbortSequence();
}

void TMFtp::SendAbortSequence() {
  const auto alive = alive_;
  const uint64_t operation = operation_;
  const TReplyHandler handler = ReplyHandler;
  // Set first: an OperationDone on the way waits for the abort's replies.
  abortRepliesAwaited_ = true;
  abortOperation_ = operation_;
  const char ip[] = {char(TelnetIac), char(TelnetIp)}, dm[] = {char(TelnetIac), char(TelnetDm)};
  // No dispatch between the Telnet bytes: the abort sequence must stay together.
  if (!SendControlBytes({ip, 2}, false, false) || !SendControlBytes({dm, 2}, true, false)) return;
  {
    const auto sending = MarkWhile(sendingAbort_);
    // Not dispatching: during a transfer that keeps the loop busy, a dispatch would run the transfer on
    // and hold the ABOR back until the data pauses. NOOP's "200" is the first reply that cannot answer the
    // transfer command or ABOR (RFC 959 section 4.2: ABOR gets 225 or 226), so the replies before it are the
    // abort's however many the server gives: pyftpdlib answers an ABOR before the transfer began with one
    // "225" and the transfer command with none.
    if (!SendLine("ABOR", handler, false) || !*alive || operation != operation_ || !SendLine("NOOP", handler, false))
      return;
  }
  // No Telnet mark after ABOR: servers read it as the start of the next command ("\xFF\xF2NOOP" is
  // "500 Unknown command." to vsftpd).
  if (*alive && operation == operation_) EndDataSideOnAbort();
}

void TMFtp::EndDataSideOnAbort() {
  OperationOk = false;
  if (Uploading()) {
    abortResetTimer_.SetEnabled(false);
    abortResetTimer_.SetEnabled(true);
    return;
  }
  // vsftpd (without async_abor_enable) reads ABOR only once it has sent the whole file: a download that
  // went on reading would run to its end. What has arrived stays; the close stops the server's sending.
  static_cast<void>(CloseDataSockets());
}

void TMFtp::ResetUploadData() {
  abortResetTimer_.SetEnabled(false);
  if (!abortRepliesAwaited_ || !Uploading() || op_.uploadDataReset) return;
  op_.uploadDataReset = true;
  DataSocket->ResetOnClose();
  static_cast<void>(CloseDataSockets());
}

void TMFtp::TakeAbortReply(const std::string& line) {
  // A late preliminary reply of the aborted command: no step of the operation takes it any more.
  if (line.front() == '1') return;
  const auto alive = alive_;
  // The server has read ABOR or ended the transfer: an aborted upload's data connection goes now.
  ResetUploadData();
  if (!*alive) return;
  if (line.starts_with("200")) {
    FinishAbortReplies();
    return;
  }
  // A refusal is the aborted operation's failure, unless that failed already (its local file, say). A 2xx says
  // nothing the operation could use: it may be ABOR's own "225", which must not count as RETR's go-ahead (that
  // empties a local file that is to be overwritten).
  if (const auto handler = ReplyHandler; handler && !line.starts_with('2') && ErrorCode == errNone &&
                                         operation_ == abortOperation_)
    (this->*handler)(line);
}

void TMFtp::FinishAbortReplies() {
  abortRepliesAwaited_ = false;
  completionHeld_ = false;
  abortResetTimer_.SetEnabled(false);
  ReplyHandler = nullptr;
  if (operation_ == abortOperation_) OperationDone();
}

void TMFtp::Abort() {
  switch (OperationState) {
    case opIndexDownload: case opDownload: case opDownloadSecond: case opUpload: case opUploadSecond: case opListing:
    case opKeepAliveListing:
      if (Busy && completed_ != operation_) SendAbort();  // a transfer that has ended needs no abort
      break;
    case opCreateFolderSecond: case opDeleteFolderSecond: case opDeleteFileSecond: case opRenameSecond:
      AbortPending = true;
      break;
    case opFileListBuild: OperationOk = false; break;
    case opIdle: case opLogin: case opKeepAliveNoop: {
      if (LoggedIn) break;
      // Before the log-in has completed: the attempt is called off, with no reconnect.
      ReconnectBudget = -1;
      StopReconnect = true;
      const auto alive = alive_;
      const bool attempting = loginUnderWay_ || Connected || SocketHandle != INVALID_SOCKET;
      ++connection_;
      Abandon();
      if (attempting) NotifyDisconnected();
      if (*alive && !Announce(OnAborted, notifyAborted)) return;
      break;
    }
    default: break;
  }
}

void TMFtp::ListDataClosed() {
  DataSocket->OnConnect = nullptr;
  const auto alive = alive_;
  // A reset cuts the listing short: it must not count as complete.
  const bool reportCut = DataSocket->SocketError != 0 && !AbortSent && OperationOk;
  DataSocket->DoRead();
  if (!*alive || op_.listFull) return;
  // Text after the last line end is a line the data connection cut, not one that ended: read, it made rows of
  // its pieces ("file \"16:18\"" from a line cut after its time).
  PartialDataLine.clear();
  WriteListingLog();
  // The data side ends before the cut and the end are told (see FileDataClosed).
  if (!CloseDataSockets()) return;
  DataDone = true;
  if (ReplyDone) OperationDone();
  if (reportCut && !DoFtpError(errDataConnection, DataCutText)) return;
  if (DoFtpInfo(infoListingReceived)) static_cast<void>(DoFtpInfo(infoTransferDone));
}

} // namespace ferrowyn
