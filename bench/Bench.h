#pragma once
// What every benchmark shares: timing a run (wall and CPU), running a program such as curl to its end,
// test files and their checks, and the report of interleaved rounds (least / median / most of each
// contender, and the ratio of each pair taken round by round).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ferrowyn::bench {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start);
// CPU time (user and system) this process has used so far, threads included.
double ProcessCpuMs();

// This process's own peak resident memory (VmHWM). Not getrusage's ru_maxrss: a spawned child's starts
// from its parent's resident memory at the spawn, which hides a small program's own peak.
double PeakResidentMiB();

// One timed run of a contender.
struct Sample {
  bool ok = false;
  double wallMs = 0;
  double cpuMs = 0;
  double peakMiB = 0;  // peak resident memory, for a run in a process of its own
};

// Runs Work in this process; its wall time and the CPU the process used meanwhile. Work says whether
// the result was right.
Sample TimeInProcess(const std::function<bool()>& work);

// Runs Argv (argv[0] an absolute path) to its end: whether it exited with 0, its wall time from the start
// of the process, its CPU time (user and system) and its peak resident memory. With OnLine, each line the
// program writes to stdout is handed over as it comes (without its line end); otherwise stdout goes where
// this program's goes.
Sample RunProcess(const std::vector<std::string>& argv,
                  const std::function<void(const std::string& line)>& onLine = {});
// The command line that runs curl quietly but for errors: /usr/bin/curl -s -S, then Arguments.
std::vector<std::string> CurlArgv(const std::vector<std::string>& arguments);
// Runs CurlArgv(Arguments) as RunProcess does.
Sample RunCurl(const std::vector<std::string>& arguments,
               const std::function<void(const std::string& line)>& onLine = {});
// This program's own path (for a child run of itself) and the path of a benchmark program built beside it.
std::string SelfPath();
std::string BesideSelf(const std::string& program);

// A file of Size bytes in a pattern that Seed varies.
void WriteTestFile(const std::string& path, int64_t size, unsigned seed);
// The same as a text file: printable lines of 20 to 119 characters, each ending in LF.
void WriteTextFile(const std::string& path, int64_t size, unsigned seed);
// Size of a file, -1 when there is none.
int64_t FileSize(const std::string& path);
// 64-bit FNV-1a of a file's bytes (0 when it cannot be read): a content check of a big transfer.
uint64_t FileHash(const std::string& path);
// Whether two files hold the same bytes (by size and hash).
bool SameContent(const std::string& a, const std::string& b);

// Runs Rounds rounds of every contender one after the other; each round starts one contender further on,
// so that none always runs first (on a cold cache) or last.
void Interleave(int rounds, const std::vector<std::function<void()>>& contenders);

// The samples of interleaved rounds and their report. A contender is named on its first Record; a
// pair compares a contender with its yardstick round by round (contender / yardstick).
class Rounds {
public:
  void Record(const std::string& contender, const Sample& sample);
  // Counts a failed check that belongs to no single run.
  void Fail(const std::string& what);
  // Bytes one run moves, for a throughput column; items one run handles, for a rate column.
  void SetBytes(const std::string& contender, double bytes);
  void SetItems(const std::string& contender, double items, const std::string& unit);
  // A fact shown under the table (a memory figure, the anchor of a goal).
  void Note(const std::string& text);
  void Pair(const std::string& contender, const std::string& yardstick);
  // Compares a contender round by round with the best of several yardsticks: the least wall time and,
  // apart, the least CPU time any of them took in that round.
  void PairWithBest(const std::string& contender, const std::vector<std::string>& yardsticks);
  // Prints the table; the process's exit code (1 when any run or check failed).
  int Report() const;

private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<Sample>> samples_;
  std::map<std::string, double> bytes_;
  std::map<std::string, std::pair<double, std::string>> items_;
  std::vector<std::pair<std::string, std::vector<std::string>>> pairs_;
  std::vector<std::string> notes_;
  int failures_ = 0;
};

// The check of a transferred file after each run: its size every time and, on each contender's first
// run, its content by hash. A wrong content is counted as a failure of Rounds.
class ArrivalCheck {
public:
  ArrivalCheck(Rounds& rounds, std::string path, int64_t size, uint64_t hash)
      : rounds_(rounds), path_(std::move(path)), size_(size), hash_(hash) {}
  bool operator()(const std::string& contender);

private:
  Rounds& rounds_;
  std::string path_;
  int64_t size_;
  uint64_t hash_;
  std::vector<std::string> hashed_;
};

// A contender run as a process: its name in the report and its command line; ReportsBytes: it prints
// "bytes N", the bytes it moved.
struct ProcessRun {
  std::string name;
  std::vector<std::string> argv;
  bool reportsBytes = false;
};

// The rounds of a whole-file transfer. Before every run of any contender the target is removed (a file that
// is there would be resumed, refused or skipped). First each runs once untimed: on a virtual machine the
// first gigabyte written into memory nobody has touched yet costs several times a later one, and it would
// fall on whichever contender happened to run first. Then Count interleaved rounds, where a run counts only
// when it exited with 0, the bytes it reports are Bytes and the file arrived whole. Last, the system calls
// of one run of each are counted (strace -f -c) and noted under the report, in all and per MiB moved;
// nothing when strace is missing or fails.
void RunTransferRounds(int count, Rounds& rounds, const std::vector<ProcessRun>& runs, const std::string& target,
                       int64_t bytes, ArrivalCheck& arrived);

} // namespace ferrowyn::bench
