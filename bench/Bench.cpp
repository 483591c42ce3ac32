/*
 * Shared benchmark plumbing: timing in-process work or a spawned program (wall time, CPU time and
 * peak memory), writing and checking test files, and collecting samples into the `Rounds` report.
 * `RunProcess` is the single spawn path; `RunCurl` and the transfer rounds go through it. Samples
 * reach `Rounds::Record` in round order, and `Report` pairs contenders with yardsticks by the
 * index of each sample. `RunTransferRounds` chains warm-up, the interleaved timed rounds and an
 * strace count. Each timed run's success also depends on an `ArrivalCheck`, which can count
 * failures of its own.
 */
#include "bench/Bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

extern char** environ;

namespace ferrowyn::bench {

namespace {

// Adds seconds and microseconds of user and system time, then converts microseconds to ms: utime
// {1 s, 0} plus stime {0, 500000 µs} gives 1.5e6 µs, so 1500 ms.
double CpuMsOf(const rusage& usage) {
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
         1e3;
}

struct Spread {
  double least, median, most;
};

// The caller must pass at least one value, since front() and back() are read unconditionally.
// Sorted {1,2,3} gives median 2; with an even count the two middle values are averaged, so
// {1,2,3,4} gives 2.5.
Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// Format must take exactly three doubles. Output longer than 95 characters is cut off by snprintf.
std::string Text(const Spread& spread, const char* format) {
  char text[96];
  std::snprintf(text, sizeof text, format, spread.least, spread.median, spread.most);
  return text;
}

} // namespace

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuMsOf(usage);
}

// Returns 0 when /proc/self/status cannot be opened or has no VmHWM line. The kB value is divided
// by 1024 to give MiB.
double PeakResidentMiB() {
  double kib = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
    std::fclose(status);
  }
  return kib / 1024;
}

// The CPU delta covers every thread of this process, including work that is not Work's, while Work
// ran. peakMiB stays 0, and `Report` reads 0 as no peak to show.
Sample TimeInProcess(const std::function<bool()>& work) {
  const double cpuBefore = ProcessCpuMs();
  const auto start = Clock::now();
  Sample sample;
  sample.ok = work();
  sample.wallMs = MsSince(start);
  sample.cpuMs = ProcessCpuMs() - cpuBefore;
  return sample;
}

Sample RunProcess(const std::vector<std::string>& argv,
                      const std::function<void(const std::string& line)>& onLine) {
  // The pointers borrow Argv's strings, so Argv must outlive the spawn.
  std::vector<char*> raw;
  for (const auto& argument : argv) raw.push_back(const_cast<char*>(argument.c_str()));
  raw.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
  // end.
  if (onLine) {
    if (pipe(pipeEnds) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  }
  Sample run;
  const auto start = Clock::now();
  pid_t pid;
  const bool spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (onLine) {
    // The parent's write end is closed so that fgets sees end-of-file once the child exits. The
    // pipe is drained before wait4 so that a child filling the pipe buffer cannot block forever. A
    // line longer than 511 characters reaches OnLine in pieces.
    close(pipeEnds[1]);
    FILE* output = fdopen(pipeEnds[0], "r");
    char line[512];
    while (spawned && std::fgets(line, sizeof line, output)) {
      std::string text = line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      onLine(text);
    }
    std::fclose(output);
  }
  // A spawn failure gives a default Sample with ok false.
  if (!spawned) return {};
  int status = 0;
  rusage usage{};
  // wait4 also returns the child's own rusage. On Linux ru_maxrss is in KiB, hence the division by
  // 1024. Wall time includes the spawn.
  wait4(pid, &status, 0, &usage);
  run.wallMs = MsSince(start);
  run.cpuMs = CpuMsOf(usage);
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::vector<std::string> CurlArgv(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-S"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

Sample RunCurl(const std::vector<std::string>& arguments,
               const std::function<void(const std::string& line)>& onLine) {
  return RunProcess(CurlArgv(arguments), onLine);
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string BesideSelf(const std::string& program) {
  return std::filesystem::path(SelfPath()).replace_filename(program).string();
}

namespace {

// A file of Size bytes: Block over and over.
void WriteRepeated(const std::string& path, const std::string& block, int64_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  for (int64_t left = size; fd >= 0 && left > 0;) {
    const auto count = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    if (write(fd, block.data(), count) < 0) break;
    left -= static_cast<int64_t>(count);
  }
  if (fd >= 0) close(fd);
}

} // namespace

void WriteTestFile(const std::string& path, int64_t size, unsigned seed) {
  // A 1 MiB block where byte i is (i*7+seed) mod 256. With seed 3 it starts 3, 10, 17.
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  WriteRepeated(path, block, size);
}

void WriteTextFile(const std::string& path, int64_t size, unsigned seed) {
  std::string block;
  for (unsigned line = 0; block.size() < (1 << 20); ++line) {
    const size_t length = 20 + (line * 37 + seed) % 100;  // lines of 20 to 119 characters
    for (size_t i = 0; i < length; ++i) block += static_cast<char>(' ' + (line + i * 13 + seed) % 95);
    block += '\n';
  }
  // The block is cut to exactly 1 MiB and its last byte forced to LF. Each repetition therefore
  // ends on a line end, even though the last line was cut.
  block.resize(1 << 20);
  block.back() = '\n';
  WriteRepeated(path, block, size);
}

int64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

uint64_t FileHash(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  // Per byte: XOR into the hash, then multiply, in 64-bit wrapping arithmetic. A read error ends
  // the loop as end of file does.
  uint64_t hash = 14'695'981'039'346'656'037ULL;
  std::vector<unsigned char> block(1 << 20);
  for (ssize_t count; (count = read(fd, block.data(), block.size())) > 0;)
    for (ssize_t i = 0; i < count; ++i) hash = (hash ^ block[static_cast<size_t>(i)]) * 1'099'511'628'211ULL;
  close(fd);
  return hash;
}

bool SameContent(const std::string& a, const std::string& b) {
  const int64_t size = FileSize(a);
  // The size >= 0 test keeps two missing files, both -1, from counting as equal.
  return size >= 0 && size == FileSize(b) && FileHash(a) == FileHash(b);
}

// Round r calls contender (k+r) mod n at step k. With 3 contenders, round 1 runs 1, 2, 0. An empty
// list does nothing.
void Interleave(int rounds, const std::vector<std::function<void()>>& contenders) {
  for (int round = 0; round < rounds; ++round)
    for (size_t k = 0; k < contenders.size(); ++k) contenders[(k + static_cast<size_t>(round)) % contenders.size()]();
}

// order_ keeps first-record order for the report, since samples_ is sorted by name. The index of a
// sample in its vector is its round in `Report`'s pairing.
void Rounds::Record(const std::string& contender, const Sample& sample) {
  if (!samples_.contains(contender)) order_.push_back(contender);
  samples_[contender].push_back(sample);
  if (!sample.ok) Fail(contender);
}

void Rounds::Fail(const std::string& what) {
  ++failures_;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

void Rounds::SetBytes(const std::string& contender, double bytes) { bytes_[contender] = bytes; }

void Rounds::SetItems(const std::string& contender, double items, const std::string& unit) {
  items_[contender] = {items, unit};
}

void Rounds::Note(const std::string& text) { notes_.push_back(text); }

void Rounds::Pair(const std::string& contender, const std::string& yardstick) {
  pairs_.push_back({contender, {yardstick}});
}

void Rounds::PairWithBest(const std::string& contender, const std::vector<std::string>& yardsticks) {
  pairs_.emplace_back(contender, yardsticks);
}

// Failed samples are left out of every spread. The peak column appears only when some run had a
// nonzero peak, i.e. was a spawned process.
int Rounds::Report() const {
  std::printf("\n%-44s %4s  %-26s %-26s %s\n", "contender", "runs", "wall ms least/median/most",
              "CPU ms least/median/most", "at the median");
  for (const auto& name : order_) {
    std::vector<double> wall, cpu, peak;
    for (const auto& sample : samples_.at(name))
      if (sample.ok) wall.push_back(sample.wallMs), cpu.push_back(sample.cpuMs), peak.push_back(sample.peakMiB);
    if (wall.empty()) {
      std::printf("%-44s %4d  (every run failed)\n", name.c_str(), 0);
      continue;
    }
    const Spread wallSpread = SpreadOf(wall);
    std::string rate;
    char text[64];
    if (const auto bytes = bytes_.find(name); bytes != bytes_.end()) {
      // Bytes per ms divided by 1000 gives MB/s (10^6 bytes): 1e9 bytes at a 500 ms median prints
      // 2000 MB/s.
      std::snprintf(text, sizeof text, "%.0f MB/s", bytes->second / wallSpread.median / 1000);
      rate = text;
    }
    // When items are set, this rate replaces the byte rate.
    if (const auto items = items_.find(name); items != items_.end()) {
      // On a busy machine the wall time waits for a core as well; the CPU time is the work alone.
      const auto rateOf = [&](double ms) {
        // Rates of 1e6 per second or more print in M with two decimals, others in k. For example,
        // 2e6 items in 1000 ms prints "2.00 M".
        const double perSecond = items->second.first / ms * 1000;
        std::snprintf(text, sizeof text, perSecond >= 1e6 ? "%.2f M" : "%.0f k",
                      perSecond / (perSecond >= 1e6 ? 1e6 : 1e3));
        return std::string(text);
      };
      rate = rateOf(wallSpread.median) + " " + items->second.second + " (wall), " + rateOf(SpreadOf(cpu).median) +
             " (CPU)";
    }
    if (const Spread peakSpread = SpreadOf(peak); peakSpread.most > 0)
      rate += Text(peakSpread, rate.empty() ? "peak %.1f/%.1f/%.1f MiB" : ", peak %.1f/%.1f/%.1f MiB");
    std::printf("%-44s %4zu  %-26s %-26s %s\n", name.c_str(), wall.size(),
                Text(wallSpread, "%.1f / %.1f / %.1f").c_str(), Text(SpreadOf(cpu), "%.1f / %.1f / %.1f").c_str(),
                rate.c_str());
  }
  if (!pairs_.empty())
    std::printf("\n%-44s %5s  %-20s %s\n", "pair: contender / yardstick, in each round", "pairs",
                "wall least/med/most", "CPU least/med/most");
  // at() throws if a paired contender or yardstick was never recorded.
  for (const auto& [contender, yardsticks] : pairs_) {
    const auto& a = samples_.at(contender);
    std::vector<double> wall, cpu;
    for (size_t round = 0; round < a.size(); ++round) {
      // The yardstick of this round: the least wall and the least CPU time of its good runs.
      Sample best;
      bool complete = true;
      for (const auto& yardstick : yardsticks) {
        const auto& b = samples_.at(yardstick);
        if (round >= b.size() || !b[round].ok) {
          complete = false;
          break;
        }
        // best.ok starts false, so the first yardstick seeds both minima. Wall and CPU minima may
        // come from different yardsticks.
        best.wallMs = best.ok ? std::min(best.wallMs, b[round].wallMs) : b[round].wallMs;
        best.cpuMs = best.ok ? std::min(best.cpuMs, b[round].cpuMs) : b[round].cpuMs;
        best.ok = true;
      }
      // A round counts only when the contender and every yardstick succeeded in it. A ratio below
      // 1 means the contender was faster. For example, 90 ms against yardsticks of 100 and 120 ms
      // gives 0.90.
      if (a[round].ok && complete && best.wallMs > 0) {
        wall.push_back(a[round].wallMs / best.wallMs);
        if (best.cpuMs > 0) cpu.push_back(a[round].cpuMs / best.cpuMs);
      }
    }
    std::printf("%s\n", contender.c_str());
    std::string name = yardsticks.size() > 1 ? "  / best of " : "  / ";
    for (const auto& yardstick : yardsticks) name += (&yardstick == &yardsticks.front() ? "" : ", ") + yardstick;
    if (wall.empty()) {
      std::printf("%-44s %5d\n", name.c_str(), 0);
      continue;
    }
    std::printf("%-44s %5zu  %-20s %s\n", name.c_str(), wall.size(), Text(SpreadOf(wall), "%.2f / %.2f / %.2f").c_str(),
                cpu.empty() ? "" : Text(SpreadOf(cpu), "%.2f / %.2f / %.2f").c_str());
  }
  for (const auto& note : notes_) std::printf("%s\n", note.c_str());
  if (failures_ > 0) std::printf("%d run(s) or check(s) FAILED\n", failures_);
  std::fflush(stdout);
  // Exit code 1 when Fail was called at least once, directly or through a failed Record.
  return failures_ == 0 ? 0 : 1;
}

bool ArrivalCheck::operator()(const std::string& contender) {
  // The name is added to hashed_ before hashing, so each contender's content is hashed once. Later
  // runs are only size-checked, whatever the first hash gave.
  if (FileSize(path_) != size_) return false;
  if (std::find(hashed_.begin(), hashed_.end(), contender) != hashed_.end()) return true;
  hashed_.push_back(contender);
  if (FileHash(path_) == hash_) return true;
  rounds_.Fail(contender + ": content differs");
  return false;
}

namespace {

std::vector<std::function<void()>> TransferContenders(Rounds& rounds, const std::vector<ProcessRun>& runs,
                                                      const std::string& target, int64_t bytes,
                                                      ArrivalCheck& arrived) {
  std::vector<std::function<void()>> contenders;
  for (const ProcessRun& run : runs)
    contenders.push_back([&rounds, &arrived, run, target, bytes] {
      unlink(target.c_str());
      // A program that reports bytes starts at -1, so a missing "bytes N" line fails the run. Any
      // other program starts at Bytes and passes this test.
      int64_t reported = run.reportsBytes ? -1 : bytes;
      Sample sample = RunProcess(run.argv, [&](const std::string& line) {
        if (line.starts_with("bytes ")) reported = std::stoll(line.substr(6));
      });
      // Because of short-circuiting, Arrived runs only for a run that exited 0 with the right byte
      // count.
      sample.ok = sample.ok && reported == bytes && arrived(run.name);
      rounds.Record(run.name, sample);
    });
  return contenders;
}

void WarmUp(const std::vector<ProcessRun>& runs, const std::string& target) {
  for (const ProcessRun& run : runs) {
    unlink(target.c_str());
    // Untimed runs; whether they succeed is ignored.
    static_cast<void>(RunProcess(run.argv, [](const std::string&) {}));
  }
}

void NoteSystemCalls(Rounds& rounds, const std::vector<ProcessRun>& runs, const std::string& target, int64_t bytes) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) return;
  std::string note = "system calls of one run (strace -f -c):";
  for (const auto& run : runs) {
    char summary[] = "/tmp/ferrowyn-strace-XXXXXX";
    const int fd = mkstemp(summary);
    if (fd < 0) return;
    close(fd);
    std::vector<std::string> traced = {strace, "-f", "-c", "-o", summary};
    traced.insert(traced.end(), run.argv.begin(), run.argv.end());
    unlink(target.c_str());
    const bool ran = RunProcess(traced, [](const std::string&) {}).ok;
    // The last line: "100.00    0.123456     1     1234     5 total" (errors may be blank).
    std::string last;
    if (FILE* file = std::fopen(summary, "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, file)) last = line;
      std::fclose(file);
    }
    unlink(summary);
    double percent = 0, seconds = 0;
    long long perCall = 0, calls = 0;
    // A failed trace or an unreadable total line ends the function before Note, so no strace note
    // is added at all.
    if (!ran || last.find("total") == std::string::npos ||
        std::sscanf(last.c_str(), "%lf %lf %lld %lld", &percent, &seconds, &perCall, &calls) != 4)
      return;
    char counts[64];
    // Calls per MiB moved: 2048 calls for a 1 GiB file is 2048 * 2^20 / 2^30, or 2.0 per MiB.
    std::snprintf(counts, sizeof counts, " %lld (%.1f per MiB)", calls,
                  static_cast<double>(calls) * (1 << 20) / static_cast<double>(bytes));
    note += (&run == &runs.front() ? " " : ", ") + run.name + counts;
  }
  unlink(target.c_str());
  rounds.Note(note);
}

} // namespace

void RunTransferRounds(int count, Rounds& rounds, const std::vector<ProcessRun>& runs, const std::string& target,
                       int64_t bytes, ArrivalCheck& arrived) {
  // Order: one untimed run of each, then Count interleaved timed rounds, then one traced run of
  // each.
  WarmUp(runs, target);
  Interleave(count, TransferContenders(rounds, runs, target, bytes, arrived));
  NoteSystemCalls(rounds, runs, target, bytes);
}

} // namespace ferrowyn::bench
