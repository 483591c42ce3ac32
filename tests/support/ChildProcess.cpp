#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace ferrowyn::testsupport {

namespace {

// Releases the spawn attribute objects on every path out of the constructor.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The test's environment with Overrides put in: an entry replaces the variable of its name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries = overrides;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const std::string& o) { return nameOf(o) == nameOf(entry); });
    if (!replaced) entries.push_back(entry);
  }
  return entries;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string logPath, std::vector<std::string> environment)
    : argv_(std::move(argv)), logPath_(std::move(logPath)) {
  if (argv_.empty()) throw std::invalid_argument("ChildProcess needs a program");
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  // vsftpd writes "500 OOPS: could not bind listening IPv4 socket" to fd 0, its control connection under inetd.
  posix_spawn_file_actions_adddup2(&setup.actions, 1, 0);
  // A group of its own lets Stop() reach the session processes a server forks as well.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attributes, 0);

  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> variables = environment.empty() ? std::vector<std::string>() : ChildEnvironment(environment);
  std::vector<char*> variablePointers;
  for (auto& v : variables) variablePointers.push_back(v.data());
  variablePointers.push_back(nullptr);
  const int error = posix_spawn(&pid_, argv_[0].c_str(), &setup.actions, &setup.attributes, args.data(),
                                environment.empty() ? environ : variablePointers.data());
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + CommandLine() + ": " + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::HasExited() {
  if (exited_ || pid_ < 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie: its pid, and so its group id, stay ours until Stop() reaps it.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return false;
  exited_ = true;
  exitDescription_ = info.si_code == CLD_EXITED ? "exit status " + std::to_string(info.si_status)
                                                : "signal " + std::to_string(info.si_status);
  shellStatus_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return true;
}

std::string ChildProcess::ExitDescription() { return HasExited() ? exitDescription_ : "still running"; }

int ChildProcess::ShellStatus() { return HasExited() ? shellStatus_ : -1; }

std::string ChildProcess::Log() const { return ReadFileBytes(logPath_); }

std::string ChildProcess::CommandLine() const {
  std::string line;
  for (const auto& a : argv_) line += (line.empty() ? "" : " ") + a;
  return line;
}

void ChildProcess::Stop() {
  if (pid_ < 0 || reaped_) return;
  if (!HasExited()) {
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + StopGrace;
    while (!HasExited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Also sweeps what the server forked (vsftpd runs one process per session) before the group id is released.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (!exited_) {
    exited_ = true;
    exitDescription_ = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status));
    shellStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

} // namespace ferrowyn::testsupport
