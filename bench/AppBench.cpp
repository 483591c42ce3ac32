// The Send-To window beside curl on loopback: from process start to the first listing shown (pyftpdlib
// and vsftpd); a folder of 1,000 and one of 100,000 files from start to the listing shown, beside the
// engine's own LIST of the same folder (engine_run), and the re-sorting of the 100,000 rows by Size and by
// Modified; the upload of 100 small files and of one 1 GiB file through the window's road (Start is
// clicked once the listing is shown; timed from the click to the end of the last upload), the same
// uploads by curl (one process, one connection, its log-in included), and the 1 GiB by the engine alone.
// Contenders run interleaved, round after round; every result is checked, and each one's least, median
// and most wall and CPU time per run are printed, with the ratio to curl in each round.
//
// The window runs in a child process of this program (--window), so that each start-up is a real one.
// Arguments name the parts to run (startup, folders, small, big); none runs them all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>

#include "app/FtpListModel.h"
#include "app/FtpListView.h"
#include "app/Program.h"
#include "app/QtApplication.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "bench/Bench.h"
#include "engine/Ftp.h"
#include "listing/ListingDates.h"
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

// Lets the window finish what the last step queued (layout, painting) until nothing is left to do.
void Settle() {
  for (int pass = 0; pass < 100; ++pass) {
    QCoreApplication::sendPostedEvents();
    if (!QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents)) break;
  }
}

// Whether the view's rows after ".." are in ascending order of Column, read back from the texts shown.
bool SortedBy(const TMFtpListView& view, int column) {
  const QAbstractItemModel& rows = *view.model();
  const auto key = [&](int row) {
    const QString text = rows.index(row, column).data().toString();
    if (column == TFtpRowModel::colSize) return static_cast<double>(QLocale().toLongLong(text));
    return StrToDateTimeWindowed(text.toLocal8Bit().toStdString());
  };
  if (rows.rowCount() < 2 || rows.index(0, TFtpRowModel::colName).data().toString() != "..") return false;
  for (int row = 2; row < rows.rowCount(); ++row)
    if (key(row) < key(row - 1)) return false;
  return true;
}

// argv: --window startup|folder|upload PROFILE FILE... ; writes "listed" when the listing is shown and, for an
// upload, "uploaded MS" once the last upload has ended. For a folder, once the program is idle after the
// listing: "usage CPU_MS PEAK_MIB ROWS" (its own peak), then "sorted COLUMN WALL_MS CPU_MS OK" for a click on
// Size and one on Modified.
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
  if (mode == "folder") {
    Settle();
    TMFtpListView& view = *window->FTPListView;
    std::printf("usage %.3f %.3f %d\n", bench::ProcessCpuMs(), bench::PeakResidentMiB(), view.RowCount());
    for (const int column : {int(TFtpRowModel::colSize), int(TFtpRowModel::colModified)}) {
      const auto start = Clock::now();
      const double cpuBefore = bench::ProcessCpuMs();
      view.header()->setSortIndicator(column, Qt::AscendingOrder);  // as a click on the header
      Settle();
      const double cpuMs = bench::ProcessCpuMs() - cpuBefore;
      const double wallMs = MsSince(start);
      std::printf("sorted %d %.3f %.3f %d\n", column, wallMs, cpuMs, SortedBy(view, column) ? 1 : 0);
    }
    std::fflush(stdout);
  }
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

// A window run on a big folder: start to listing shown (CPU and peak memory as the program stood idle with
// the listing shown), and the two re-sorts.
struct TFolderRun {
  bench::Sample listed;
  int rows = -1;
  bench::Sample bySize, byModified;
};

TFolderRun RunWindowOnFolder(const std::string& self, const std::string& profile) {
  TFolderRun run;
  double listedMs = 0;
  const auto start = Clock::now();
  const auto sorted = [](const std::string& line, bench::Sample& sample) {
    int column = 0, ok = 0;
    std::sscanf(line.c_str(), "sorted %d %lf %lf %d", &column, &sample.wallMs, &sample.cpuMs, &ok);
    sample.ok = ok == 1;
  };
  const bench::Sample process = bench::RunProcess({self, "--window", "folder", profile}, [&](const std::string& line) {
    if (line.starts_with("listed")) listedMs = MsSince(start);
    if (line.starts_with("usage "))
      std::sscanf(line.c_str(), "usage %lf %lf %d", &run.listed.cpuMs, &run.listed.peakMiB, &run.rows);
    if (line.starts_with("sorted " + std::to_string(TFtpRowModel::colSize) + " ")) sorted(line, run.bySize);
    if (line.starts_with("sorted " + std::to_string(TFtpRowModel::colModified) + " ")) sorted(line, run.byModified);
  });
  run.listed.wallMs = listedMs;
  run.listed.ok = process.ok && listedMs > 0 && run.rows >= 0;
  run.bySize.ok = run.bySize.ok && process.ok;
  run.byModified.ok = run.byModified.ok && process.ok;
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

// A folder of Count files as a user's big folder holds them: a few kinds of name (".tar.gz" and no
// extension among them), sizes and dates spread over three years (sparse files: nothing is written).
void MakeFolder(const std::string& path, int count) {
  mkdir(path.c_str(), 0755);
  constexpr const char* Extensions[] = {".txt", ".jpg", ".pdf", ".tar.gz", ".c", ".dat", ".html", ""};
  const time_t now = time(nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string file = path + "/file number " + std::to_string(i) + Extensions[i % std::size(Extensions)];
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) continue;
    if (ftruncate(fd, (static_cast<off_t>(i) * 7919) % 50'000'000) != 0) std::perror("ftruncate");
    const time_t modified = now - (static_cast<time_t>(i) * 3571) % (3 * 365 * 86400);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    futimens(fd, times);
    close(fd);
  }
}

// Parts of the benchmark to run: those named on the command line, or all.
struct TParts {
  std::set<std::string> named;
  bool operator()(const std::string& part) const { return named.empty() || named.contains(part); }
};

// Start to listing shown of a folder of 1,000 and of 100,000 files, beside the engine's own LIST of the same
// folder, and the re-sorting of the 100,000 rows. The window's own cost per row beyond the first 1,000 comes
// from each round's four runs: (window 100,000 - window 1,000) - (engine 100,000 - engine 1,000), over 99,000.
void BigFolderRounds(bench::Rounds& rounds, const std::string& self, const TempFolder& local, uint16_t port,
                     const std::string& vsRoot) {
  constexpr int FolderRounds = 9;
  constexpr int Small = 1'000, Big = 100'000;
  std::printf("folders of %d and %d files from vsftpd, %d rounds\n", Small, Big, FolderRounds);
  struct TFolder {
    int files;
    std::string path, profile, window, engine;
    std::vector<bench::Sample> windowRuns, engineRuns;
  };
  std::vector<TFolder> folders;
  for (const int files : {Small, Big}) {
    const std::string path = "/folder" + std::to_string(files);
    MakeFolder(vsRoot + path, files);
    const std::string count = files == Small ? "1,000" : "100,000";
    folders.push_back({files, path, Profile(local, "folder" + std::to_string(files) + ".ftp", port, "anonymous",
                                            "bench@example.com", path),
                       "window start-up to listing, " + count + " files", "engine_run LIST " + count + " files",
                       {}, {}});
  }
  const std::string bySize = "window re-sort 100,000 rows by Size";
  const std::string byModified = "window re-sort 100,000 rows by Modified";
  for (const TFolder& folder : folders) {
    rounds.Pair(folder.window, folder.engine);
    rounds.SetItems(folder.window, folder.files, "rows/s");
    rounds.SetItems(folder.engine, folder.files, "rows/s");
  }
  rounds.SetItems(bySize, Big, "rows/s");
  rounds.SetItems(byModified, Big, "rows/s");
  std::vector<bench::Sample> sizeSorts, dateSorts;
  const std::string engineRun = bench::BesideSelf("engine_run");
  std::vector<std::function<void()>> contenders;
  for (TFolder& folder : folders) {
    contenders.push_back([&] {
      TFolderRun run = RunWindowOnFolder(self, folder.profile);
      run.listed.ok = run.listed.ok && run.rows == folder.files + 1;  // and ".."
      rounds.Record(folder.window, run.listed);
      folder.windowRuns.push_back(run.listed);
      if (folder.files != Big) return;
      rounds.Record(bySize, run.bySize);
      rounds.Record(byModified, run.byModified);
      sizeSorts.push_back(run.bySize);
      dateSorts.push_back(run.byModified);
    });
    contenders.push_back([&] {
      int rows = -1;
      double peak = 0;
      bench::Sample sample = bench::RunProcess({engineRun, std::to_string(port), folder.path, "list"},
                                               [&](const std::string& line) {
                                                 if (line.starts_with("rows ")) rows = std::stoi(line.substr(5));
                                                 if (line.starts_with("peak_mib ")) peak = std::stod(line.substr(9));
                                               });
      sample.ok = sample.ok && rows == folder.files && peak > 0;
      sample.peakMiB = peak;  // its own: the one RunProcess sees starts from this program's
      rounds.Record(folder.engine, sample);
      folder.engineRuns.push_back(sample);
    });
  }
  bench::Interleave(FolderRounds, contenders);

  std::vector<double> cpuPerRow, bytesPerRow;
  for (int round = 0; round < FolderRounds; ++round) {
    const auto good = [&](const std::vector<bench::Sample>& runs) {
      return round < static_cast<int>(runs.size()) && runs[static_cast<size_t>(round)].ok;
    };
    if (!good(folders[0].windowRuns) || !good(folders[1].windowRuns) || !good(folders[0].engineRuns) ||
        !good(folders[1].engineRuns))
      continue;
    const auto growth = [&](auto field) {
      return (field(folders[1].windowRuns[round]) - field(folders[0].windowRuns[round])) -
             (field(folders[1].engineRuns[round]) - field(folders[0].engineRuns[round]));
    };
    cpuPerRow.push_back(growth([](const bench::Sample& s) { return s.cpuMs; }) * 1000 / (Big - Small));
    bytesPerRow.push_back(growth([](const bench::Sample& s) { return s.peakMiB; }) * 1024 * 1024 / (Big - Small));
  }
  const auto spread = [](std::vector<double> values, const char* format) {
    if (values.empty()) return std::string("no complete round");
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, format, values.front(), values[values.size() / 2], values.back());
    return std::string(text);
  };
  rounds.Note("window's own CPU per row beyond the first 1,000, least/median/most: " +
              spread(cpuPerRow, "%.2f / %.2f / %.2f us"));
  rounds.Note("window's own peak memory per row beyond the first 1,000, least/median/most: " +
              spread(bytesPerRow, "%.0f / %.0f / %.0f bytes"));
  for (const auto& [name, samples] : {std::pair{&bySize, &sizeSorts}, std::pair{&byModified, &dateSorts}}) {
    std::vector<double> us;
    for (const bench::Sample& sample : *samples)
      if (sample.ok) us.push_back(sample.cpuMs * 1000 / Big);
    rounds.Note(*name + ", CPU per row least/median/most: " + spread(us, "%.2f / %.2f / %.2f us"));
  }
}

int Parent(const std::string& self, const TParts& parts) {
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
  // The engine's program folder (listing log, cache) for engine_run.
  mkdir((home.Path() + "/Temp").c_str(), 0700);

  const auto checked = [](bench::Sample sample, bool arrived) {
    sample.ok = sample.ok && arrived;
    return sample;
  };

  if (parts("startup")) {
    std::printf("start-up to the first listing shown, %d rounds\n", StartRounds);
    const std::string pyUrl = "ftp://bench:b%20p@127.0.0.1:" + std::to_string(pyftpdlib.Port()) + "/";
    rounds.Pair("window start-up to listing, pyftpdlib", "curl log-in and listing, pyftpdlib");
    rounds.Pair("window start-up to listing, vsftpd", "curl log-in and listing, vsftpd");
    bench::Interleave(StartRounds, {
        [&] { rounds.Record("window start-up to listing, pyftpdlib", RunWindow(self, "startup", {pyProfile})); },
        [&] { rounds.Record("curl log-in and listing, pyftpdlib", bench::RunCurl({"-o", "/dev/null", pyUrl})); },
        [&] { rounds.Record("window start-up to listing, vsftpd", RunWindow(self, "startup", {vsProfile})); },
        [&] {
          rounds.Record("curl log-in and listing, vsftpd", bench::RunCurl({"-o", "/dev/null", vsUrl + upload + "/"}));
        },
    });
  }

  if (parts("folders")) BigFolderRounds(rounds, self, local, vsftpd.Port(), vsRoot.Path());

  if (parts("small")) {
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
  }

  if (parts("big")) {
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
  }

  if (parts("small") || parts("big"))
    rounds.Note("A window's upload time runs from the click on Start to the end of the last upload, its CPU time is\n"
                "the whole process's; \"engine alone\" is logged in before the timing; curl's runs include its start,\n"
                "log-in and QUIT. The like-for-like engine beside curl is upload_bench.");
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--window") return ferrowyn::WindowChild(argc, argv);
  ferrowyn::TParts parts;
  for (int i = 1; i < argc; ++i) parts.named.insert(argv[i]);
  return ferrowyn::Parent(ferrowyn::ProgramFilePath(), parts);
}
