/*
 * Runs curl as a ChildProcess, checks every 5 ms for up to a minute whether it has ended, and
 * reduces the outcome to "" for exit status 0 or to a readable failure report.
 */
#include "tests/support/Curl.h"

#include <chrono>
#include <thread>

#include "tests/support/ChildProcess.h"

namespace ferrowyn::testsupport {

std::string RunCurl(const std::vector<std::string>& arguments, const std::string& logPath) {
  // Curl's own 50-second limit should end it before the 60-second deadline below.
  std::vector<std::string> argv = {"/usr/bin/curl", "--silent", "--show-error", "--max-time", "50"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess curl(argv, logPath);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!curl.HasExited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Returning destroys curl, and its destructor stops the still-running process group.
  if (!curl.HasExited()) return "curl did not end: " + curl.CommandLine();
  return curl.ShellStatus() == 0 ? std::string() : curl.CommandLine() + ": " + curl.ExitDescription() + "\n" + curl.Log();
}

} // namespace ferrowyn::testsupport
