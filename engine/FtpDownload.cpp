// Download: RETR of one remote file into a local file, resuming with SIZE and REST when asked.
#include <unistd.h>

#include "engine/Ftp.h"
#include "platform/Text.h"

namespace ferrowyn {

std::string TMFtp::LocalPathForRemoteName(const std::string& folder, const std::string& remoteName) {
  if (remoteName.empty() || remoteName == "." || remoteName == ".." ||
      remoteName.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || folder.empty())
    return {};
  return folder.back() == '/' ? folder + remoteName : folder + "/" + remoteName;
}

void TMFtp::RetrieveFile(const std::string& remoteFile, const std::string& localFile) {
  CurrentFile = localFile;
  const auto alive = alive_;
  if (!BeginOperation()) return;
  StartDownload(remoteFile, localFile);
  // Also a download refused at once has begun: a synchronous caller returns after its completion.
  if (*alive) WaitWhileBusy();
}

bool TMFtp::BeginTransfer(TMFtpOperation state, const std::string& remoteFile, const std::string& localFile) {
  OperationState = state;
  RemoteFile = remoteFile;
  theFile_ = localFile;
  if (remoteFile.empty() || HasLineBreak(remoteFile)) {
    ErrorText = remoteFile.empty() ? "No remote file name" : "Invalid character in command";
    if (!DoFtpError(remoteFile.empty() ? errNoRemoteFile : errCommandFailed)) return false;
    OperationDone();
    return false;
  }
  if (localFile.empty()) {
    if (!DoFtpError(errLocalOpen, NoLocalNameText)) return false;
    OperationDone();
    return false;
  }
  op_.textType = TransferMode != BinaryTransfer;
  return true;
}

std::string TMFtp::LocalFailureText(const char* text) const {
  const std::string reason = LocalFile.FailureReason();
  return reason.empty() ? text : text + (": " + reason);
}

char* TMFtp::TransferBuffer() {
  if (!transferBuffer_) transferBuffer_.reset(static_cast<char*>(::operator new[](TransferBlock, TransferAlignment)));
  return transferBuffer_.get();
}

void TMFtp::StartDownload(const std::string& remoteFile, const std::string& localFile) {
  if (!BeginTransfer(opDownload, remoteFile, localFile)) return;
  TReplyHandler next;
  if (TLocalFile::Exists(localFile)) {
    LocalFileOpen = LocalFile.OpenExisting(localFile);
    next = &TMFtp::RetrieveResumeCheck;
  } else {
    LocalFileOpen = op_.createdLocalFile = LocalFile.Create(localFile);
    Continuation = &TMFtp::RetrieveStart;
    next = &TMFtp::RetrieveOpenData;
  }
  if (!LocalFileOpen) {
    if (!DoFtpError(errLocalOpen, LocalFailureText(LocalOpenText))) return;
    OperationDone();
    return;
  }
  DownloadRemoteSize = 0;
  SetTransferType(op_.textType ? "A" : "I", next);
}

void TMFtp::SkipTransfer() {
  LocalFileOpen = false;
  LocalFile.Close();
  OperationState = opIdle;
  OperationDone();
}

void TMFtp::DownloadFromStart() {
  // The existing file is kept until the server has accepted RETR: a refusal must not destroy it.
  op_.truncatePending = true;
  Continuation = &TMFtp::RetrieveStart;
  RetrieveOpenData("299");
}

void TMFtp::DownloadFromEnd() {
  op_.resumedFrom = LocalFile.Size();
  LocalFile.SeekToEnd();
  Continuation = &TMFtp::RetrieveRestart;
  RetrieveOpenData("299");
}

void TMFtp::RetrieveResumeCheck(const std::string&) {
  if (DoingCancel || !LoggedIn) {
    SkipTransfer();  // nothing is sent, but a waiting caller must return
    return;
  }
  std::string answer;
  if (!AskFor(needResumeAnswer, answer)) return;
  if (answer == "Resume") {
    if (op_.textType) {
      // The local file's size says nothing of where the server's bytes of it end: line ends changed on the way.
      if (!DoFtpInfo(infoResumeUnsupported, "Resume method is unknown. The file will be overwritten")) return;
      DownloadFromStart();
    } else if (!ResumeSupported) {
      if (!DoFtpInfo(infoResumeUnsupported)) return;
      SkipTransfer();
    } else if (SizeSupported) {
      SendLine("SIZE " + RemoteFile, &TMFtp::RetrieveSizeReply);
    } else {
      RetrieveSizeReply("500");
    }
  } else if (answer == "Overwrite" || answer.empty()) {
    DownloadFromStart();
  } else {
    SkipTransfer();
  }
}

void TMFtp::RetrieveSizeReply(const std::string& line) {
  const int64_t localSize = LocalFile.Size();
  int64_t remoteSize = -1;
  if (line.starts_with("2")) {
    if (!TryStrToInt64(TrimView(Copy(line, 5, 999)), remoteSize) || remoteSize < 0) remoteSize = -1;
  } else if (line.starts_with("50")) {
    SizeSupported = false;
  } else {
    DownloadFromStart();
    return;
  }
  if (remoteSize < 0) {
    // The remote size is unknown: REST at the local size lets the server send what is missing (or
    // nothing), instead of taking a partial file for a complete one.
    if (localSize > 0)
      DownloadFromEnd();
    else
      DownloadFromStart();
    return;
  }
  DownloadRemoteSize = remoteSize;
  op_.announcedSize = remoteSize;
  if (localSize > remoteSize || localSize == 0) {
    if (!DoFtpInfo(infoResumeUnsupported, "Resume method is unknown. The file will be overwritten")) return;
    DownloadFromStart();
  } else if (localSize == remoteSize) {
    if (!DoFtpInfo(infoNothingToDo, "Nothing to do")) return;
    SkipTransfer();
  } else {
    op_.resumedFrom = localSize;
    op_.checkResumedSize = CurrentTypeLetter == "I";
    DownloadFromEnd();
  }
}

void TMFtp::RetrieveOpenData(const std::string& line) {
  if (EndIfRefused(line)) return;
  // The size the file must reach, for a server whose RETR does not name it (pyftpdlib): a data connection
  // that ends early (a middlebox that gave up on it) looks to the engine as the file's end, and the server
  // still answers 226. Line ends change in ASCII type, and a resumed download is checked against SIZE already.
  if (!op_.textType && Continuation == &TMFtp::RetrieveStart && SizeSupported && !preliminaryNamesSize_ &&
      !op_.sizeAsked && op_.announcedSize < 0) {
    op_.sizeAsked = true;
    SendLine("SIZE " + RemoteFile, &TMFtp::RetrieveLengthReply);
    return;
  }
  OpenDataConnection(Continuation, &TMFtp::ReceivingDataConnected, &TMFtp::InstallDownloadHandlers);
}

void TMFtp::RetrieveLengthReply(const std::string& line) {
  if (line.starts_with("50")) SizeSupported = false;
  int64_t size = -1;
  // A server that refuses SIZE ("550 not a plain file") leaves the download unchecked, as it ever was.
  if (line.starts_with('2') && TryStrToInt64(TrimView(Copy(line, 5, 999)), size) && size >= 0) op_.announcedSize = size;
  RetrieveOpenData("299");
}

void TMFtp::InstallDownloadHandlers() {
  DataSocket->OnRead = [this](TMSocket*) { RetrieveDataRead(); };
  DataSocket->OnDisconnect = [this](TMSocket*) { FileDataClosed(); };
  DataSocket->OnWrite = nullptr;
}

void TMFtp::RetrieveStart(const std::string& line) {
  if (EndIfRefused(line)) return;
  SendTransferCommand("RETR " + RemoteFile, &TMFtp::RetrieveReply);
}

void TMFtp::RetrieveRestart(const std::string& line) {
  if (EndIfRefused(line)) return;
  SendLine("REST " + std::to_string(LocalFile.Size()), &TMFtp::RetrieveRestReply);
}

void TMFtp::RetrieveRestReply(const std::string& line) {
  if (line.starts_with("3")) {
    SendTransferCommand("RETR " + RemoteFile, &TMFtp::RetrieveReply);
    return;
  }
  EndRefusedResume("Failed to resume download of file");
}

bool TMFtp::ApplyPendingTruncate() {
  if (!op_.truncatePending) return true;
  op_.truncatePending = false;
  if (!LocalFileOpen || LocalFile.Truncate()) return true;
  LocalFileOpen = false;
  LocalFile.Close();
  return DoFtpError(errLocalWrite, LocalWriteText);
}

void TMFtp::RetrieveReply(const std::string& line) {
  if (line.starts_with("1")) {
    op_.transferBegan = true;
    if (!ApplyPendingTruncate()) return;
    // "150 Opening BINARY mode data connection for a.bin (1234 bytes)" gives "1234".
    std::string size;
    if (const size_t open = line.find('('); open != std::string::npos) {
      const size_t blank = line.find(' ', open + 1);
      if (blank != std::string::npos) size = line.substr(open + 1, blank - open - 1);
    } else {
      size = line.substr(0, line.find(' '));
    }
    if (!size.empty()) static_cast<void>(DoFtpInfo(infoTransferStart, size));
    // The size the server names now is the file's as it sends it: it goes before SIZE's.
    if (int64_t named = -1; line.find(" bytes)") != std::string::npos && TryStrToInt64(size, named) && named >= 0) {
      op_.announcedSize = named;
      preliminaryNamesSize_ = true;
    }
    return;
  }
  if (line.starts_with("2") && !ApplyPendingTruncate()) return;
  TransferReply(line);
}

void TMFtp::RetrieveDataRead() {
  // In ASCII type one byte stays free before the data, for a CR held back from the last read.
  char* data = TransferBuffer() + (op_.textType ? 1 : 0);
  const int32_t count = DataSocket->Receive(data, TransferBlock - (op_.textType ? 1 : 0));
  if (DataSocket->SocketError != 0) {
    if (!AbortSent && DataSocket->SocketError != WSAENOTSOCK) Fail(errDataConnection, DataCutText);
    return;
  }
  if (count == 0) return;
  NoteActivity();
  if (!ApplyPendingTruncate()) return;
  size_t local = static_cast<size_t>(count);
  if (op_.textType) data = op_.lineEnds.Read(data, local);
  // The block is written before anything is reported: a handler that dispatches messages could
  // otherwise let the next block overtake it.
  if (!WriteDownloaded(data, static_cast<int64_t>(local)) && !DoFtpError(errLocalWrite, LocalWriteText)) return;
  if (!DoFtpInfo(infoProgress)) return;
}

bool TMFtp::CheckDownloadLength() {
  if (OperationState != opDownload || !OperationOk || AbortSent || op_.textType || op_.resumedFrom > 0 ||
      op_.announcedSize < 0 || BytesTransferred >= op_.announcedSize)
    return true;
  ErrorText = "The transfer ended before the whole file came: " + std::to_string(BytesTransferred) + " of the " +
              std::to_string(op_.announcedSize) + " bytes the server gave";
  return DoFtpError(errAccessDenied);
}

bool TMFtp::WriteDownloaded(const char* data, int64_t count) {
  BytesTransferred += count;
  if (!LocalFileOpen || LocalFile.Write(data, count)) return true;
  LocalFileOpen = false;
  LocalFile.Close();
  return false;
}

void TMFtp::FileDataClosed() {
  const auto alive = alive_;
  // A reset, or an upload's connection closed by the server before the file was through, is a failed
  // transfer, not a finished one; the control connection stays.
  const bool cut = DataSocket->SocketError != 0 || (OperationState == opUpload && !op_.uploadEnded);
  const bool reportCut = cut && !AbortSent && OperationOk;
  // The data side ends before anyone hears of it: an owner that runs the loop inside an event may see this
  // transfer complete and start the next, whose sockets and file nothing here may touch afterwards.
  DataSocket->DoRead();
  if (!*alive) return;
  // A CR at the very end of a text download had no LF after it: it is the file's own. A failed write is
  // reported with the file's close, after the data side has ended.
  const bool heldCrWritten = !op_.lineEnds.HoldsCarriageReturn() || WriteDownloaded("\r", 1);
  op_.lineEnds.Clear();
  if (!CloseDataSockets()) return;
  const bool fileClosed = (!LocalFileOpen || LocalFile.Close()) && heldCrWritten;
  LocalFileOpen = false;
  DataDone = true;
  if (ReplyDone) OperationDone();
  if (reportCut && !DoFtpError(errDataConnection, DataCutText)) return;
  if (!fileClosed && !DoFtpError(errLocalWrite, LocalWriteText)) return;
  static_cast<void>(DoFtpInfo(infoTransferDone));
}

void TMFtp::EndLocalFile() {
  LocalFileOpen = false;
  LocalFile.Close();
  // A file this download created stays only when something came for it or all went well.
  if (op_.createdLocalFile && !OperationOk && BytesTransferred == 0) unlink(theFile_.c_str());
  op_.createdLocalFile = false;
  op_.truncatePending = false;
}

} // namespace ferrowyn
