#pragma once
// A helper program (a server under test) run as a child process for the lifetime of an object.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ferrowyn::testsupport {

// Starts argv[0] (an absolute path) in a process group of its own with stdout, stderr and stdin (write-only)
// appending to logPath. At destruction the group gets SIGTERM, then SIGKILL after a bounded wait, and
// the child is reaped.
class ChildProcess {
public:
  // Throws when the program cannot be started (missing or not executable among others). Environment holds
  // "NAME=value" entries that the child gets in place of (or beside) the test's own variables.
  ChildProcess(std::vector<std::string> argv, std::string logPath, std::vector<std::string> environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True once the child has ended, on its own or through Stop().
  bool HasExited();
  // How it ended ("exit status 1", "signal 9"), or "still running".
  std::string ExitDescription();
  // How it ended as a shell tells it: the exit status, 128 + N for signal N; -1 while it runs.
  int ShellStatus();
  // What the child has written to stdout and stderr so far.
  std::string Log() const;
  // The command line, for messages.
  std::string CommandLine() const;
  // Its process id, which is also its process group id.
  pid_t Pid() const { return pid_; }
  // Ends the whole process group (SIGTERM, SIGKILL after StopGrace) and reaps the child; idempotent.
  void Stop();

  // How long Stop() waits after SIGTERM before it sends SIGKILL.
  static constexpr std::chrono::milliseconds StopGrace{3000};

private:
  std::vector<std::string> argv_;
  std::string logPath_;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool reaped_ = false;
  std::string exitDescription_;
  int shellStatus_ = -1;
};

} // namespace ferrowyn::testsupport
