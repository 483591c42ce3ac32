#pragma once
// Real FTP servers started on 127.0.0.1 for interoperability tests, each serving a folder of the test.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn::testsupport {

// What became of a wait for a server's port.
enum class PortState { Accepting, ServerExited, TimedOut };

// Connects to 127.0.0.1:port every few milliseconds until one connect is accepted, the server exits or
// the timeout passes.
PortState PollPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server);
// PollPort that throws unless the port accepts; the message says what was awaited and quotes the server's log.
void WaitForPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server);

// Whether the anonymous user may change the served tree.
enum class PeerAccess { ReadOnly, Writable };

// A server process listening on 127.0.0.1; it is stopped when the object ends. Its config and log live
// in a private folder, outside the served tree.
class FtpPeer {
public:
  virtual ~FtpPeer() = default;
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  // The port it listens on.
  uint16_t Port() const { return port_; }
  // Short name for messages ("vsftpd").
  const std::string& Name() const { return name_; }
  // What the server wrote to stdout and stderr so far.
  std::string Log() const { return process_ ? process_->Log() : std::string(); }
  // FTP path of the folder the anonymous user may write to ("/upload"); only with PeerAccess::Writable.
  static constexpr std::string_view WritableFolder = "/upload";

  // How long a start may take before it fails, and how many ports it tries when the chosen one is taken.
  static constexpr std::chrono::milliseconds StartTimeout{5000};
  static constexpr int PortAttempts = 3;

protected:
  FtpPeer(std::string name, std::string root, PeerAccess access);
  // Starts the program on a free port: argvForPort gives the command line for a port (and may write a
  // config file for it); a port another process took meanwhile gets another port, PortAttempts times.
  void Start(const std::function<std::vector<std::string>(uint16_t)>& argvForPort);

  std::string name_;
  std::string root_;
  PeerAccess access_;
  TempFolder work_;

private:
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

// vsftpd (/usr/sbin/vsftpd) in the foreground with an anonymous login whose root is `root`; PeerAccess::Writable
// adds a folder the ftp user may write to (vsftpd refuses a writable root).
class VsftpdServer : public FtpPeer {
public:
  explicit VsftpdServer(std::string root, PeerAccess access = PeerAccess::ReadOnly);
  static constexpr const char* Program = "/usr/sbin/vsftpd";
};

// pyftpdlib run by Debian's python (python3-pyftpdlib) with an anonymous login whose root is `root`;
// PeerAccess::Writable passes -w and adds the same writable folder as VsftpdServer.
class PyftpdlibServer : public FtpPeer {
public:
  explicit PyftpdlibServer(std::string root, PeerAccess access = PeerAccess::ReadOnly);
  // Debian's interpreter on purpose: another python3 may come first on PATH and not see the package.
  static constexpr const char* Program = "/usr/bin/python3";
};

} // namespace ferrowyn::testsupport
