// The listing operation: LIST over a data connection into the incoming tables, the listing log, and
// the cache files written when a listing completes.
#include "engine/Ftp.h"
#include "engine/FtpCache.h"
#include "platform/ProgramFolder.h"

namespace ferrowyn {

namespace {

// The log keeps raw server text: a hostile server must not fill the disk through it.
constexpr int64_t MaxListingLog = 64LL << 20;

} // namespace

void TMFtp::List() {
  if (DoingCancel || !LoggedIn) return;
  Cache = false;
  // A refused call leaves a running listing's log as it is; a finished listing's log goes either way.
  const bool listingRuns = Busy && OperationState == opListing;
  std::string logPath;
  if (!listingRuns) {
    logPath = ListingLogPath();
    if (!logPath.empty()) unlink(logPath.c_str());
  }
  const auto alive = alive_;
  if (!BeginOperation()) return;
  op_.listingLogPath = std::move(logPath);
  op_.listingLogFailed = op_.listingLogPath.empty();
  OperationState = opListing;
  SetTransferType("A", &TMFtp::ListOpenData);
  if (*alive) WaitWhileBusy();
}

std::string TMFtp::ListingLogPath() {
  try {
    return IncludeTrailingPathDelimiter(ProgramFolder()) + "Temp/Listing.txt";
  } catch (const std::exception& e) {
    // No folder for the program's files: the listing goes on without its log.
    ReportException(e.what());
    return {};
  }
}

void TMFtp::ListOpenData(const std::string& line) {
  if (EndIfRefused(line)) return;
  OpenDataConnection(&TMFtp::ListStart, &TMFtp::ReceivingDataConnected, &TMFtp::InstallListHandlers);
}

void TMFtp::InstallListHandlers() {
  DataSocket->OnRead = [this](TMSocket*) { ListDataRead(); };
  DataSocket->OnDisconnect = [this](TMSocket*) { ListDataClosed(); };
  DataSocket->OnWrite = nullptr;
}

void TMFtp::ListStart(const std::string& line) {
  if (EndIfRefused(line)) return;
  IncomingFiles.Clear();
  IncomingFolders.Clear();
  op_.listSent = true;
  if (!SendTransferCommand(FileMask.empty() ? "LIST" : "LIST " + FileMask, &TMFtp::ListReply)) return;
  if (!DoFtpInfo(infoListingStarted)) return;
}

void TMFtp::ListReply(const std::string& line) {
  if (line.starts_with('1')) {
    op_.transferBegan = true;
    return;
  }
  TransferReply(line);
}

void TMFtp::ListDataRead() {
  // A handler of a line may dispatch messages (an abort does), and with them this socket's next read
  // notice: that read waits for this one, so that lines stay whole and in order.
  if (op_.readingListData) {
    op_.listDataWaiting = true;
    return;
  }
  const auto alive = alive_;
  const auto reading = MarkWhile(op_.readingListData);
  do {
    op_.listDataWaiting = false;
    if (!ReadListData() || !*alive) break;
  } while (op_.listDataWaiting);
}

bool TMFtp::ReadListData() {
  std::string text(ReceiveBlock, '\0');
  text.resize(static_cast<size_t>(DataSocket->Receive(text.data(), ReceiveBlock)));
  if (DataSocket->SocketError != 0) {
    if (!AbortSent && DataSocket->SocketError != WSAENOTSOCK) {
      op_.readingListData = false;
      Fail(errDataConnection, DataCutText);
    }
    return false;
  }
  if (text.empty()) return true;
  NoteActivity();
  BytesTransferred += static_cast<int64_t>(text.size());
  const auto alive = alive_;
  // Lines end at LF; a CR before it belongs to the line end ("a\r\n" and "a\n" are the same line). Each
  // byte is scanned once: the text before the last line end waits in PartialDataLine, unscanned again.
  size_t start = 0;
  std::string line;  // one for the read's lines: its room is taken again, line after line
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (op_.listLineTooLong) {
      op_.listLineTooLong = false;  // the end of a dropped line
      continue;
    }
    line.assign(PartialDataLine);
    PartialDataLine.clear();
    line.append(text, start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    HandleListingLine(line);
    if (!*alive || op_.listFull) return false;
  }
  const size_t rest = text.size() - start;
  if (!op_.listLineTooLong && PartialDataLine.size() + rest > MaxLine) {
    // No listing line is that long: it is dropped, and the listing goes on at the next line end.
    op_.listLineTooLong = true;
    PartialDataLine.clear();
  }
  if (!op_.listLineTooLong) PartialDataLine.append(text, start, rest);
  WriteListingLog();
  return true;
}

void TMFtp::HandleListingLine(const std::string& line) {
  const auto alive = alive_;
  if (!DoFtpInfo(infoProgress, line)) return;
  // The keep-alive listing only exercises the connection: its lines are neither logged nor kept.
  if (!*alive || OperationState == opKeepAliveListing) return;
  AppendListingLog(line);
  // Every line starts from empty outputs, so rows never depend on where the data was split.
  std::string name, size, date, link, attributes;
  bool isDir = false;
  try {
    if (!ParseListLine(ServerType, line, name, size, date, link, attributes, isDir, op_.listParse)) return;
  } catch (const std::exception&) {
    return;  // a line the parser cannot take is dropped; the listing goes on
  }
  // A row needs a name; a line the parser reads without one names nothing to show or to open.
  if (name.empty() || (isDir && (name == "." || name == ".."))) return;
  if (static_cast<int64_t>(IncomingFiles.Bytes() + IncomingFolders.Bytes()) >= MaxListingBytes) {
    EndFullListing();
    return;
  }
  if (attributes.empty()) attributes.assign(1, isDir ? 'd' : '-');  // not = "-": GCC 12 warns falsely (-Wrestrict)
  try {
    (isDir ? IncomingFolders : IncomingFiles).Add(name, attributes, date, size, link, "");
  } catch (const std::exception&) {
    EndFullListing();  // the table's own bound, or no memory for the row
    return;
  }
  static_cast<void>(DoFtpInfo(infoItemFound, isDir ? "Folder" : "File"));
}

void TMFtp::EndFullListing() {
  op_.listFull = true;
  WriteListingLog();  // the lines read so far stay in the log
  EndTransferEarly(errInternal, "List capacity exceeded");
}

void TMFtp::AppendListingLog(const std::string& line) {
  if (op_.listingLogFailed || op_.listingLogBytes + static_cast<int64_t>(op_.listingLogBuffer.size()) >= MaxListingLog) return;
  op_.listingLogBuffer += line;
  op_.listingLogBuffer += "\r\n";
}

void TMFtp::WriteListingLog() {
  // The log is written a read at a time; a failure only ends the log, never the listing. It is opened
  // with the listing's first lines and stays open to the listing's end (EndListingLog).
  if (op_.listingLogBuffer.empty() || op_.listingLogFailed) return;
  TLocalFile& log = op_.listingLog;
  if ((!log.IsOpen() && !log.OpenOwnForAppending(op_.listingLogPath)) ||
      !log.Write(op_.listingLogBuffer.data(), static_cast<int64_t>(op_.listingLogBuffer.size()))) {
    op_.listingLogFailed = true;
    log.Close();
  }
  op_.listingLogBytes += static_cast<int64_t>(op_.listingLogBuffer.size());
  op_.listingLogBuffer.clear();
}

void TMFtp::EndListingLog() { op_.listingLog.Close(); }

void TMFtp::SaveListingCache() {
  if (!FileMask.empty() || !OperationOk) return;
  SaveCache(CacheFileName(Server(), Username, CurrentDirectory, Port, true), Folders);
  SaveCache(CacheFileName(Server(), Username, CurrentDirectory, Port, false), Files);
}

} // namespace ferrowyn
