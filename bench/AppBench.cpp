// The Send-To window beside curl on loopback: from process start to the first listing shown (pyftpdlib
// and vsftpd), the upload of 100 small files and of one 1 GiB file through the window's road (Start is
// clicked once the listing is shown; timed from the click to the end of the last upload), the same
// uploads by curl (one process, one connection, its log-in included), and the 1 GiB by the engine alone.
// Contenders run interleaved, round after round; every result is checked, and each one's least, median
// and most wall and CPU time per run are printed, with the ratio to curl in each round.
//
// The window runs in a child process of this program (--window), so that each start-up is a real one.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QPushButton>

#include "app/Program.h"
#include "app/QtApplication.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "bench/Bench.h"
#include "engine/Ftp.h"
#include "listing/Scrambler.h"
#include "platform/EventLoop.h"
#include "platform/ProgramFolder.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using bench::Clock;
using bench::MsSince;
using testsupport::PeerAccess;
using testsupport::TempFolder;

// --- The window, in the child process ---

// argv: --window startup|upload PROFILE FILE... ; writes "listed" when the listing is shown and, for an
// upload, "uploaded MS" once the last upload has ended.
int WindowChild(int argc, char** argv) {
  const std::string mode = argv[2];
  std::vector<std::string> arguments = {"ferrowyn-sendto"};
  for (int i = 3; i < argc; ++i) arguments.emplace_back(argv[i]);
  SetCommandLine(arguments);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  TQtApplication application(qtArgc, argv);
  TfrmSentToMain* window = StartProgram();
  if (!testsupport::RunLoopUntil([&] { return !SplashShowing && window->btnStart->isEnabled(); }, 60'000)) return 1;
  std::printf("listed\n");
  std::fflush(stdout);
  if (mode == "upload") {
    const auto start = Clock::now();
    window->btnStart->click();  // returns once the uploads have ended
    std::printf("uploaded %.3f\n", MsSince(start));
    std::fflush(stdout);
    testsupport::RunLoopUntil([&] { return frmSentToMain == nullptr; }, 10'000);
  }
  EndProgram();
  return 0;
}

// Runs this program as a window child. Its wall and CPU time (for "startup" until it printed "listed",
// for "upload" the upload time it printed).
bench::Sample RunWindow(const std::string& self, const std::string& mode, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {self, "--window", mode};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  double listedMs = 0, uploadedMs = 0;
  const auto start = Clock::now();
  bench::Sample run = bench::RunProcess(argv, [&](const std::string& line) {
    if (line.starts_with("listed")) listedMs = MsSince(start);
    if (line.starts_with("uploaded ")) uploadedMs = std::stod(line.substr(9));
  });
  run.ok = run.ok && listedMs > 0 && (mode != "upload" || uploadedMs > 0);
  run.wallMs = mode == "upload" ? uploadedMs : listedMs;
  return run;
}

// --- Fixtures and the report ---

std::string Profile(const TempFolder& folder, const std::string& name, uint16_t port, const std::string& user,
                    const std::string& password, const std::string& directory) {
  const std::string path = folder.PathOf(name);
  testsupport::WriteFileBytes(path, "[HostInfo]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nUsername=" + user +
                                        "\nPassword=" + EncodeStoredString(password, StoredPasswordKey()) +
                                        "\nDefaultDirectory=" + directory + "\n");
  return path;
}

int Parent(const std::string& self) {
  constexpr int StartRounds = 5;
  constexpr int SmallRounds = 5;
  constexpr int BigRounds = 5;
  constexpr int64_t BigBytes = 1LL << 30;
  TempFolder home, settings, local, pyRoot, vsRoot;
  setenv("FERROWYN_HOME", home.Path().c_str(), 1);
  setenv("FERROWYN_REGISTRY_MACHINE", settings.PathOf("machine.reg").c_str(), 1);
  setenv("FERROWYN_REGISTRY_USER", settings.PathOf("user.reg").c_str(), 1);
  for (int i = 0; i < 20; ++i) testsupport::WriteFileBytes(pyRoot.PathOf("entry" + std::to_string(i)), "x");
  testsupport::PyftpdlibServer pyftpdlib(pyRoot.Path(), PeerAccess::Writable,
                                         {.users = {{"bench", "b p"}}, .anonymous = false});
  testsupport::VsftpdServer vsftpd(vsRoot.Path(), PeerAccess::Writable);
  const std::string upload = std::string(testsupport::FtpPeer::WritableFolder);
  const std::string vsUpload = vsRoot.Path() + upload;
  const std::string pyProfile = Profile(local, "py.ftp", pyftpdlib.Port(), "bench", "b p", "/");
  const std::string vsProfile = Profile(local, "vs.ftp", vsftpd.Port(), "anonymous", "bench@example.com", upload);
  const std::string vsUrl = "ftp://127.0.0.1:" + std::to_string(vsftpd.Port());

  bench::Rounds rounds;

  std::printf("start-up to the first listing shown, %d rounds\n", StartRounds);
  const std::string pyUrl = "ftp://bench:b%20p@127.0.0.1:" + std::to_string(pyftpdlib.Port()) + "/";
  rounds.Pair("window start-up to listing, pyftpdlib", "curl log-in and listing, pyftpdlib");
  rounds.Pair("window start-up to listing, vsftpd", "curl log-in and listing, vsftpd");
  bench::Interleave(StartRounds, {
      [&] { rounds.Record("window start-up to listing, pyftpdlib", RunWindow(self, "startup", {pyProfile})); },
      [&] { rounds.Record("curl log-in and listing, pyftpdlib", bench::RunCurl({"-o", "/dev/null", pyUrl})); },
      [&] { rounds.Record("window start-up to listing, vsftpd", RunWindow(self, "startup", {vsProfile})); },
      [&] { rounds.Record("curl log-in and listing, vsftpd", bench::RunCurl({"-o", "/dev/null", vsUrl + upload + "/"})); },
  });

  std::printf("100 files of 10 KiB to vsftpd, %d rounds\n", SmallRounds);
  std::vector<std::string> small;
  std::string curlSet = "{";
  for (int i = 0; i < 100; ++i) {
    small.push_back(local.PathOf("small" + std::to_string(i) + ".bin"));
    bench::WriteTestFile(small.back(), 10 * 1024, static_cast<unsigned>(i));
    curlSet += (i ? "," : "") + small.back();
  }
  curlSet += "}";
  const auto remoteOf = [&](const std::string& file) { return vsUpload + "/" + file.substr(file.rfind('/') + 1); };
  const auto smallArrived = [&] {
    return std::all_of(small.begin(), small.end(),
                       [&](const std::string& file) { return bench::SameContent(file, remoteOf(file)); });
  };
  const auto removeSmall = [&] {
    for (const auto& file : small) unlink(remoteOf(file).c_str());
  };
  const auto checked = [](bench::Sample sample, bool arrived) {
    sample.ok = sample.ok && arrived;
    return sample;
  };
  std::vector<std::string> windowSmall = {vsProfile};
  windowSmall.insert(windowSmall.end(), small.begin(), small.end());
  bench::Interleave(SmallRounds, {
      [&] {
        removeSmall();
        const auto run = RunWindow(self, "upload", windowSmall);
        rounds.Record("window: 100 small files", checked(run, smallArrived()));
      },
      [&] {
        removeSmall();
        const auto run = bench::RunCurl({"-T", curlSet, vsUrl + upload + "/"});
        rounds.Record("curl -T: 100 small files (log-in included)", checked(run, smallArrived()));
      },
  });
  removeSmall();

  std::printf("one file of 1 GiB to vsftpd, %d rounds\n", BigRounds);
  const std::string big = local.PathOf("big.bin");
  bench::WriteTestFile(big, BigBytes, 11);
  const std::string bigRemote = vsUpload + "/big.bin";
  const auto bigArrived = [&] { return bench::FileSize(bigRemote) == BigBytes; };
  TMFtp engine;
  engine.SetServer("127.0.0.1");
  engine.Port = vsftpd.Port();
  engine.Passive = true;
  engine.InitialDirectory = upload;
  engine.Login();
  if (!testsupport::PumpUntil([&] { return engine.LoggedIn; }, 30'000)) rounds.Fail("engine log-in");
  engine.SetAsynchronous(false);
  for (const char* name : {"window: 1 GiB", "engine alone: 1 GiB", "curl -T: 1 GiB (log-in included)"})
    rounds.SetBytes(name, static_cast<double>(BigBytes));
  bench::Interleave(BigRounds, {
      [&] {
        unlink(bigRemote.c_str());
        const auto run = RunWindow(self, "upload", {vsProfile, big});
        rounds.Record("window: 1 GiB", checked(run, bigArrived()));
      },
      [&] {
        unlink(bigRemote.c_str());
        const auto run = bench::TimeInProcess([&] {
          engine.StoreFile(big, "big.bin");
          return engine.OperationOk;
        });
        rounds.Record("engine alone: 1 GiB", checked(run, bigArrived()));
      },
      [&] {
        unlink(bigRemote.c_str());
        const auto run = bench::RunCurl({"-T", big, vsUrl + upload + "/big.bin"});
        rounds.Record("curl -T: 1 GiB (log-in included)", checked(run, bigArrived()));
      },
  });
  // Content check once (the size check runs every round): the window's copy.
  unlink(bigRemote.c_str());
  const auto run = RunWindow(self, "upload", {vsProfile, big});
  rounds.Record("window: 1 GiB, content compared", checked(run, bench::SameContent(big, bigRemote)));
  unlink(bigRemote.c_str());

  rounds.Note("A window's upload time runs from the click on Start to the end of the last upload, its CPU time is\n"
              "the whole process's; \"engine alone\" is logged in before the timing; curl's runs include its start,\n"
              "log-in and QUIT. The like-for-like engine beside curl is upload_bench.");
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--window") return ferrowyn::WindowChild(argc, argv);
  return ferrowyn::Parent(ferrowyn::ProgramFilePath());
}
