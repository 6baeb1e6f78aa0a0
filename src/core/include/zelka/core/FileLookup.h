// Where a file named in a definition or on a command line is read from: the working folder first,
// then the folders the name belongs beside (the definition's, the program's).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

// The name itself when it names a file from the working folder (or is absolute and exists);
// otherwise, for a relative name, the first of `folders` (empty ones skipped) that holds it. Nothing
// when found nowhere. The folders a relative name was looked for in (the working folder first,
// without a trailing "/") are added to `searched`.
std::optional<std::string> FindFromWorkingFolderThen(std::string_view name, const std::vector<std::string>& folders,
                                                     std::vector<std::string>* searched = nullptr);

} // namespace zelka
