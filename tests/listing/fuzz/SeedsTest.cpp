// Every seed input of the listing-line fuzz target, run once under the sanitizers of this build.
#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

// Defined by the fuzz target built into this test, so each seed runs through the same code as a
// fuzzing run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace ferrowyn {
namespace {

std::vector<std::string> SeedFiles() {
  std::vector<std::string> files;
  // FERROWYN_FUZZ_SEEDS is the seed folder given by the build. A folder that cannot be opened
  // gives no files, which fails the count check below.
  if (DIR* folder = opendir(FERROWYN_FUZZ_SEEDS)) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') files.push_back(std::string(FERROWYN_FUZZ_SEEDS) + "/" + entry->d_name);
    closedir(folder);
  }
  return files;
}

TEST(ListingLineFuzzSeeds, EverySeedIsReadWithoutAFault) {
  const std::vector<std::string> seeds = SeedFiles();
  ASSERT_GE(seeds.size(), 10u);
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    const std::string bytes = testsupport::ReadFileBytes(seed);
    // An input shorter than two bytes returns at once, so an empty seed would test nothing.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

} // namespace
} // namespace ferrowyn
