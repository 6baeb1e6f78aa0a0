// Shared by the desktop test programs (each includes it once): what sanitizer builds must not
// count as our leaks, and keeping the OpenGL driver loaded until the leak check.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <string>

// What the system's D-Bus, font and OpenGL driver libraries keep until exit is not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1\nleak:libfontconfig\nleak:libGLX_mesa\nleak:_dri.so\nleak:libLLVM\nleak:libgallium\n";
}

namespace zelka::testing_support {

// The driver is unloaded before the leak check, which would then not know the name of what it
// kept: pinned, it stays loaded and named. Call once an OpenGL context has been made.
inline void PinOpenGLDrivers() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("/dri/") != std::string::npos || name.find("libGLX_mesa") != std::string::npos)
          dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

} // namespace zelka::testing_support
