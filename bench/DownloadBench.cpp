// Download of a 1 GiB file from vsftpd on loopback, whole processes side by side: engine_run (log-in through
// TMFtp, RetrieveFile, QUIT) beside curl and lftp (start, log-in, RETR into a local file, QUIT). Both files
// are on tmpfs. The local target is removed before every run of any; every run's file is checked for its
// size, and each contender's first one for its content. Each runs once untimed first; then they take turns
// in each round, each round starting with the next one. The engine is compared round by round with the faster of the two.
// Once, outside the timed rounds, each contender's system calls are counted, in all and per MiB.
#include <string>

#include "bench/Bench.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

constexpr int Rounds = 9;  // the spread of a single run on a shared machine is wide
constexpr int64_t FileBytes = 1LL << 30;

int Run() {
  testsupport::TempFolder root{"/dev/shm"}, target{"/dev/shm"};
  testsupport::VsftpdServer server{root.Path()};
  const std::string remote = root.PathOf("big.bin");
  bench::WriteTestFile(remote, FileBytes, 5);
  const uint64_t remoteHash = bench::FileHash(remote);
  const std::string local = target.PathOf("big.bin");
  const std::string port = std::to_string(server.Port());

  bench::Rounds rounds;
  const std::string engine = "engine_run download 1 GiB", curl = "curl 1 GiB", lftp = "lftp get 1 GiB";
  const std::vector<bench::ProcessRun> runs = {
      {engine, {bench::BesideSelf("engine_run"), port, "/", "download", "big.bin", local}, true},
      {curl, bench::CurlArgv({"-o", local, "ftp://127.0.0.1:" + port + "/big.bin"})},
      // Anonymous and passive, as the others; no settings file of the user's is read.
      {lftp, {"/usr/bin/lftp", "--norc", "-c", "open -p " + port + " 127.0.0.1 && get big.bin -o " + local}},
  };
  for (const auto& run : runs) rounds.SetBytes(run.name, FileBytes);
  rounds.Pair(engine, curl);
  rounds.Pair(engine, lftp);
  rounds.PairWithBest(engine, {curl, lftp});
  bench::ArrivalCheck arrived(rounds, local, FileBytes, remoteHash);
  std::printf("download_bench: 1 GiB from vsftpd on loopback, %d rounds\n", Rounds);
  bench::RunTransferRounds(Rounds, rounds, runs, local, FileBytes, arrived);
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main() { return ferrowyn::Run(); }
