// The Send-To window beside curl on loopback: from process start to the first listing shown (pyftpdlib
// and vsftpd), the upload of 100 small files and of one 1 GiB file through the window's road (Start is
// clicked once the listing is shown; timed from the click to the end of the last upload), the same
// uploads by curl (one process, one connection, its log-in included), and the 1 GiB by the engine alone.
// Contenders run interleaved, round after round; every result is checked, and the median and the spread
// (least..most) of each are printed.
//
// The window runs in a child process of this program (--window), so that each start-up is a real one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QPushButton>

#include "app/Program.h"
#include "app/QtApplication.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "engine/Ftp.h"
#include "listing/Scrambler.h"
#include "platform/EventLoop.h"
#include "platform/ProgramFolder.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace ferrowyn {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::PeerAccess;
using testsupport::TempFolder;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

// Runs this program as a window child; the time until it printed "listed", and the upload time it printed.
struct WindowRun {
  bool ok = false;
  double listedMs = 0;
  double uploadedMs = 0;
};

WindowRun RunWindow(const std::string& self, const std::string& mode, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {self, "--window", mode};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  for (auto& argument : argv) raw.push_back(argument.data());
  raw.push_back(nullptr);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  WindowRun run;
  const auto start = Clock::now();
  pid_t pid;
  const bool spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (!spawned) {
    close(pipeEnds[0]);
    return {};
  }
  FILE* output = fdopen(pipeEnds[0], "r");
  char line[256];
  while (std::fgets(line, sizeof line, output)) {
    const std::string text = line;
    if (text.starts_with("listed")) run.listedMs = MsSince(start);
    if (text.starts_with("uploaded ")) run.uploadedMs = std::stod(text.substr(9));
  }
  std::fclose(output);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.listedMs > 0 && (mode != "upload" || run.uploadedMs > 0);
  return run;
}

// --- The yardsticks ---

bool RunCurl(const std::vector<std::string>& arguments, double& ms) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-S"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  for (auto& argument : argv) raw.push_back(argument.data());
  raw.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  ms = MsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- Fixtures and the report ---

void WriteFile(const std::string& path, int64_t size, unsigned seed) {
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  for (int64_t left = size; left > 0;) {
    const auto count = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    if (write(fd, block.data(), count) < 0) break;
    left -= static_cast<int64_t>(count);
  }
  close(fd);
}

bool SameFileContent(const std::string& a, const std::string& b) {
  return testsupport::ReadFileBytes(a) == testsupport::ReadFileBytes(b);
}

int64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

std::string Profile(const TempFolder& folder, const std::string& name, uint16_t port, const std::string& user,
                    const std::string& password, const std::string& directory) {
  const std::string path = folder.PathOf(name);
  testsupport::WriteFileBytes(path, "[HostInfo]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nUsername=" + user +
                                        "\nPassword=" + EncodeStoredString(password, StoredPasswordKey()) +
                                        "\nDefaultDirectory=" + directory + "\n");
  return path;
}

std::map<std::string, std::vector<double>> results;
std::vector<std::string> order;
int failures = 0;

void Record(const std::string& name, bool ok, double ms) {
  if (!results.contains(name)) order.push_back(name);
  if (ok)
    results[name].push_back(ms);
  else {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", name.c_str());
  }
}

void Report(const std::map<std::string, double>& bytes) {
  std::printf("\n%-46s %6s %10s %21s %12s\n", "contender", "runs", "median ms", "spread ms", "MB/s");
  for (const auto& name : order) {
    auto times = results[name];
    if (times.empty()) continue;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const auto size = bytes.find(name);
    const std::string rate = size == bytes.end() ? "" : std::to_string(static_cast<int>(size->second / median / 1000));
    std::printf("%-46s %6zu %10.1f %10.1f..%-10.1f %12s\n", name.c_str(), times.size(), median, times.front(),
                times.back(), rate.c_str());
  }
}

int Parent(const std::string& self) {
  constexpr int StartRounds = 5;
  constexpr int SmallRounds = 5;
  constexpr int BigRounds = 3;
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

  std::map<std::string, double> bytes;

  std::printf("start-up to the first listing shown, %d rounds\n", StartRounds);
  for (int round = 0; round < StartRounds; ++round) {
    const auto py = RunWindow(self, "startup", {pyProfile});
    Record("window start-up to listing, pyftpdlib", py.ok, py.listedMs);
    double ms = 0;
    const bool curlPy = RunCurl({"-o", "/dev/null", "ftp://bench:b%20p@127.0.0.1:" + std::to_string(pyftpdlib.Port()) + "/"}, ms);
    Record("curl log-in and listing, pyftpdlib", curlPy, ms);
    const auto vs = RunWindow(self, "startup", {vsProfile});
    Record("window start-up to listing, vsftpd", vs.ok, vs.listedMs);
    const bool curlVs = RunCurl({"-o", "/dev/null", vsUrl + upload + "/"}, ms);
    Record("curl log-in and listing, vsftpd", curlVs, ms);
  }

  std::printf("100 files of 10 KiB to vsftpd, %d rounds\n", SmallRounds);
  std::vector<std::string> small;
  std::string curlSet = "{";
  for (int i = 0; i < 100; ++i) {
    small.push_back(local.PathOf("small" + std::to_string(i) + ".bin"));
    WriteFile(small.back(), 10 * 1024, static_cast<unsigned>(i));
    curlSet += (i ? "," : "") + small.back();
  }
  curlSet += "}";
  const auto smallArrived = [&] {
    return std::all_of(small.begin(), small.end(), [&](const std::string& file) {
      return SameFileContent(file, vsUpload + "/" + file.substr(file.rfind('/') + 1));
    });
  };
  const auto removeSmall = [&] {
    for (const auto& file : small) unlink((vsUpload + "/" + file.substr(file.rfind('/') + 1)).c_str());
  };
  std::vector<std::string> windowSmall = {vsProfile};
  windowSmall.insert(windowSmall.end(), small.begin(), small.end());
  for (int round = 0; round < SmallRounds; ++round) {
    removeSmall();
    const auto run = RunWindow(self, "upload", windowSmall);
    Record("window: 100 small files", run.ok && smallArrived(), run.uploadedMs);
    removeSmall();
    double ms = 0;
    const bool curlOk = RunCurl({"-T", curlSet, vsUrl + upload + "/"}, ms);
    Record("curl -T: 100 small files (log-in included)", curlOk && smallArrived(), ms);
  }
  removeSmall();

  std::printf("one file of 1 GiB to vsftpd, %d rounds\n", BigRounds);
  const std::string big = local.PathOf("big.bin");
  WriteFile(big, BigBytes, 11);
  const std::string bigRemote = vsUpload + "/big.bin";
  const auto bigArrived = [&] { return FileSize(bigRemote) == BigBytes; };
  TMFtp engine;
  engine.SetServer("127.0.0.1");
  engine.Port = vsftpd.Port();
  engine.Passive = true;
  engine.InitialDirectory = upload;
  engine.Login();
  if (!testsupport::PumpUntil([&] { return engine.LoggedIn; }, 30'000)) Record("engine log-in", false, 0);
  engine.SetAsynchronous(false);
  for (const char* name : {"window: 1 GiB", "engine alone: 1 GiB", "curl -T: 1 GiB (log-in included)"})
    bytes[name] = static_cast<double>(BigBytes);
  for (int round = 0; round < BigRounds; ++round) {
    unlink(bigRemote.c_str());
    const auto run = RunWindow(self, "upload", {vsProfile, big});
    Record("window: 1 GiB", run.ok && bigArrived(), run.uploadedMs);
    unlink(bigRemote.c_str());
    const auto start = Clock::now();
    engine.StoreFile(big, "big.bin");
    const double engineMs = MsSince(start);
    Record("engine alone: 1 GiB", engine.OperationOk && bigArrived(), engineMs);
    unlink(bigRemote.c_str());
    double ms = 0;
    const bool curlOk = RunCurl({"-T", big, vsUrl + upload + "/big.bin"}, ms);
    Record("curl -T: 1 GiB (log-in included)", curlOk && bigArrived(), ms);
  }
  // Content check once (the size check runs every round): the window's copy, byte for byte.
  unlink(bigRemote.c_str());
  const auto checked = RunWindow(self, "upload", {vsProfile, big});
  Record("window: 1 GiB, content compared", checked.ok && SameFileContent(big, bigRemote), checked.uploadedMs);
  unlink(bigRemote.c_str());

  Report(bytes);
  return failures == 0 ? 0 : 1;
}

} // namespace
} // namespace ferrowyn

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--window") return ferrowyn::WindowChild(argc, argv);
  return ferrowyn::Parent(ferrowyn::ProgramFilePath());
}
