/*
 * Checks which path a file name resolves to and which folders are reported as searched, using a
 * small tree where one name exists in two folders and another in just one.
 */
#include "zelka/core/FileLookup.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelka {
namespace {

class FileLookup : public testing_support::FolderTest {};

// The working folder first, then each folder in turn; an absolute name is never looked for beside.
TEST_F(FileLookup, WorkingFolderThenEachFolderInTurn) {
  // The real working folder is searched too, so it must not contain both.txt, only.txt or
  // none.txt.
  const std::string cwd = std::filesystem::current_path().string();
  const std::string first = PathOf("first"), second = PathOf("second");
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  WriteBytes("second/both.txt", "");
  WriteBytes("first/both.txt", "");
  WriteBytes("second/only.txt", "");
  const struct {
    std::string Name;
    std::vector<std::string> Folders;
    std::optional<std::string> Found;
    // Ends with the folder of the hit. Empty folder names are left out and a closing slash is
    // dropped; absolute and empty names search no folder.
    std::vector<std::string> Searched;
  } cases[] = {
      {"both.txt", {first, second}, first + "/both.txt", {cwd, first}},
      {"only.txt", {"", first + "/", second}, second + "/only.txt", {cwd, first, second}},
      {"none.txt", {first}, std::nullopt, {cwd, first}},
      {PathOf("first/both.txt"), {second}, PathOf("first/both.txt"), {}},
      {PathOf("only.txt"), {second}, std::nullopt, {}},
      {"", {first}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> searched;
    EXPECT_EQ(FindFromWorkingFolderThen(c.Name, c.Folders, &searched), c.Found) << c.Name;
    EXPECT_EQ(searched, c.Searched) << c.Name;
  }
}

} // namespace
} // namespace zelka
