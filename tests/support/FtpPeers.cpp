/*
 * Starts real FTP programs (vsftpd, a generated pyftpdlib script, ftp-proxy) as child processes on
 * loopback ports for tests, and waits until each one truly serves its port. FtpPeer::Start drives
 * every peer: it picks a free port, asks a callback for that port's argv (the callback also writes
 * that attempt's config), launches the child, and waits until the child itself holds the listening
 * socket and then accepts connections. When the port looks taken by someone else, it tries a fresh
 * port, up to PortAttempts times. Each subclass writes its files in the work folder inside its
 * constructor and hands Start its callback. StartAgain reuses the argv_ and port_ of the last
 * successful start.
 */
#include "tests/support/FtpPeers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Text.h"

namespace ferrowyn::testsupport {

namespace {

// Renders a duration as its count plus " ms": 2000 ms gives "2000 ms".
std::string Milliseconds(std::chrono::milliseconds value) { return std::to_string(value.count()) + " ms"; }

// An exited server is reported with its exit description, any other state as a timeout; the
// server's captured output is appended in both cases.
std::string PortFailure(PortState state, uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server) {
  std::string message = "awaited `" + server.CommandLine() + "` to accept connections on 127.0.0.1:" +
                        std::to_string(port) + ", but ";
  message += state == PortState::ServerExited ? "it ended first (" + server.ExitDescription() + ")"
                                              : "it did not within " + Milliseconds(timeout);
  return message + ". Its output:\n" + server.Log();
}

// "500 OOPS: could not bind listening IPv4 socket" (vsftpd), "[Errno 98] Address already in use" (python).
bool LooksLikePortTaken(const std::string& log) {
  // Either text anywhere in the whole log counts, not only on its last line.
  return log.find("could not bind") != std::string::npos || log.find("Address already in use") != std::string::npos;
}

// Fails before anything is started, naming the package to install, when access() denies mode (X_OK
// for programs, R_OK for a library file).
void RequireInstalled(const std::string& path, int mode, std::string_view package) {
  if (::access(path.c_str(), mode) != 0)
    throw std::runtime_error(path + " is missing: install the Debian package " + std::string(package) +
                             " (./test installs it)");
}

// Whether process Pid itself holds a socket listening on 127.0.0.1:port: between the free port's choice and the
// server's bind another test process may take the port, and a connect alone would then reach that one.
bool ListensOn(pid_t pid, uint16_t port) {
  // /proc/net/tcp: "  1: 0100007F:9C40 00000000:0000 0A ... inode"; 0A is LISTEN.
  char local[16];
  // %04X pads the port to four upper-case hex digits after the loopback address in the table's own
  // byte order: port 21 gives "0100007F:0015".
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::vector<std::string> inodes;
  const std::string table = ReadFileBytes("/proc/net/tcp");
  size_t start = 0;
  // Reads line by line; a last line without '\n' is not read, and the header row fails the sscanf
  // count, so it is skipped.
  for (size_t end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
    char address[64], remote[64], state[8];
    unsigned long inode = 0;
    // Five skipped columns lie between the state and the inode. Only rows listening on exactly
    // this address and port keep their inode, in the form a /proc fd link shows for a socket.
    if (std::sscanf(table.substr(start, end - start).c_str(), "%*d: %63s %63s %7s %*s %*s %*s %*s %*s %lu", address,
                    remote, state, &inode) == 4 &&
        std::strcmp(address, local) == 0 && std::strcmp(state, "0A") == 0)
      inodes.push_back("socket:[" + std::to_string(inode) + "]");
  }
  // With no such listening socket, no process can hold the port, so the fd scan is skipped.
  if (inodes.empty()) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  // A process whose fd folder cannot be opened counts as not holding the port.
  if (!fds) return false;
  bool held = false;
  while (const dirent* entry = ::readdir(fds)) {
    char target[128];
    // readlinkat does not terminate the text, so the returned length bounds the string; entries
    // whose link cannot be read give length ≤ 0 and are passed over.
    const ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    // A match means one of the process's own descriptors is that listening socket.
    if (std::find(inodes.begin(), inodes.end(), std::string(target, static_cast<size_t>(length))) != inodes.end()) {
      held = true;
      break;
    }
  }
  ::closedir(fds);
  return held;
}

// Waits for holdsPort to say the port is the server's own, then for the port to accept.
PortState AwaitHeldPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server,
                        const std::function<bool(uint16_t)>& holdsPort) {
  // One deadline covers both waits, so holding and accepting together stay within timeout.
  const auto deadline = DeadlineIn(timeout);
  while (!holdsPort(port)) {
    // An exited server ends the wait at once instead of running out the timeout.
    if (server.HasExited()) return PortState::ServerExited;
    if (std::chrono::steady_clock::now() >= deadline) return PortState::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // PollPort gets whatever is left of the deadline, never less than 1 ms. PollPort tries a connect
  // before looking at its deadline, so even a spent deadline still gets one try.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return PollPort(port, std::max(left, std::chrono::milliseconds(1)), server);
}

void MakeFolder(const std::string& path, mode_t mode) {
  // An existing folder is accepted and still gets its mode set below.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  // chmod after mkdir because the umask trims the mode mkdir gets.
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path + ": " + std::strerror(errno));
}

} // namespace

// Each round tries a connect first, so a port that already accepts returns Accepting at once; the
// connection is only a probe and its error text is ignored.
PortState PollPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server) {
  const auto deadline = DeadlineIn(timeout);
  for (;;) {
    std::string ignored;
    if (ConnectTcp("127.0.0.1", port, deadline, ignored).Valid()) return PortState::Accepting;
    if (server.HasExited()) return PortState::ServerExited;
    if (std::chrono::steady_clock::now() >= deadline) return PortState::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Every state but Accepting becomes an exception whose message includes the server's output.
void WaitForPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server) {
  const auto state = PollPort(port, timeout, server);
  if (state != PortState::Accepting) throw std::runtime_error(PortFailure(state, port, timeout, server));
}

FtpPeer::FtpPeer(std::string name, std::string root, PeerAccess access)
    : name_(std::move(name)), root_(std::move(root)), access_(access) {
  // A writable peer gets WritableFolder under its root with mode 0777, applied past the umask by
  // MakeFolder.
  if (access_ == PeerAccess::Writable) MakeFolder(root_ + std::string(WritableFolder), 0777);
}

void FtpPeer::Start(const std::function<std::vector<std::string>(uint16_t)>& argvForPort,
                    const std::function<bool(uint16_t)>& holdsPort) {
  // Each attempt takes a new free port, because another process may bind the chosen one before the
  // server does.
  for (int attempt = 1;; ++attempt) {
    const uint16_t port = FreeLoopbackPort();
    // The callback runs once per attempt, since the subclasses' callbacks write config that names
    // this attempt's port.
    argv_ = argvForPort(port);
    process_ = std::make_unique<ChildProcess>(argv_, work_.PathOf(name_ + ".log"));
    // Without a holdsPort of the caller's, the test is whether the child itself has a socket
    // listening on the port, read from /proc.
    const auto state = AwaitHeldPort(port, StartTimeout, *process_, holdsPort ? holdsPort : HeldByProcess());
    if (state == PortState::Accepting) {
      port_ = port;
      return;
    }
    // A program that waits for its port instead of exiting never says it holds it.
    const bool unheld = state == PortState::TimedOut && !(holdsPort ? holdsPort : HeldByProcess())(port);
    // The port counts as taken by someone else in two cases: an exited server whose log shows a
    // bind failure, or a still-running one that never showed it holds the port. Only these cases
    // try another port.
    const bool taken = state == PortState::ServerExited ? LooksLikePortTaken(process_->Log()) : unheld;
    // Any other failure, or a taken port on the last allowed attempt, ends the start; for an
    // unheld port the message says how many ports were tried.
    if (!taken || attempt >= PortAttempts) {
      // Starts from a std::string: "`" + std::string draws a false -Wrestrict from GCC 12 in Release.
      const std::string failure =
          unheld ? std::string(1, '`') + process_->CommandLine() + "` did not show within " + Milliseconds(StartTimeout) +
                       " that it holds 127.0.0.1:" + std::to_string(port) + " (another process may; " +
                       std::to_string(attempt) + " ports tried). Its output:\n" + process_->Log()
                 : PortFailure(state, port, StartTimeout, *process_);
      throw std::runtime_error(name_ + " did not start: " + failure);
    }
    // Lets go of this attempt's process before the next port is tried.
    process_.reset();
  }
}

void FtpPeer::Stop() {
  // Does nothing when no process was ever made; port_ and argv_ stay set for StartAgain.
  if (process_) process_->Stop();
}

// Restarts on the same argv and port without trying other ports, so a port taken in the meantime
// makes it throw. It always checks with HeldByProcess, even for a peer that Start checked with a
// holdsPort of its own.
void FtpPeer::StartAgain() {
  Stop();
  process_ = std::make_unique<ChildProcess>(argv_, work_.PathOf(name_ + ".log"));
  const auto state = AwaitHeldPort(port_, StartTimeout, *process_, HeldByProcess());
  if (state != PortState::Accepting) throw std::runtime_error(name_ + " did not start again: " +
                                                              PortFailure(state, port_, StartTimeout, *process_));
}

std::function<bool(uint16_t)> FtpPeer::HeldByProcess() const {
  // Captures this and reads process_ at call time, so after a restart it checks the new child's
  // pid; with no process it answers false.
  return [this](uint16_t port) { return process_ && ListensOn(process_->Pid(), port); };
}

VsftpdServer::VsftpdServer(std::string root, PeerAccess access, VsftpdOptions options)
    : FtpPeer("vsftpd", std::move(root), access) {
  RequireInstalled(Program, X_OK, "vsftpd");
  // An empty folder with mode 0755 that the config names as secure_chroot_dir.
  const std::string emptyFolder = work_.PathOf("empty");
  MakeFolder(emptyFolder, 0755);
  const std::string config = work_.PathOf("vsftpd.conf");
  // The config file is rewritten on each attempt with that attempt's port, before the argv that
  // reads it is returned.
  Start([&](uint16_t port) {
    std::string text = "listen=YES\n"
                       "listen_address=127.0.0.1\n"
                       "listen_port=" + std::to_string(port) + "\n"
                       "background=NO\n"
                       "seccomp_sandbox=NO\n"
                       "anonymous_enable=YES\n"
                       "local_enable=NO\n"
                       "no_anon_password=YES\n"
                       "anon_root=" + root_ + "\n"
                       "secure_chroot_dir=" + emptyFolder + "\n"
                       "pasv_enable=YES\n"
                       "pasv_address=127.0.0.1\n"
                       "port_enable=YES\n"
                       "ascii_upload_enable=YES\n"
                       "ascii_download_enable=YES\n";
    // Its own format, one line a transfer: "... [pid 7] [ftp] FAIL UPLOAD: Client "127.0.0.1", "/upload/a.bin", ...".
    text += options.transferLog ? "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=" + TransferLogPath() + "\n"
                                : "xferlog_enable=NO\n";
    // A rate of 0 or less leaves the option out, so vsftpd's own default applies.
    if (options.anonMaxRate > 0) text += "anon_max_rate=" + std::to_string(options.anonMaxRate) + "\n";
    if (access_ == PeerAccess::Writable)
      // anon_umask=022 keeps uploads world-readable, which anonymous downloads of them require.
      text += "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
              "anon_other_write_enable=YES\nanon_umask=022\n";
    else
      text += "write_enable=NO\n";
    WriteFileBytes(config, text);
    return std::vector<std::string>{Program, config};
  });
}

// The log has content only when options.transferLog turned xferlog on.
std::string VsftpdServer::TransferLog() const { return ReadFileBytes(TransferLogPath()); }

std::string VsftpdServer::TransferLogPath() const { return work_.PathOf("vsftpd-transfers.log"); }

namespace {

// A Python expression for text: a bytes literal decoded as UTF-8, so every byte survives the quoting.
std::string PythonText(std::string_view text) {
  // Printable ASCII other than the quote and the backslash is kept; every other byte, UTF-8 bytes
  // included, becomes \xNN. So "it's" becomes b'it\x27s'.decode('utf-8').
  std::string literal = "b'";
  for (const char c : text) {
    if (Code(c) >= 0x20 && Code(c) < 0x7f && c != '\'' && c != '\\') {
      literal += c;
    } else {
      char escaped[5];
      // Five chars hold "\xNN" and its terminator.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", Code(c));
      literal += escaped;
    }
  }
  return literal + "'.decode('utf-8')";
}

// The script takes its port and two trigger-file paths from argv at run time, so one script serves
// every port attempt.
std::string PyftpdlibScript(const std::string& root, PeerAccess access, const PyftpdlibOptions& options) {
  std::string script = "import logging\n"
                       "import os\n"
                       "import sys\n"
                       "from pyftpdlib.authorizers import DummyAuthorizer\n"
                       "from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler\n"
                       "from pyftpdlib.log import config_logging\n"
                       "from pyftpdlib.servers import FTPServer\n"
                       "\n"
                       "config_logging(level=logging.DEBUG)\n"
                       "root = " + PythonText(root) + "\n"
                       "perm = '" + (access == PeerAccess::Writable ? "elradfmwMT" : "elr") + "'\n"
                       "authorizer = DummyAuthorizer()\n";
  for (const auto& user : options.users)
    script += "authorizer.add_user(" + PythonText(user.name) + ", " + PythonText(user.password) +
              ", root, perm=perm)\n";
  // Anonymous log-in exists only when asked for; the users above always get the same root and
  // permissions.
  if (options.anonymous) script += "authorizer.add_anonymous(root, perm=perm)\n";
  script += "\n"
            "class Handler(FTPHandler):\n"
            "    authorizer = authorizer\n"
            "    auth_failed_timeout = 0\n";
  // With an empty banner, pyftpdlib's own banner and handle() stay.
  if (!options.banner.empty()) {
    script += "    banner_lines = [";
    std::string_view rest = options.banner;
    for (;;) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A CR before each LF is dropped, so "a\r\nb" gives "a" and "b". A banner ending in '\n'
      // leaves an empty last entry, which becomes an empty final "220 " line.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      script += PythonText(line) + ", ";
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // FTPHandler.handle() sends the banner as a single "220 " line, a line break inside it included.
    script += "]\n"
              "\n"
              "    def handle(self):\n"
              "        self.on_connect()\n"
              "        if not self._closed and not self._closing:\n"
              "            for line in self.banner_lines[:-1]:\n"
              "                self.push('220-%s\\r\\n' % line)\n"
              "            self.respond('220 %s' % self.banner_lines[-1])\n";
  }
  // A refused basename gets 550 in any folder. The first STOR in the server's life gets its
  // go-ahead later, through the IO loop, and is dropped if its session closed meanwhile.
  if (!options.refusedStorNames.empty() || options.firstStorGoAheadAfterMs > 0) {
    script += "\n"
              "    refused = [";
    for (const auto& name : options.refusedStorNames) script += PythonText(name) + ", ";
    // Class-wide, so that the delay comes once in the server's life, not once in each session.
    script += "]\n"
              "    stor_delay = " + std::to_string(options.firstStorGoAheadAfterMs) + " / 1000\n"
              "\n"
              "    def ftp_STOR(self, file, mode='w'):\n"
              "        if os.path.basename(file) in self.refused:\n"
              "            self.respond('550 Refused by the test server.')\n"
              "            return\n"
              "        if Handler.stor_delay > 0:\n"
              "            delay, Handler.stor_delay = Handler.stor_delay, 0\n"
              "            def go_ahead():\n"
              "                if self._closed or self._closing:\n"
              "                    self.log('late go-ahead dropped: the session has closed')\n"
              "                else:\n"
              "                    FTPHandler.ftp_STOR(self, file, mode)\n"
              "            self.ioloop.call_later(delay, go_ahead)\n"
              "            return\n"
              "        return FTPHandler.ftp_STOR(self, file, mode)\n";
  }
  // The first PASS in the server's life goes through at once; later ones are queued until the
  // release file appears, after which held is None and every PASS goes through.
  if (options.holdLaterLogIns)
    script += "\n"
              "    logins = 0\n"
              "    held = []  # (handler, password) while holding\n"
              "\n"
              "    def ftp_PASS(self, line):\n"
              "        Handler.logins += 1\n"
              "        if Handler.logins == 1 or Handler.held is None:\n"
              "            return FTPHandler.ftp_PASS(self, line)\n"
              "        Handler.held.append((self, line))\n";
  // Data connections are throttled to this many bytes a second on read, which slows uploads to the
  // server.
  if (options.uploadBytesPerSecond > 0)
    script += "\n"
              "class SlowData(ThrottledDTPHandler):\n"
              "    read_limit = " + std::to_string(options.uploadBytesPerSecond) + "\n"
              "\n"
              "Handler.dtp_handler = SlowData\n";
  // argv[2]: a file whose appearance drops every control connection (then it is removed); argv[3]: one whose
  // appearance answers the held log-ins.
  script += "\n"
            "server = FTPServer(('127.0.0.1', int(sys.argv[1])), Handler)\n"
            "\n"
            "def drop_when_asked():\n"
            "    if os.path.exists(sys.argv[2]):\n"
            "        os.remove(sys.argv[2])\n"
            "        for handler in list(server.ioloop.socket_map.values()):\n"
            "            if isinstance(handler, FTPHandler):\n"
            "                handler.close()\n"
            "\n"
            "server.ioloop.call_every(0.05, drop_when_asked)\n";
  // The release check acts once: after it sets held to None, later checks do nothing.
  if (options.holdLaterLogIns)
    script += "\n"
              "def release_when_asked():\n"
              "    if Handler.held is not None and os.path.exists(sys.argv[3]):\n"
              "        os.remove(sys.argv[3])\n"
              "        held, Handler.held = Handler.held, None\n"
              "        for handler, line in held:\n"
              "            if handler._closed or handler._closing:\n"
              "                handler.log('held log-in dropped: the session has closed')\n"
              "            else:\n"
              "                FTPHandler.ftp_PASS(handler, line)\n"
              "\n"
              "server.ioloop.call_every(0.05, release_when_asked)\n";
  script += "\n"
            "server.serve_forever()\n";
  return script;
}

// The pid file ftp-proxy writes once its port is bound and listening.
std::string ProxyPidFile(const TempFolder& work, uint16_t port) {
  // Named by port, so each attempt looks for a file of its own.
  return work.PathOf("ftp-proxy-" + std::to_string(port) + ".pid");
}

} // namespace

PyftpdlibServer::PyftpdlibServer(std::string root, PeerAccess access, PyftpdlibOptions options)
    : FtpPeer("pyftpdlib", std::move(root), access) {
  RequireInstalled(Program, X_OK, "python3");
  // pyftpdlib must be the distribution's package at this path.
  RequireInstalled("/usr/lib/python3/dist-packages/pyftpdlib/__init__.py", R_OK, "python3-pyftpdlib");
  const std::string script = work_.PathOf("pyftpdlib_server.py");
  // The script is written once; only argv changes between port attempts.
  WriteFileBytes(script, PyftpdlibScript(root_, access_, options));
  Start([&](uint16_t port) {
    return std::vector<std::string>{Program, script, std::to_string(port), work_.PathOf("drop-connections"),
                                    work_.PathOf("release-log-ins")};
  });
}

// The script checks for this file every 50 ms, closes every control connection, and removes the
// file, so a later call works again.
void PyftpdlibServer::DropControlConnections() { WriteFileBytes(work_.PathOf("drop-connections"), "now"); }

// Works once in a server's life: after the release, no later PASS is held.
void PyftpdlibServer::ReleaseLogIns() { WriteFileBytes(work_.PathOf("release-log-ins"), "now"); }

// A proxy has no root folder and is never writable.
FtpProxy::FtpProxy(uint16_t destinationPort) : FtpPeer("ftp-proxy", std::string(), PeerAccess::ReadOnly) {
  RequireInstalled(Program, X_OK, "ftp-proxy");
  const std::string config = work_.PathOf("ftp-proxy.conf");
  Start(
      [&](uint16_t port) {
        // The config is rewritten per attempt, since both the port and the pid file name depend on
        // it.
        WriteFileBytes(config, "[-Global-]\n"
                               "ServerType standalone\n"
                               "Listen 127.0.0.1\n"
                               "Port " + std::to_string(port) + "\n"
                               "AllowMagicUser yes\n"
                               "DestinationAddress 127.0.0.1\n"
                               "DestinationPort " + std::to_string(destinationPort) + "\n"
                               // One file per port: one left by an attempt on a taken port cannot speak for the next.
                               "PidFile " + ProxyPidFile(work_, port) + "\n"
                               // Through cat to its stdout, which is Log().
                               "LogDestination |/bin/cat\n"
                               "LogLevel DBG\n"
                               // The default, 40 a minute, turns away a burst of a test's connections.
                               "ForkLimit 100000\n");
        return std::vector<std::string>{Program, "-f", config, "-d", "-n"};
      },
      // A taken port makes ftp-proxy retry its bind every 30 s instead of exiting, so only its pid file,
      // written after listen(), tells that the port is its own.
      [&](uint16_t port) {
        // Only a pid file that ends in a line end counts as fully written; an empty or cut-off
        // file gives false.
        const std::string pid = ReadFileBytes(ProxyPidFile(work_, port));
        return !pid.empty() && pid.back() == '\n';
      });
}

std::string FtpProxy::LoginName(const std::string& user, uint16_t serverPort) {
  return user + "@127.0.0.1:" + std::to_string(serverPort);
}

} // namespace ferrowyn::testsupport
