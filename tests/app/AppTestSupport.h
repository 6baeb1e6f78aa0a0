// Shared by the desktop test programs (each includes it once): what sanitizer builds must not
// count as our leaks, and keeping the OpenGL driver loaded until the leak check.
#pragma once

#if __has_include(<QTest>)
#include <QObject>
#include <QTest>
#include <QTimer>
#endif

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

#if __has_include(<QTest>)
// Runs the event loop until a witness timer of intervalMs has fired `ticks` times, for checks
// that something does not happen: every event posted before, and every timer at least as
// frequent as the witness, then had as many chances to come, however loaded the machine (a
// fixed wait may pass off the processor without the loop ever looking).
inline bool SpinEventLoop(int ticks, int intervalMs = 0) {
  QTimer witness;
  int fired = 0;
  QObject::connect(&witness, &QTimer::timeout, [&fired] { ++fired; });
  witness.start(intervalMs);
  return QTest::qWaitFor([&fired, ticks] { return fired >= ticks; }, 120000);
}
#endif

} // namespace zelka::testing_support
