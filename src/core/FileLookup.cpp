/*
 * Resolves a name against the working folder first and then a list of folders in order, returning
 * the first path that exists and, on request, the folders tried.
 */
#include "FileLookup.h"

#include <filesystem>

namespace zelka {

std::optional<std::string> FindFromWorkingFolderThen(std::string_view name, const std::vector<std::string>& folders,
                                                     std::vector<std::string>* searched) {
  namespace fs = std::filesystem;
  std::error_code error;
  const std::string path(name);
  if (fs::exists(path, error)) return path;
  if (path.empty() || fs::path(path).is_absolute()) return std::nullopt;
  if (searched) searched->push_back(fs::current_path(error).string());
  for (std::string folder : folders) {
    if (folder.empty()) continue;
    // A lone "/" keeps its slash, since an empty folder would turn the candidate into a relative
    // path.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (searched) searched->push_back(folder);
    const std::string candidate = (fs::path(folder) / path).string();
    if (fs::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

} // namespace zelka
