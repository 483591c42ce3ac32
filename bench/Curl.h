#pragma once
// Runs curl, the yardstick of the transfer benchmarks, once to its end.
#include <spawn.h>
#include <sys/wait.h>

#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace ferrowyn::bench {

enum class CurlRun { Ok, NotStarted, Failed };

// Runs /usr/bin/curl -s with Arguments and waits for it.
inline CurlRun RunCurl(std::initializer_list<std::string> arguments) {
  std::vector<const char*> argv = {"/usr/bin/curl", "-s"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0)
    return CurlRun::NotStarted;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CurlRun::Ok : CurlRun::Failed;
}

// Runs curl as RunCurl does for each benchmark iteration, marking the run as failed on the first error.
template <typename State>
void RunCurlEachIteration(State& state, std::initializer_list<std::string> arguments) {
  for (auto _ : state) {
    const CurlRun run = RunCurl(arguments);
    if (run == CurlRun::NotStarted) {
      state.SkipWithError("curl did not start");
      break;
    }
    if (run == CurlRun::Failed) state.SkipWithError("curl failed");
  }
}

} // namespace ferrowyn::bench
