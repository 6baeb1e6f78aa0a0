// A whole simulation from a fuzzed definition: load it, start a run with track recording, play a
// few steps and stop. The plugins are the sample controller (no fuzzed library is ever loaded).
// Counts are not capped: long loading work is cut short through the terrain's stop check after a
// fixed amount of work, as a signal would cut it.
#include "zelka/core/DefinitionFiles.h"
#include "FuzzSupport.h"
#include "zelka/core/InitialScene.h"
#include "zelka/core/Random.h"
#include "zelka/core/Scene.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/Terrain.h"

#include <stdexcept>

using namespace zelka;

namespace {

// The text without the lines that name libraries.
std::string WithoutLibraries(std::string_view text) {
  std::string kept;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    std::string key(line.substr(0, line.find('=')));
    std::erase_if(key, [](char c) { return c == ' ' || c == '\t'; });
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (key != "dllpath" && key != "plugin") kept.append(line).append("\n");
    start = end + 1;
  }
  return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string controller = std::string(ZELKA_BIN_DIR) + "/minimal_controller.so";
  static const std::string track = fuzz::ScratchFile(".xml");
  TDefinitionFile file(TIniFile::FromText(WithoutLibraries(fuzz::Text(data, size)), fuzz::ScratchFile(".sdf")));
  for (const char* prefix : {"robot", "opponent"}) {
    const std::string base = file.ReadString(std::string(prefix) + ".sensors", "sameas", prefix);
    if (file.ReadString(base + ".controller", "type", "").empty()) continue;
    file.WriteString(base + ".controller", "type", "dll");
    file.WriteString(base + ".controller", "dllpath", controller);
  }

  const auto scene = CreateInitialScene();
  TSimulation simulation(scene.get(), &scene->CollisionManager());
  simulation.RandomGenerator().SetFixedSeed(1);
  int work = 0;
  simulation.Terrain().SetStopCheck([&work] { return ++work > 20000; });
  try {
    simulation.LoadFromDefinition(file);
    simulation.SetTrackFileName(track);
    simulation.SetTrackRecording(true);
    simulation.Start(1, true);
    for (int step = 0; step < 20 && simulation.Running(); ++step) simulation.Step();
    if (simulation.Running()) simulation.Stop(TStopReason::srAbortedByUser);
  } catch (const std::exception&) {
    // Refused definitions and failed starts are outcomes, not faults.
  }
  return 0;
}
