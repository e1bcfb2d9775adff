// Every seed of fuzz/corpus/<target>/ and every input kept in
// fuzz/regressions/<target>/ (inputs that once crashed or broke an
// invariant) runs through its fuzz target in the normal test suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/targets.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegression, EverySeedAndKeptInputRuns) {
  const fs::path root = "fuzz";
  ASSERT_TRUE(fs::is_directory(root / "corpus")) << "run from the project root";
  int inputs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    if (!fs::is_directory(root / kind)) continue;
    for (const auto& dir : fs::directory_iterator(root / kind)) {
      if (!dir.is_directory()) continue;
      const std::string target = dir.path().filename().string();
      fuzz::Target run = fuzz::ByName(target);
      ASSERT_NE(run, nullptr) << "no fuzz target named " << target;
      for (const auto& file : fs::directory_iterator(dir.path())) {
        if (!file.is_regular_file()) continue;
        SCOPED_TRACE(file.path().string());
        std::vector<uint8_t> data = ReadFile(file.path());
        EXPECT_EQ(run(data.data(), data.size()), 0);
        ++inputs;
      }
    }
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
