// Shared by the tests that work on files: a private, empty folder per test, removed afterwards,
// and whole-file reading and writing.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelka::testing_support {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A test with a folder of its own (named after the test and the process, so that parallel runs
// never share one).
class FolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    FDir = fs::temp_directory_path() / fmt::format("zelka-test-{}-{}", name, ::getpid());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string PathOf(const std::string& name) const { return (FDir / name).string(); }
  // Writes the bytes as they are into the folder; returns the file's path.
  std::string WriteBytes(const std::string& name, const std::string& bytes) const {
    WriteAll(FDir / name, bytes);
    return PathOf(name);
  }

  fs::path FDir;
};

} // namespace zelka::testing_support
