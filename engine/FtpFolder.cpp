// Folder change: CWD, and PWD when the reply does not name the folder.
#include "engine/Ftp.h"
#include "listing/FtpPaths.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

constexpr size_t MaxQuotedPath = 999;

} // namespace

std::string TMFtp::QuotedPath(const std::string& line) {
  const size_t open = line.find('"');
  if (open == std::string::npos) return {};
  std::string path;
  // 257 "/a""b" is created: a doubled mark stands for one inside the path.
  for (size_t i = open + 1; i < line.size() && path.size() < MaxQuotedPath; ++i) {
    if (line[i] != '"') {
      path += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '"') {
      path += '"';
      ++i;
    } else {
      return BackslashToSlash(path);
    }
  }
  return {};
}

void TMFtp::ChangeDirectory(const std::string& path) {
  const auto alive = alive_;
  if (!BeginOperation()) return;
  SendCwd(path);
  if (*alive) WaitWhileBusy();
}

void TMFtp::SendCwd(const std::string& path) {
  OperationState = opChangeFolder;
  const std::string target = Trim(path).empty() ? "/" : path;
  SendLine("CWD " + SetTrailingSlash(target, false), &TMFtp::CwdReply);
}

void TMFtp::RestoreFolder() {
  // Not waited for: this runs inside the log-in's completion, whatever the owner's Asynchronous says.
  if (!BeginOperation()) {
    RestoreAfterReconnect = false;  // the owner started an operation from OnLoggedIn: it goes first
    return;
  }
  restoreOperation_ = operation_;
  if (!SavedFolder.empty()) {
    SendCwd(SavedFolder);
    return;
  }
  // The break came before the first log-in had a folder, and the server's start folder is where it goes.
  OperationState = opChangeFolder;
  SendLine("PWD", &TMFtp::PwdReply);
}

void TMFtp::CwdReply(const std::string& line) {
  if (line.starts_with('2') && line.find('"') != std::string::npos) {
    CurrentDirectory = QuotedPath(line);
    OperationDone();
  } else if (line.starts_with('2')) {
    SendLine("PWD", &TMFtp::PwdReply);
  } else {
    // The server stays where it was, and so does CurrentDirectory.
    if (!DoFtpError(errAccessDenied, AccessDeniedText(line))) return;
    OperationDone();
  }
}

void TMFtp::PwdReply(const std::string& line) {
  if (!TakeFolderFromPwd(line)) return;
  OperationDone();
}

bool TMFtp::TakeFolderFromPwd(const std::string& line) {
  if (!line.starts_with('2')) return DoFtpError(errCommandFailed, CommandRefusedText(line));
  CurrentDirectory = QuotedPath(line);
  if (ServerType == TMFtpServerType::ftpstNetTerm || ServerType == TMFtpServerType::ftpstServU)
    CurrentDirectory = LocalPathToRemote(CurrentDirectory);
  return true;
}

bool TMFtp::MarkOpenPathLoggedIn() {
  if (LoggedIn) return true;
  LoggedIn = true;
  StopReconnect = true;
  loginUnderWay_ = false;
  return DoFtpInfo(infoLoggedIn);
}

void TMFtp::OpenPathStart() {
  OpenPathPhase = 0;
  if (OpenPath.empty())
    SendLine("PWD", &TMFtp::OpenPathCwdReply);
  else
    SendLine("CWD " + SetTrailingSlash(OpenPath, false), &TMFtp::OpenPathCwdReply);
}

void TMFtp::OpenPathCwdReply(const std::string& line) {
  if (line.starts_with('2')) {
    OperationState = opChangeFolder;
    CurrentDirectory = QuotedPath(line);
    if (!MarkOpenPathLoggedIn()) return;
    CwdReply(line);
    return;
  }
  const size_t slash = OpenPath.rfind('/');
  if (OpenPath.empty() || OpenPath.back() == '/') {
    OperationState = opChangeFolder;
    if (!DoFtpError(errAccessDenied, AccessDeniedText(line))) return;
    OperationDone();
    return;
  }
  if (slash != std::string::npos) {
    RemoteFile = Copy(OpenPath, static_cast<int>(slash) + 2, 999);
    OpenPath.erase(slash + 1);
  }
  SendLine("CWD " + SetTrailingSlash(OpenPath, false), &TMFtp::OpenPathFileCwdReply);
}

void TMFtp::OpenPathFileCwdReply(const std::string& line) {
  // Every way out ends in a completion or a reported error; the connection stays up.
  if (!line.starts_with('2')) {
    if (!DoFtpError(errNoRemoteFile, CommandRefusedText(line))) return;
    OperationDone();
    return;
  }
  if (!MarkOpenPathLoggedIn()) return;
  if (RemoteFile.empty()) {
    OperationState = opChangeFolder;
    OperationDone();
    return;
  }
  theFile_ = RemoteFile;
  std::string localFile = theFile_;
  if (!Raise(OnFtpNeedInfo, needLocalFile, localFile)) return;
  if (!OnFtpNeedInfo || localFile.empty()) {
    if (!DoFtpError(errLocalOpen, NoLocalNameText)) return;
    OperationDone();
    return;
  }
  theFile_ = localFile;
  Busy = false;
  // Started, not waited for: a wait inside this reply handler would keep the download's replies unread.
  CurrentFile = theFile_;
  if (BeginOperation()) StartDownload(RemoteFile, theFile_);
}

} // namespace ferrowyn
