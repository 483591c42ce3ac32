// Upload of a 1 GiB file to vsftpd on loopback, whole processes side by side: engine_run (log-in through
// TMFtp, StoreFile, QUIT) beside `curl -T` (start, log-in, STOR, QUIT); then a 256 MiB text file with LF line
// ends in ASCII type, engine_run upload-text beside `curl -B -T` (both send each LF as CR LF, vsftpd stores
// LF again). Both files are on tmpfs. The target is removed before every run of either; every run's file is
// checked for its size, and each contender's first one for its content. Each runs once untimed first; then
// they take turns in each round, which one goes first alternating. Once, outside the timed rounds, each
// contender's system calls are counted.
#include <string>

#include "bench/Bench.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

constexpr int Rounds = 9;  // the spread of a single run on a shared machine is wide
constexpr int64_t FileBytes = 1LL << 30;
constexpr int64_t TextBytes = 256LL << 20;

int Run() {
  // On tmpfs: the figures are the transfer's, not the disk's.
  testsupport::TempFolder root{"/dev/shm"}, source{"/dev/shm"};
  testsupport::VsftpdServer server{root.Path(), testsupport::PeerAccess::Writable};
  const std::string folder(testsupport::FtpPeer::WritableFolder);
  const std::string local = source.PathOf("big.bin");
  bench::WriteTestFile(local, FileBytes, 3);
  const uint64_t localHash = bench::FileHash(local);
  const std::string remote = root.Path() + folder + "/big.bin";
  const std::string port = std::to_string(server.Port());
  const std::string engineRun = bench::BesideSelf("engine_run");
  const std::string folderUrl = "ftp://127.0.0.1:" + port + folder;

  bench::Rounds rounds;
  const std::string engine = "engine_run upload 1 GiB", curl = "curl -T 1 GiB";
  rounds.SetBytes(engine, FileBytes);
  rounds.SetBytes(curl, FileBytes);
  rounds.Pair(engine, curl);
  bench::ArrivalCheck arrived(rounds, remote, FileBytes, localHash);
  const std::vector<bench::ProcessRun> runs = {
      {engine, {engineRun, port, folder, "upload", local, "big.bin"}, true},
      {curl, bench::CurlArgv({"-T", local, folderUrl + "/big.bin"})},
  };
  std::printf("upload_bench: 1 GiB to vsftpd on loopback, %d rounds\n", Rounds);
  bench::RunTransferRounds(Rounds, rounds, runs, remote, FileBytes, arrived);

  const std::string localText = source.PathOf("text.txt"), remoteText = root.Path() + folder + "/text.txt";
  bench::WriteTextFile(localText, TextBytes, 5);
  const std::string engineText = "engine_run upload-text 256 MiB", curlText = "curl -B -T 256 MiB";
  rounds.SetBytes(engineText, TextBytes);
  rounds.SetBytes(curlText, TextBytes);
  rounds.Pair(engineText, curlText);
  bench::ArrivalCheck textArrived(rounds, remoteText, TextBytes, bench::FileHash(localText));
  const std::vector<bench::ProcessRun> textRuns = {
      {engineText, {engineRun, port, folder, "upload-text", localText, "text.txt"}, true},
      {curlText, bench::CurlArgv({"-B", "-T", localText, folderUrl + "/text.txt"})},
  };
  std::printf("upload_bench: a 256 MiB text file in ASCII type to vsftpd on loopback, %d rounds\n", Rounds);
  bench::RunTransferRounds(Rounds, rounds, textRuns, remoteText, TextBytes, textArrived);
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main() { return ferrowyn::Run(); }
