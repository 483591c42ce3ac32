// A whole log-in, whole processes side by side, against vsftpd and against the scripted server on
// loopback: engine_run (start, connect, greeting, USER, PASS, SYST, REST probes, PWD, QUIT) beside curl -I
// on a folder (start, connect, USER, PASS, PWD, QUIT). Every run must exit cleanly; turns alternate.
#include <cstdio>
#include <string>

#include "bench/Bench.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

constexpr int Rounds = 9;

int Run() {
  testsupport::TempFolder root;
  testsupport::VsftpdServer vsftpd{root.Path()};
  testsupport::ScriptedFtpServer scripted;
  scripted.ScriptUnixLogIn("/");
  scripted.On("QUIT", "221 Bye").ThenClose();
  const std::string engineRun = bench::BesideSelf("engine_run");

  bench::Rounds rounds;
  std::vector<std::function<void()>> contenders;
  for (const auto& [peer, port] : {std::pair<std::string, uint16_t>{"vsftpd", vsftpd.Port()},
                                   std::pair<std::string, uint16_t>{"scripted server", scripted.Port()}}) {
    const std::string engine = "engine_run log-in and QUIT, " + peer, curl = "curl -I log-in and QUIT, " + peer;
    rounds.Pair(engine, curl);
    const std::string portText = std::to_string(port);
    contenders.push_back([&rounds, engine, engineRun, portText] {
      rounds.Record(engine, bench::RunProcess({engineRun, portText, "", "login"}));
    });
    contenders.push_back([&rounds, curl, portText] {
      rounds.Record(curl, bench::RunCurl({"-I", "--ftp-method", "nocwd", "ftp://anonymous:x@127.0.0.1:" + portText + "/"}));
    });
  }
  std::printf("login_bench: log-in and QUIT on loopback, %d rounds\n", Rounds);
  bench::Interleave(Rounds, contenders);
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main() { return ferrowyn::Run(); }
