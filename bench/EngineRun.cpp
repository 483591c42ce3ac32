// The engine as a new user meets it, for side-by-side runs with curl: a lean process that logs in through
// TMFtp, does one thing and quits.
//
//   engine_run PORT FOLDER login
//   engine_run PORT FOLDER list                 prints "rows N", "table_bytes N" and "peak_mib N" (its own)
//   engine_run PORT FOLDER upload LOCAL REMOTE  prints "bytes N"
//   engine_run PORT FOLDER upload-text LOCAL REMOTE  the same in ASCII type
//   engine_run PORT FOLDER download REMOTE LOCAL prints "bytes N"
//
// Anonymous, passive, on 127.0.0.1, FOLDER the initial folder; exits 0 only when every step succeeded.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "bench/Bench.h"
#include "engine/Ftp.h"
#include "tests/support/Pump.h"

namespace ferrowyn {
namespace {

// How long the log-in and the quit may take before the run fails.
constexpr unsigned StepLimitMs = 30'000;

double HeapBytes() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

int Run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: engine_run PORT FOLDER login|list|upload LOCAL REMOTE|upload-text LOCAL REMOTE|download REMOTE LOCAL\n");
    return 2;
  }
  const std::string work = argv[3];
  if ((work == "upload" || work == "upload-text" || work == "download") && argc < 6) return 2;
  TMFtp ftp;
  bool quit = false, failed = false;
  ftp.OnFtpError = [&](TComponent*, FtpError, const std::string& text) {
    failed = true;
    std::fprintf(stderr, "engine_run: %s\n", text.c_str());
  };
  ftp.OnFtpQuit = [&](TComponent*) { quit = true; };
  ftp.SetServer("127.0.0.1");
  ftp.Port = static_cast<uint16_t>(std::stoi(argv[1]));
  ftp.Passive = true;
  ftp.InitialDirectory = argv[2];
  ftp.Login();
  if (!testsupport::PumpUntil([&] { return ftp.LoggedIn || failed; }, StepLimitMs) || !ftp.LoggedIn) return 1;
  ftp.SetAsynchronous(false);
  const double heapBefore = HeapBytes();
  if (work == "list") {
    ftp.List();
    std::printf("rows %d\ntable_bytes %.0f\npeak_mib %.3f\n", ftp.Files.Count(), HeapBytes() - heapBefore,
                bench::PeakResidentMiB());
  } else if (work == "upload" || work == "upload-text") {
    ftp.TransferMode = work == "upload" ? BinaryTransfer : AsciiTransfer;
    ftp.StoreFile(argv[4], argv[5]);
    std::printf("bytes %lld\n", static_cast<long long>(ftp.BytesTransferred));
  } else if (work == "download") {
    ftp.RetrieveFile(argv[4], argv[5]);
    std::printf("bytes %lld\n", static_cast<long long>(ftp.BytesTransferred));
  } else if (work != "login") {
    return 2;
  }
  const bool done = ftp.OperationOk || work == "login";
  ftp.SetAsynchronous(true);
  ftp.Quit();
  if (!testsupport::PumpUntil([&] { return quit; }, StepLimitMs)) return 1;
  return done && !failed ? 0 : 1;
}

} // namespace
} // namespace ferrowyn

int main(int argc, char** argv) { return ferrowyn::Run(argc, argv); }
