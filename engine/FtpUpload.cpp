// Upload: STOR of one local file, sent on the data socket's write notices until the socket is full, resuming
// with SIZE and REST when asked.
#include "engine/Ftp.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

constexpr int BlocksPerDispatch = 8;

} // namespace

void TMFtp::StoreFile(const std::string& localFile, const std::string& remoteFile) {
  CurrentFile = localFile;
  const auto alive = alive_;
  if (!BeginOperation()) return;
  StartUpload(localFile, remoteFile);
  if (*alive) WaitWhileBusy();
}

void TMFtp::StartUpload(const std::string& localFile, const std::string& remoteFile) {
  if (!BeginTransfer(opUpload, remoteFile, localFile)) return;
  // Read only: a read-only file uploads; a folder, FIFO or device does not (nor is it opened), also not behind
  // a link (file managers hand over links as readily as files). A kernel file whose read would wait fails.
  LocalFileOpen = LocalFile.OpenForReadingThroughLinks(localFile);
  if (!LocalFileOpen) {
    if (!DoFtpError(errLocalOpen, LocalFailureText(LocalOpenText))) return;
    OperationDone();
    return;
  }
  SetTransferType(op_.textType ? "A" : "I", &TMFtp::StoreResumeCheck);
}

void TMFtp::StoreResumeCheck(const std::string&) {
  if (DoingCancel || !LoggedIn) {
    SkipTransfer();  // nothing is sent, but a waiting caller must return
    return;
  }
  Continuation = &TMFtp::StoreStart;
  UploadRemoteSize = 0;
  // A text file's offsets differ on the two sides (its line ends change on the way): it always goes whole.
  if (ResumeSupported && SizeSupported && !op_.textType)
    SendLine("SIZE " + RemoteFile, &TMFtp::StoreSizeReply);
  else
    StoreOpenData("299");
}

void TMFtp::StoreSizeReply(const std::string& line) {
  if (line.starts_with("50")) SizeSupported = false;
  int64_t remoteSize = -1;
  if (!line.starts_with("2") || !TryStrToInt64(TrimView(Copy(line, 5, 999)), remoteSize) || remoteSize <= 0) {
    StoreOpenData("299");  // no remote file, or its size is unknown: overwrite
    return;
  }
  UploadRemoteSize = remoteSize;
  // An equal size says nothing about the content: only the host knows whether the file changed.
  std::string answer;
  if (!AskFor(needResumeAnswer, answer)) return;
  if (answer == "Overwrite" || answer.empty()) {
    StoreOpenData("299");
    return;
  }
  if (answer != "Resume") {
    SkipTransfer();
    return;
  }
  const int64_t localSize = LocalFile.Size();
  if (remoteSize == localSize) {
    if (!DoFtpInfo(infoNothingToDo, "Nothing to do")) return;
    SkipTransfer();
  } else if (remoteSize > localSize) {
    // Not a part of this file: resuming would read beyond its end.
    if (!DoFtpInfo(infoResumeUnsupported, "Resume method is unknown. The file will be overwritten")) return;
    StoreOpenData("299");
  } else {
    op_.checkResumedSize = CurrentTypeLetter == "I";
    Continuation = &TMFtp::StoreRestart;
    StoreOpenData("299");
  }
}

void TMFtp::StoreOpenData(const std::string&) {
  op_.uploadPosition = Continuation == &TMFtp::StoreRestart ? UploadRemoteSize : 0;
  op_.wireBegin = op_.wireEnd = 0;
  // The first block is read before STOR: a file that cannot be read (/proc/self/mem) leaves a remote file of
  // the same name as it was, instead of emptying it.
  LocalFileSize = LocalFile.Size();
  const auto alive = alive_;
  if (!ReadUploadBlock()) {
    if (*alive) OperationDone();
    return;
  }
  OpenDataConnection(Continuation, &TMFtp::StoreDataConnected, &TMFtp::InstallUploadHandlers);
}

void TMFtp::InstallUploadHandlers() {
  DataSocket->OnRead = nullptr;
  DataSocket->OnDisconnect = [this](TMSocket*) { FileDataClosed(); };
  // The data connection is up (and writable) long before the server is ready for the file. A server that
  // sees data and an end before STOR takes them for nothing ("150 About to open data connection" and a
  // wait), and a relaying proxy opens its own leg to the server only when the server's 150 passes through
  // it: what came earlier, and a close before it, are lost. An abort ends the data side at any time.
  DataSocket->OnWrite = [this](TMSocket*) {
    if (op_.uploadGoAhead)
      StoreDataWrite();
    else
      op_.uploadWritable = true;
  };
}

void TMFtp::SendStor() { SendTransferCommand("STOR " + RemoteFile, &TMFtp::StoreReply); }

void TMFtp::WakeUploadWriter() {
  // A write notice that came too early is given again, in its turn.
  if (!op_.uploadWritable || DataSocket->SocketHandle == INVALID_SOCKET) return;
  op_.uploadWritable = false;
  PostMessage(DataSocket->WindowHandle(), WM_SOCKET_EVENT, static_cast<uintptr_t>(DataSocket->SocketHandle),
              MakeLong(FD_WRITE, 0));
}

void TMFtp::StoreStart(const std::string& line) {
  if (EndIfRefused(line)) return;
  SendStor();
}

void TMFtp::StoreRestart(const std::string& line) {
  if (EndIfRefused(line)) return;
  SendLine("REST " + std::to_string(UploadRemoteSize), &TMFtp::StoreRestReply);
}

void TMFtp::StoreRestReply(const std::string& line) {
  if (line.starts_with("3")) {
    SendStor();
    return;
  }
  EndRefusedResume("Failed to resume upload of file");
}

void TMFtp::StoreReply(const std::string& line) {
  // The server's go-ahead: its preliminary reply, or a final 2xx from a server that gives none, after which
  // the data side ends the upload as ever.
  if (line.starts_with('1') || line.starts_with('2')) {
    op_.uploadGoAhead = true;
    WakeUploadWriter();
  }
  if (line.starts_with('1')) {
    // The final reply completes the upload by itself (the server gives it once the data has arrived).
    op_.transferBegan = true;
    ReplyHandler = &TMFtp::StoredReply;
    return;
  }
  TransferReply(line);
}

void TMFtp::StoredReply(const std::string& line) {
  if (line.starts_with('1')) return;  // another preliminary reply: the final one is still to come
  // A server that took an early end of the data connection for the end of the file ("226 Transfer complete."
  // for 0 bytes) answers while the file is still going: the rest would go nowhere. Once the last byte has left,
  // the engine cannot know what the server kept.
  if (line.starts_with('2') && !op_.uploadEnded) {
    LastLineRecv = line;
    // Reported before the close, so that the cut data connection is not reported as a second failure.
    if (!DoFtpError(errAccessDenied, "The server ended the transfer before the whole file was sent: " + line)) return;
    DataSocket->ResetOnClose();
    if (!CloseDataSockets()) return;
    OperationDone();
    return;
  }
  EndCommand(line, TransferFailureText(line));
}

void TMFtp::StoreDataConnected() {
  if (!DataConnected()) return;
  DataSocket->PrepareBulkSend();
  if (!DoFtpInfo(infoTransferStart, std::to_string(LocalFileSize))) return;
}

void TMFtp::StoreDataWrite() {
  // The write under way goes on until the socket is full; after an abort nothing more goes (the abort resets
  // the data connection).
  if (op_.writingData || AbortSent) return;
  const auto alive = alive_;
  TUploadSending sending;
  {
    const auto writing = MarkWhile(op_.writingData);
    sending = SendFileBlocks();
  }
  if (!*alive || sending == TUploadSending::Stopped) return;
  if (!DoFtpInfo(infoProgress)) return;
  switch (sending) {
    case TUploadSending::Through:
    case TUploadSending::ServerCut: EndUploadData(); break;
    // What the server has is not the file: it must fail the upload, which a normal end would complete.
    case TUploadSending::Failed: SendAbort(); break;
    default: break;
  }
}

TMFtp::TUploadSending TMFtp::SendFileBlocks() {
  const auto alive = alive_;
  const uint64_t operation = operation_;
  int sendsSinceDispatch = BlocksPerDispatch;
  while (!op_.uploadEnded) {
    // Messages (an abort, the window's input) are dispatched between sends, though not before every one of
    // them: on a fast link that would cost more than the sending itself.
    if (++sendsSinceDispatch >= BlocksPerDispatch) {
      sendsSinceDispatch = 0;
      ProcessMessages();
    }
    // A break that ended the operation meanwhile (its completion posted) leaves nothing to abort.
    if (!*alive || operation != operation_ || completed_ == operation_ || AbortSent) return TUploadSending::Stopped;
    if (!OperationOk) return TUploadSending::Failed;  // an owner's handler failed it
    if (op_.wireBegin == op_.wireEnd) {
      if (!ReadUploadBlock()) return *alive ? TUploadSending::Failed : TUploadSending::Stopped;  // reported
      if (op_.wireBegin == op_.wireEnd) {
        op_.uploadEnded = true;
        break;
      }
    }
    const char* unsent = TransferBuffer() + op_.wireBegin;
    DataSocket->ReportWouldBlock = true;
    const int32_t count = DataSocket->Send(unsent, op_.wireEnd - op_.wireBegin);
    DataSocket->ReportWouldBlock = false;
    op_.wireBegin += count;
    BytesTransferred += op_.textType ? static_cast<int64_t>(TextBytesOf(unsent, static_cast<size_t>(count))) : count;
    if (count > 0) NoteActivity();
    if (DataSocket->SocketError == WSAEWOULDBLOCK) return TUploadSending::Blocked;
    if (DataSocket->SocketError != 0) {
      // The server closed the data connection: this transfer fails, the control connection stays.
      if (!DoFtpError(errDataConnection, DataCutText)) return TUploadSending::Stopped;
      return TUploadSending::ServerCut;
    }
  }
  return TUploadSending::Through;
}

bool TMFtp::ReadUploadBlock() {
  // The file is read to its end, whatever size it gave at the start: a kernel file such as /proc/version says 0,
  // one in /sys 4,096 for the few bytes it holds.
  char* const buffer = TransferBuffer();
  char* const block = op_.textType ? buffer + 2 * UploadBlock : buffer;
  const int64_t count = LocalFile.ReadAt(block, UploadBlock, op_.uploadPosition);
  // A file that shrank while it was being sent (its size now says so): what is left of it is not the file
  // that was chosen.
  if (count < 0 || (count == 0 && op_.uploadPosition < LocalFileSize && LocalFile.Size() < LocalFileSize)) {
    static_cast<void>(DoFtpError(errLocalRead, count < 0 ? LocalFailureText(LocalReadText)
                                                         : std::string(LocalReadText) + ": it became shorter while it was sent"));
    return false;
  }
  op_.uploadPosition += count;
  op_.wireBegin = 0;
  op_.wireEnd = op_.textType ? static_cast<int32_t>(ExpandLineEnds(block, static_cast<size_t>(count), buffer))
                             : static_cast<int32_t>(count);
  return true;
}

void TMFtp::ResumedSizeReply(const std::string& line) {
  if (line.starts_with("50")) SizeSupported = false;
  int64_t remoteSize = -1;
  // A server that cannot tell its size now leaves the upload as the transfer ended it.
  if (OperationOk && !AbortSent && line.starts_with('2') && TryStrToInt64(TrimView(Copy(line, 5, 999)), remoteSize) &&
      remoteSize != op_.uploadPosition && !ReportResumedSizeMismatch())
    return;
  OperationDone();
}

void TMFtp::EndUploadData() {
  if (!CloseDataSockets()) return;  // FileDataClosed runs inside
  if (LocalFileOpen) {
    LocalFileOpen = false;
    LocalFile.Close();
  }
  if (!DoFtpInfo(infoTransferDone)) return;
  DataDone = true;
  if (ReplyDone) OperationDone();
}

} // namespace ferrowyn
