// Every seed and every input that once broke something, fed again to the
// checks the fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/checks.h"
#include "test_support.h"

namespace tandrel {
namespace {

std::vector<std::filesystem::path> FilesIn(const std::string& kind) {
  std::vector<std::filesystem::path> files;
  for (const char* set : {"corpus", "regressions"}) {
    const auto folder = std::filesystem::path(TANDREL_FUZZ_DIR) / set / kind;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
  }
  return files;
}

TEST(FuzzReplay, WaveReader) {
  const auto files = FilesIn("wave");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    // Read before it is opened: Windows opens it without sharing.
    const testing::Bytes bytes = testing::ReadFile(file.string());
    os::File opened = os::File::OpenRead(file.string());
    fuzz::CheckWaveReader(bytes, &opened);
  }
}

TEST(FuzzReplay, LineReader) {
  const auto files = FilesIn("playlist");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    fuzz::CheckLineReader(testing::ReadFile(file.string()));
  }
}

}  // namespace
}  // namespace tandrel
