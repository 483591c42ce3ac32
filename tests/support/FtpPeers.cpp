#include "tests/support/FtpPeers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace ferrowyn::testsupport {

namespace {

std::string Milliseconds(std::chrono::milliseconds value) { return std::to_string(value.count()) + " ms"; }

std::string PortFailure(PortState state, uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server) {
  std::string message = "awaited `" + server.CommandLine() + "` to accept connections on 127.0.0.1:" +
                        std::to_string(port) + ", but ";
  message += state == PortState::ServerExited ? "it ended first (" + server.ExitDescription() + ")"
                                              : "it did not within " + Milliseconds(timeout);
  return message + ". Its output:\n" + server.Log();
}

// "500 OOPS: could not bind listening IPv4 socket" (vsftpd), "[Errno 98] Address already in use" (python).
bool LooksLikePortTaken(const std::string& log) {
  return log.find("could not bind") != std::string::npos || log.find("Address already in use") != std::string::npos;
}

void RequireInstalled(const std::string& path, int mode, std::string_view package) {
  if (::access(path.c_str(), mode) != 0)
    throw std::runtime_error(path + " is missing: install the Debian package " + std::string(package) +
                             " (./test installs it)");
}

void MakeFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  // chmod after mkdir because the umask trims the mode mkdir gets.
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path + ": " + std::strerror(errno));
}

} // namespace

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

void WaitForPort(uint16_t port, std::chrono::milliseconds timeout, ChildProcess& server) {
  const auto state = PollPort(port, timeout, server);
  if (state != PortState::Accepting) throw std::runtime_error(PortFailure(state, port, timeout, server));
}

FtpPeer::FtpPeer(std::string name, std::string root, PeerAccess access)
    : name_(std::move(name)), root_(std::move(root)), access_(access) {
  if (access_ == PeerAccess::Writable) MakeFolder(root_ + std::string(WritableFolder), 0777);
}

void FtpPeer::Start(const std::function<std::vector<std::string>(uint16_t)>& argvForPort) {
  for (int attempt = 1;; ++attempt) {
    const uint16_t port = FreeLoopbackPort();
    process_ = std::make_unique<ChildProcess>(argvForPort(port), work_.PathOf(name_ + ".log"));
    const auto state = PollPort(port, StartTimeout, *process_);
    if (state == PortState::Accepting) {
      port_ = port;
      return;
    }
    const bool retry = state == PortState::ServerExited && attempt < PortAttempts && LooksLikePortTaken(process_->Log());
    if (!retry) throw std::runtime_error(name_ + " did not start: " + PortFailure(state, port, StartTimeout, *process_));
    process_.reset();
  }
}

VsftpdServer::VsftpdServer(std::string root, PeerAccess access) : FtpPeer("vsftpd", std::move(root), access) {
  RequireInstalled(Program, X_OK, "vsftpd");
  const std::string emptyFolder = work_.PathOf("empty");
  MakeFolder(emptyFolder, 0755);
  const std::string config = work_.PathOf("vsftpd.conf");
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
                       "ascii_download_enable=YES\n"
                       "xferlog_enable=NO\n";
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

PyftpdlibServer::PyftpdlibServer(std::string root, PeerAccess access) : FtpPeer("pyftpdlib", std::move(root), access) {
  RequireInstalled(Program, X_OK, "python3");
  RequireInstalled("/usr/lib/python3/dist-packages/pyftpdlib/__init__.py", R_OK, "python3-pyftpdlib");
  Start([&](uint16_t port) {
    std::vector<std::string> argv{Program, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port), "-d", root_};
    if (access_ == PeerAccess::Writable) argv.push_back("-w");
    return argv;
  });
}

} // namespace ferrowyn::testsupport
