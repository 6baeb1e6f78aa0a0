// zelka-run --new-controller=DIR: a controller project to start from, written into DIR and named
// after it: the plugin's source, its CMakeLists.txt (find_package(Zelka)) and a definition that
// plays it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelka {

// One file of the template project, whose controller is called "mycontroller".
struct TTemplateFile {
  std::string_view Name;
  std::string_view Text;
};

// The template project's files (generated from sdk/templates/controller at build time).
const std::vector<TTemplateFile>& ControllerTemplate();

// Writes the template into folder (made when missing), "mycontroller" replaced by the folder's
// name, and returns the paths written. Raises std::runtime_error, before writing anything, when
// the name is not one a plugin library can take or one of the files is already there.
std::vector<std::string> WriteControllerProject(const std::string& folder);

} // namespace zelka
