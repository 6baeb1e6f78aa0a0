/*
 * Builds the whole project in memory before touching the disk. The folder's resolved last path
 * part is checked as the plugin name, then each template file gets its name and text rewritten and
 * its target path tested. Only when all pass is the folder made and filled.
 */
#include "NewController.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zelka {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TemplateName = "mycontroller";

// Names the library, the CMake target and the files: a letter or "_" first, then letters,
// digits, "_" or "-".
bool IsPluginName(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name.front())) return false;
  for (const char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

// With "mybot", "mycontroller.cpp" first yields "mybot" and moves at to 12; the next pass finds
// nothing, adds ".cpp" and returns.
std::string Replaced(std::string_view text, std::string_view name) {
  std::string result;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(TemplateName, at);
    // With no match left, found is npos and substr cuts the oversized count down to the rest of
    // the text.
    result.append(text.substr(at, found - at));
    if (found == std::string_view::npos) return result;
    result.append(name);
    at = found + TemplateName.size();
  }
}

} // namespace

std::vector<std::string> WriteControllerProject(const std::string& folder) {
  std::error_code error;
  fs::path dir(folder);
  while (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path(); // "mybot/" is "mybot"
  // "." and ".." name the folder they stand for.
  const std::string name = fs::weakly_canonical(fs::absolute(dir, error), error).filename().string();
  // A path that cannot be resolved gives an empty name, which is refused here too.
  if (!IsPluginName(name))
    throw std::runtime_error(fmt::format("--new-controller={} : the folder's name \"{}\" names the plugin, so it must "
                                         "start with a letter and hold only letters, digits, _ and -",
                                         folder, name));
  std::vector<std::pair<fs::path, std::string>> files;
  for (const TTemplateFile& file : ControllerTemplate()) {
    const fs::path path = dir / Replaced(file.Name, name);
    if (fs::exists(path, error))
      throw std::runtime_error(fmt::format("{} is already there: nothing written", path.string()));
    files.emplace_back(path, Replaced(file.Text, name));
  }
  // An existing folder makes this return false without an error, so the error code is tested
  // instead.
  fs::create_directories(dir, error);
  if (error) throw std::runtime_error(fmt::format("Cannot make the folder {} : {}", dir.string(), error.message()));
  std::vector<std::string> written;
  for (const auto& [path, text] : files) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffered text, so the one test below covers opening, writing and
    // flushing.
    out.close();
    if (!out) throw std::runtime_error(fmt::format("Cannot write {} : {}", path.string(), std::strerror(errno)));
    written.push_back(path.string());
  }
  return written;
}

} // namespace zelka
