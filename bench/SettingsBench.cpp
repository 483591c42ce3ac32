// Loading the program's settings (InitAppOptions, as the program does at start) from a store that holds
// only them beside a store that also holds 2,000 other keys (about 165 KB, as a store shared with other
// programs of the family grows). Both stores hold every value of the settings key, so neither run writes;
// each run checks that the values came back and that its store was left as it was.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "platform/ProgramFolder.h"
#include "settings/AppOptions.h"

namespace ferrowyn {
namespace {

constexpr int DefaultRounds = 15;
constexpr int ExtraKeys = 2000;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Keys of other programs: a header and two values each, about 65 bytes a key.
std::string OtherKeys(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "\n[\\Software\\Other Vendor\\Tool " + std::to_string(i % 40) + "\\Item " + std::to_string(i) + "]\n";
    text += "\"Size\"=dword:" + std::string(8 - std::to_string(i % 10).size(), '0') + std::to_string(i % 10) + "\n";
    text += "\"Name\"=\"item" + std::to_string(i) + "\"\n";
  }
  return text;
}

// Points both roots of the store at Store (the machine root is the one the settings open first).
void UseStore(const std::string& store) {
  setenv("FERROWYN_REGISTRY_MACHINE", store.c_str(), 1);
  setenv("FERROWYN_REGISTRY_USER", store.c_str(), 1);
}

// One load of the settings from Store; true when they came back and the store was not written.
bool LoadSettings(const std::string& store, const std::string& expectedText) {
  UseStore(store);
  InitAppOptions("Default");
  const bool loaded = AppOptions && AppOptions->DefaultViewer == "NotePad.exe" && AppOptions->MaxLogSize == 100 &&
                      PassiveMode && ProxyPortNumber == 21 && AsciiFileTypes.size() == 2 &&
                      AsciiFileTypes[1] == ".pl";
  FreeAppOptions();
  return loaded && ReadWhole(store) == expectedText;
}

int Run(int roundCount) {
  char pattern[] = "/tmp/ferrowyn-settings-bench.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  setenv("FERROWYN_HOME", folder.c_str(), 1);
  StartSettings();
  const std::string plain = folder + "/plain.reg", shared = folder + "/shared.reg";
  // The settings key as the program writes it on its first run, with two lines of ASCII types.
  AsciiFileTypes = {".txt|.htm", ".pl"};
  UseStore(plain);
  InitAppOptions("Default");
  FreeAppOptions();
  AsciiFileTypes.clear();
  const std::string plainText = ReadWhole(plain);
  const std::string sharedText = plainText + OtherKeys(ExtraKeys);
  WriteWhole(shared, sharedText);

  bench::Rounds rounds;
  const std::string empty = "settings, store of the settings alone";
  const std::string full = "settings, store with 2,000 other keys";
  rounds.Note("store sizes: " + std::to_string(plainText.size()) + " and " + std::to_string(sharedText.size()) +
              " bytes");
  rounds.Pair(full, empty);
  std::printf("settings_bench: the program's settings loaded from the store, %d rounds\n", roundCount);
  bench::Interleave(roundCount, {
      [&] { rounds.Record(empty, bench::TimeInProcess([&] { return LoadSettings(plain, plainText); })); },
      [&] { rounds.Record(full, bench::TimeInProcess([&] { return LoadSettings(shared, sharedText); })); },
  });
  rounds.Note("goal: the 2,000 other keys cost well under a second more than the settings alone");
  const int status = rounds.Report();
  EndSettings();
  std::filesystem::remove_all(folder);
  return status;
}

} // namespace
} // namespace ferrowyn

// An optional argument: the number of rounds.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : ferrowyn::DefaultRounds;
  return ferrowyn::Run(rounds > 0 ? rounds : ferrowyn::DefaultRounds);
}
