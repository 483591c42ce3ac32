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

// Whether the users of a server may change the served tree.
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
  // Stops the server: its connections end with it (a reconnect's cause).
  void Stop();
  // Starts it again as it was, on the same port; throws unless the port accepts within StartTimeout.
  void StartAgain();
  // FTP path of the folder the anonymous user may write to ("/upload"); only with PeerAccess::Writable.
  static constexpr std::string_view WritableFolder = "/upload";

  // How long a start may take before it fails, and how many ports it tries when the chosen one is taken.
  static constexpr std::chrono::milliseconds StartTimeout{5000};
  static constexpr int PortAttempts = 3;

protected:
  FtpPeer(std::string name, std::string root, PeerAccess access);
  // Starts the program on a free port: argvForPort gives the command line for a port (and may write a
  // config file for it); a port another process took meanwhile gets another port, PortAttempts times.
  // holdsPort, when given, must say true before the port counts as the program's own: for a program that
  // keeps running when its port is taken, so a connect would reach the other process.
  void Start(const std::function<std::vector<std::string>(uint16_t)>& argvForPort,
             const std::function<bool(uint16_t)>& holdsPort = {});
  // Whether the running program itself listens on the port (the default of Start's holdsPort): a connect
  // alone may reach another test process that took the port first.
  std::function<bool(uint16_t)> HeldByProcess() const;

  std::string name_;
  std::string root_;
  PeerAccess access_;
  TempFolder work_;

private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> argv_;  // the command line that holds port_
  uint16_t port_ = 0;
};

// How a VsftpdServer takes uploads and what it records of them; the defaults keep its plain setup.
struct VsftpdOptions {
  // Bytes a second an anonymous session moves (anon_max_rate); 0 moves them as fast as they come.
  int anonMaxRate = 0;
  // Whether it writes a transfer log ("OK UPLOAD", "FAIL UPLOAD") that TransferLog() reads.
  bool transferLog = false;
};

// vsftpd (/usr/sbin/vsftpd) in the foreground with an anonymous login whose root is `root`; PeerAccess::Writable
// adds a folder the ftp user may write to (vsftpd refuses a writable root).
//
// What it answers (vsftpd 3.0.3, checked by RealPeersTest); it greets with "220 (vsFTPd 3.0.3)":
//   USER anonymous     230 Login successful.   (also "ftp"; no password is asked, so none can be wrong)
//   PASS anything      230 Already logged in.
//   USER other         530 This FTP server is anonymous only.
//   SYST               215 UNIX Type: L8
//   PWD                257 "/" is the current directory
//   REST 0             350 Restart position accepted (0).   (in ASCII and in binary type)
class VsftpdServer : public FtpPeer {
public:
  explicit VsftpdServer(std::string root, PeerAccess access = PeerAccess::ReadOnly, VsftpdOptions options = {});
  // Its transfer log so far, one line a transfer; empty without VsftpdOptions::transferLog.
  std::string TransferLog() const;
  static constexpr const char* Program = "/usr/sbin/vsftpd";

private:
  // Where the transfer log goes: the private folder, outside the served tree.
  std::string TransferLogPath() const;
};

// An account of a PyftpdlibServer.
struct PyftpdlibUser {
  std::string name;
  std::string password;
};

// Who may log in to a PyftpdlibServer and how it greets.
struct PyftpdlibOptions {
  // Named accounts; each sees the served root with the rights PeerAccess gives.
  std::vector<PyftpdlibUser> users{};
  // Whether "anonymous" logs in too, with any password.
  bool anonymous = true;
  // Text of the 220 greeting; "\n" separates the lines of a multi-line reply. Empty keeps pyftpdlib's own
  // ("220 pyftpdlib 1.5.7 ready.").
  std::string banner{};
  // Bytes a second the server takes of an upload; 0 takes them as fast as they come.
  int uploadBytesPerSecond = 0;
  // File names whose STOR gets "550 Refused by the test server." (the rest of the session goes on).
  std::vector<std::string> refusedStorNames{};
  // The first STOR of the server's life gets its go-ahead ("150") this long late; later ones at once. A session
  // that closed meanwhile gets nothing (no file is made), and the log says "late go-ahead dropped".
  int firstStorGoAheadAfterMs = 0;
  // Every log-in after the server's first waits for its reply to PASS until ReleaseLogIns() (a reconnect's log-in
  // held for as long as a test needs); a session closed meanwhile gets nothing.
  bool holdLaterLogIns = false;
};

// pyftpdlib run by Debian's python (python3-pyftpdlib) from a script in its private folder, serving `root`;
// PeerAccess::Writable grants writing ("elradfmwMT", else "elr") and adds the same writable folder as
// VsftpdServer. A wrong password gets its 530 at once (pyftpdlib's default waits 3 s); the third wrong one
// in a session also closes the connection.
//
// What it answers (python3-pyftpdlib 1.5.7, checked by RealPeersTest):
//   USER name          331 Username ok, send password.
//   PASS wrong         530 Authentication failed.   (anonymous refused: 530 Anonymous access not allowed.)
//   PASS right         230 Login successful.
//   SYST               215 UNIX Type: L8
//   PWD                257 "/" is the current directory.
//   REST 0             501 Resuming transfers not allowed in ASCII mode.   (the type is ASCII at log-in)
//   TYPE I, REST 0     200 Type set to: Binary.  then  350 Restarting at position 0.
// pyftpdlib itself sends any banner as "220 " + banner (a "\n" inside it goes out raw, which breaks the
// reply), or, past 75 characters, as "220-" + banner and an empty "220 " line; the script sends one
// "220-" line per banner line and "220 " before the last one instead.
class PyftpdlibServer : public FtpPeer {
public:
  explicit PyftpdlibServer(std::string root, PeerAccess access = PeerAccess::ReadOnly, PyftpdlibOptions options = {});
  // Closes every control connection within about 50 ms, as a server that drops its clients; the server
  // goes on accepting new ones.
  void DropControlConnections();
  // Answers the log-ins that PyftpdlibOptions::holdLaterLogIns holds within about 50 ms; later ones go at once.
  void ReleaseLogIns();
  // Debian's interpreter on purpose: another python3 may come first on PATH and not see the package.
  static constexpr const char* Program = "/usr/bin/python3";
};

// Debian's ftp-proxy (package ftp-proxy) on 127.0.0.1, in front of servers on 127.0.0.1. It greets with its
// own "220 <host> FTP server (Version 1.9.2.4 - ...) ready." and connects to a server only at USER, whose
// 220 it swallows; from then on it relays the server's replies. Its log goes to Log().
//
// Log-in forms (ftp-proxy 1.9.2.4, checked by RealPeersTest):
//   USER name@127.0.0.1:PORT   logs in to the server at that port (AllowMagicUser); "localhost" works too
//   USER name                  logs in to DestinationPort (the constructor's argument)
//   USER name@127.0.0.1        port 21, not DestinationPort; with no server there it closes without a reply
//   USER name!host:port        530 Not logged in. (the name fails its UserNameRule)
//   HOST h, OPEN h             500 'HOST': command unrecognized.  (the same for OPEN)
//   SITE h                     502 'SITE': command not implemented.
// A 530 to PASS drops the server connection and keeps the client's: a new USER (any form) starts over. A 530
// to USER closes the client's connection. PASV and PORT work through it (it opens the data connections of
// both sides itself); EPSV, FEAT and MLSD get 500 from the proxy.
class FtpProxy : public FtpPeer {
public:
  // destinationPort is the server on 127.0.0.1 that a USER without "@host" reaches.
  explicit FtpProxy(uint16_t destinationPort = 21);
  // The USER argument that logs `user` in to the server on 127.0.0.1:serverPort: "user@127.0.0.1:serverPort".
  static std::string LoginName(const std::string& user, uint16_t serverPort);
  static constexpr const char* Program = "/usr/sbin/ftp-proxy";
};

} // namespace ferrowyn::testsupport
