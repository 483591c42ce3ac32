// Folder change: CWD, and PWD when the reply does not name the folder.
#include "engine/Ftp.h"
#include "listing/FtpPaths.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

constexpr size_t MaxQuotedPath = 999;

bool Begins(const std::string& line, char digit) { return !line.empty() && line.front() == digit; }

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
  if (!BeginOperation()) return;
  OperationState = 2;
  const std::string target = Trim(path).empty() ? "/" : path;
  SendLine("CWD " + SetTrailingSlash(target, false), &TMFtp::CwdReply);
  WaitWhileBusy();
}

void TMFtp::CwdReply(const std::string& line) {
  if (Begins(line, '2') && line.find('"') != std::string::npos) {
    CurrentDirectory = QuotedPath(line);
    OperationDone();
  } else if (Begins(line, '2')) {
    SendLine("PWD", &TMFtp::PwdReply);
  } else {
    // The server stays where it was, and so does CurrentDirectory.
    ErrorText = "Access denied or file not found";
    DoFtpError(errAccessDenied);
    OperationDone();
  }
}

void TMFtp::PwdReply(const std::string& line) {
  if (Begins(line, '2')) {
    CurrentDirectory = QuotedPath(line);
    if (ServerType == TMFtpServerType::ftpstNetTerm || ServerType == TMFtpServerType::ftpstServU)
      CurrentDirectory = LocalPathToRemote(CurrentDirectory);
  } else {
    DoFtpError(errCommandFailed);
  }
  OperationDone();
}

} // namespace ferrowyn
