#include "zelka/core/PluginsBase.h"

#include "zelka/core/SimErrors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zelka;
namespace fs = std::filesystem;

namespace {

std::string TestPlugin(const char* name) { return std::string(ZELKA_TEST_PLUGIN_DIR) + "/" + name; }

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TTempDir {
  fs::path Path;
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "zelka_plugins_XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TTempDir() {
    std::error_code error;
    fs::remove_all(Path, error);
  }
  std::string File(const std::string& name) const { return (Path / name).string(); }
};

// Runs with the working folder set to `folder`, and puts the old one back.
struct TWorkingFolder {
  fs::path Old = fs::current_path();
  explicit TWorkingFolder(const fs::path& folder) { fs::current_path(folder); }
  ~TWorkingFolder() { fs::current_path(Old); }
};

// Whether the process still has the library at `path` mapped.
bool LibraryMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// The smallest plugin: Init optional, Progress mandatory, Collision optional after it.
class TProbePlugin : public TSimulationPlugin {
public:
  explicit TProbePlugin(std::string_view path, bool* destroyed = nullptr)
      : TSimulationPlugin(path), FDestroyed(destroyed) {}
  ~TProbePlugin() override {
    if (FDestroyed) *FDestroyed = true;
  }

  void* InitProc = nullptr;
  void* ProgressProc = nullptr;
  void* CollisionProc = nullptr;

protected:
  void ClearEntryPoints() override { InitProc = ProgressProc = CollisionProc = nullptr; }
  void BindEntryPoints() override {
    InitProc = GetEntryPoint("Init", false);
    ProgressProc = GetEntryPoint("Progress", true);
    CollisionProc = GetEntryPoint("Collision", false);
  }

private:
  bool* FDestroyed;
};

template <class F>
std::string MessageOf(F&& action) {
  try {
    action();
  } catch (const EPlugin& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(PluginsBase, CleanLoaderMessageCutsAndTrimsTheEnd) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"bad file. \r\n", "bad file"},
      {"x...", "x"},
      {"reason\t\x01", "reason"},
      {"a.b: c", "a.b: c"},
      {"", ""},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(253, 'a') + ". and more", std::string(253, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanLoaderMessage(c.text), c.expected) << c.text;
}

TEST(PluginsBase, PathIsTrimmedAndNamed) {
  const std::string path = TestPlugin("ctl_record.so");
  TProbePlugin plugin(" \t" + path + "  ");
  EXPECT_EQ(plugin.FileName(), path);
  EXPECT_EQ(plugin.GetName(), "ctl_record.so");
  EXPECT_FALSE(plugin.IsLoaded());

  // The name follows a new path.
  plugin.SetFileName(TestPlugin("ctl_progress_only.so"));
  EXPECT_EQ(plugin.GetName(), "ctl_progress_only.so");
}

TEST(PluginsBase, BlankOrMissingPathIsRefused) {
  EXPECT_EQ(MessageOf([] { TProbePlugin p("  \t "); }), "Invalid argument value");
  EXPECT_EQ(MessageOf([] { TProbePlugin p(""); }), "Invalid argument value");
  EXPECT_EQ(MessageOf([] { TProbePlugin p("  /no/such/lib.so "); }), "File not found : /no/such/lib.so");

  const std::string path = TestPlugin("ctl_record.so");
  TProbePlugin plugin(path);
  EXPECT_EQ(MessageOf([&] { plugin.SetFileName("/no/such/lib.so"); }), "File not found : /no/such/lib.so");
  EXPECT_EQ(MessageOf([&] { plugin.SetFileName(" "); }), "Invalid argument value");
  EXPECT_EQ(plugin.FileName(), path);
}

TEST(PluginsBase, SamePathAgainIsNotTestedEvenWhenDeleted) {
  TTempDir dir;
  const std::string copy = dir.File("copy.so");
  fs::copy_file(TestPlugin("ctl_record.so"), copy);
  TProbePlugin plugin(copy);
  fs::remove(copy);
  EXPECT_NO_THROW(plugin.SetFileName(copy));
  EXPECT_NO_THROW(plugin.SetFileName("  " + copy + " "));
  EXPECT_EQ(MessageOf([&] { plugin.SetFileName(dir.File("Copy.so")); }), "File not found : " + dir.File("Copy.so"));
}

TEST(PluginsBase, RelativePathLoadsTheFileOfTheWorkingFolder) {
  TTempDir dir;
  fs::create_directory(dir.Path / "sub");
  fs::copy_file(TestPlugin("ctl_record.so"), dir.Path / "ctl_copy.so");
  fs::copy_file(TestPlugin("ctl_record.so"), dir.Path / "sub" / "ctl_copy.so");
  TWorkingFolder cwd(dir.Path);
  // A bare name must not send the loader searching the system folders.
  for (const char* path : {"ctl_copy.so", "sub/ctl_copy.so"}) {
    TProbePlugin plugin(path);
    EXPECT_EQ(plugin.FileName(), path);
    ASSERT_NO_THROW(plugin.Load()) << path;
    plugin.Bind();
    EXPECT_NE(plugin.ProgressProc, nullptr);
  }
}

TEST(PluginsBase, RelativePathFallsBackToTheBaseFolder) {
  TTempDir work, base;
  fs::create_directory(base.Path / "plugins");
  fs::copy_file(TestPlugin("ctl_record.so"), base.Path / "plugins" / "mine.so");
  TWorkingFolder cwd(work.Path);

  TProbePlugin plugin(TestPlugin("ctl_record.so"));
  plugin.SetFileName(" plugins/mine.so ", base.Path.string());
  EXPECT_EQ(plugin.FileName(), base.File("plugins/mine.so"));
  EXPECT_EQ(plugin.GetName(), "mine.so");
  ASSERT_NO_THROW(plugin.Load());

  // Without a base folder, or for an absolute path, nothing else is tried; the message
  // names the path as given and the folders searched.
  const std::string working = fs::current_path().string();
  EXPECT_EQ(MessageOf([&] { plugin.SetFileName("plugins/mine.so"); }),
            "File not found : plugins/mine.so (searched in " + working + ")");
  EXPECT_EQ(MessageOf([&] { plugin.SetFileName("/plugins/mine.so", base.Path.string()); }),
            "File not found : /plugins/mine.so");
  EXPECT_EQ(MessageOf([&] { plugin.SetFileName("plugins/other.so", base.Path.string()); }),
            "File not found : plugins/other.so (searched in " + working + ", " + base.Path.string() + ")");

  // A file found from the working folder wins over the base folder.
  fs::create_directory(work.Path / "plugins");
  fs::copy_file(TestPlugin("ctl_record.so"), work.Path / "plugins" / "mine.so");
  plugin.SetFileName("plugins/mine.so", base.Path.string());
  EXPECT_EQ(plugin.FileName(), "plugins/mine.so");
}

TEST(PluginsBase, LoaderRefusalCarriesTheLoadersReason) {
  TTempDir dir;
  fs::create_directory(dir.Path / "folder.so");
  std::ofstream(dir.File("empty.so")).close();
  std::ofstream(dir.File("text.so")) << "This is not a shared library, only some text that is long enough.\n";

  for (const char* name : {"folder.so", "empty.so", "text.so"}) {
    const std::string path = dir.File(name);
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const std::string reason = CleanLoaderMessage(dlerror());
    ASSERT_FALSE(reason.empty());

    TProbePlugin plugin(path);
    EXPECT_EQ(MessageOf([&] { plugin.Load(); }), "LoadLibrary failure : " + reason) << name;
    EXPECT_FALSE(plugin.IsLoaded());
    EXPECT_EQ(MessageOf([&] { plugin.Bind(); }), "DLL not loaded");
  }
}

TEST(PluginsBase, UnloadedPluginRefusesBindAndLookups) {
  TProbePlugin plugin(TestPlugin("ctl_record.so"));
  EXPECT_EQ(MessageOf([&] { plugin.Bind(); }), "DLL not loaded");
  // A lookup without a library would search the whole process.
  EXPECT_EQ(MessageOf([&] { plugin.GetEntryPoint("Init", false); }), "DLL not loaded");
  EXPECT_NO_THROW(plugin.Unload());
  EXPECT_FALSE(plugin.IsLoaded());
}

TEST(PluginsBase, EntryPointLookup) {
  TProbePlugin plugin(TestPlugin("ctl_underscore.so"));
  plugin.Load();
  // "_Init" answers for "Init".
  void* underscored = dlsym(plugin.Handle(), "_Init");
  ASSERT_NE(underscored, nullptr);
  EXPECT_EQ(plugin.GetEntryPoint("Init", true), underscored);
  EXPECT_EQ(plugin.GetEntryPoint("Collision", false), nullptr);
  EXPECT_EQ(MessageOf([&] { plugin.GetEntryPoint("Collision", true); }), "Entry point not found : Collision");
  // Letter case counts.
  EXPECT_EQ(plugin.GetEntryPoint("init", false), nullptr);
}

TEST(PluginsBase, DependenciesExportsAreNotEntryPoints) {
  // The recording plugin writes files, so it depends on the C library, whose exports dlsym
  // would find through it; they are not the plugin's own.
  TProbePlugin plugin(TestPlugin("ctl_record.so"));
  plugin.Load();
  ASSERT_NE(dlsym(plugin.Handle(), "fopen"), nullptr);
  EXPECT_EQ(plugin.GetEntryPoint("fopen", false), nullptr);
  EXPECT_EQ(MessageOf([&] { plugin.GetEntryPoint("fopen", true); }), "Entry point not found : fopen");
}

TEST(PluginsBase, LoadBindUnloadCycle) {
  const std::string path = TestPlugin("ctl_record.so");
  TProbePlugin plugin(path);
  for (int cycle = 0; cycle < 2; ++cycle) {
    plugin.Load();
    EXPECT_TRUE(plugin.IsLoaded());
    EXPECT_FALSE(plugin.IsBound());
    EXPECT_EQ(plugin.ProgressProc, nullptr);
    plugin.Bind();
    EXPECT_TRUE(plugin.IsBound());
    EXPECT_NE(plugin.InitProc, nullptr);
    EXPECT_NE(plugin.ProgressProc, nullptr);
    EXPECT_NE(plugin.CollisionProc, nullptr);

    // Loading again gives the same handle and clears the entry points until the next Bind.
    void* handle = plugin.Handle();
    plugin.Load();
    EXPECT_EQ(plugin.Handle(), handle);
    EXPECT_EQ(plugin.ProgressProc, nullptr);
    EXPECT_FALSE(plugin.IsBound());

    // One Unload releases the library, however often it was loaded.
    plugin.Unload();
    EXPECT_FALSE(plugin.IsLoaded());
    EXPECT_FALSE(LibraryMapped(path));
    plugin.Unload(); // only clears
    EXPECT_FALSE(plugin.IsLoaded());
  }
}

TEST(PluginsBase, FailedBindKeepsTheLibraryAndTheEarlierEntryPoints) {
  TProbePlugin plugin(TestPlugin("ctl_no_progress.so"));
  plugin.Load();
  EXPECT_EQ(MessageOf([&] { plugin.Bind(); }), "Entry point not found : Progress");
  EXPECT_TRUE(plugin.IsLoaded());
  EXPECT_FALSE(plugin.IsBound());
  EXPECT_NE(plugin.InitProc, nullptr);
  EXPECT_EQ(plugin.CollisionProc, nullptr); // exported, but looked up after the failure
}

TEST(PluginsBase, DestroyingALoadedPluginReleasesTheLibrary) {
  const std::string path = TestPlugin("ctl_get_result.so");
  {
    TProbePlugin plugin(path);
    plugin.Load();
    EXPECT_TRUE(LibraryMapped(path));
  }
  EXPECT_FALSE(LibraryMapped(path));
}

// Kept libraries outlive their plugins' releases, so loading them again maps nothing; the end
// of keeping releases each one once, however often it was loaded.
TEST(PluginsBase, KeptLibrariesStayMappedUntilKeepingEnds) {
  const std::string path = TestPlugin("ctl_record.so");
  TProbePlugin plugin(path);
  TKeptLibraries kept;
  kept.SetKeep(true);
  EXPECT_TRUE(kept.Keep());
  plugin.Load(&kept);
  plugin.Bind();
  void* progress = plugin.ProgressProc;
  plugin.Unload();
  EXPECT_FALSE(plugin.IsLoaded());
  EXPECT_TRUE(LibraryMapped(path));
  plugin.Load(&kept);
  plugin.Bind();
  EXPECT_EQ(plugin.ProgressProc, progress); // the same code, not loaded anew
  plugin.Unload();
  EXPECT_TRUE(LibraryMapped(path));

  kept.SetKeep(false);
  EXPECT_FALSE(kept.Keep());
  EXPECT_FALSE(LibraryMapped(path));
  // Not kept: a release unmaps it again, even while the plugin held it when keeping ended.
  kept.SetKeep(true);
  plugin.Load(&kept);
  kept.SetKeep(false);
  EXPECT_TRUE(LibraryMapped(path));
  plugin.Unload();
  EXPECT_FALSE(LibraryMapped(path));
  // A keeper that goes releases what it kept; a load through none keeps nothing.
  {
    TKeptLibraries scoped;
    scoped.SetKeep(true);
    plugin.Load(&scoped);
    plugin.Unload();
    EXPECT_TRUE(LibraryMapped(path));
  }
  EXPECT_FALSE(LibraryMapped(path));
  plugin.Load();
  plugin.Unload();
  EXPECT_FALSE(LibraryMapped(path));
}

TEST(PluginList, KeysIgnoreLetterCase) {
  TPluginList list;
  const std::string path = TestPlugin("ctl_record.so");
  ASSERT_TRUE(list.AddPlugin(path, std::make_unique<TProbePlugin>(path)));
  TSimulationPlugin* first = &list.GetPlugin(0);

  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(list.FindPlugin(upper), first);
  EXPECT_EQ(list.FindPlugin(path + "x"), nullptr);

  // A second plugin under the same key is refused and stays with the caller.
  bool destroyed = false;
  std::unique_ptr<TSimulationPlugin> offered = std::make_unique<TProbePlugin>(path, &destroyed);
  EXPECT_FALSE(list.AddPlugin(upper, std::move(offered)));
  EXPECT_NE(offered, nullptr);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Key(0), path);
  EXPECT_THROW(list.GetPlugin(1), std::out_of_range);
}

TEST(PluginList, RelativeAndAbsolutePathsGiveTwoPlugins) {
  TTempDir dir;
  fs::copy_file(TestPlugin("ctl_record.so"), dir.Path / "shared.so");
  TWorkingFolder cwd(dir.Path);
  const std::string absolute = dir.File("shared.so");

  TPluginList list;
  for (const std::string& key : {std::string("shared.so"), absolute})
    ASSERT_TRUE(list.AddPlugin(key, std::make_unique<TProbePlugin>(key)));
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_NE(&list.GetPlugin(0), &list.GetPlugin(1));

  list.LoadAll();
  EXPECT_TRUE(list.GetPlugin(0).IsLoaded());
  EXPECT_TRUE(list.GetPlugin(1).IsLoaded());
  // Each holds its own reference: releasing one keeps the library for the other.
  list.GetPlugin(0).Unload();
  EXPECT_TRUE(LibraryMapped(absolute));
  list.UnloadAll();
  EXPECT_FALSE(list.GetPlugin(1).IsLoaded());
  EXPECT_FALSE(LibraryMapped(absolute));
}

TEST(PluginList, LoadAllStopsAtTheFirstFailure) {
  TTempDir dir;
  std::ofstream(dir.File("text.so")) << "not a library\n";
  const struct {
    std::string failing;
    bool failingLoaded; // a bind failure leaves its library loaded
    std::string message;
  } cases[] = {
      {dir.File("text.so"), false, "LoadLibrary failure : "},
      {TestPlugin("ctl_no_progress.so"), true, "Entry point not found : Progress"},
  };
  for (const auto& c : cases) {
    TPluginList list;
    list.AddPlugin("a", std::make_unique<TProbePlugin>(TestPlugin("ctl_record.so")));
    list.AddPlugin("b", std::make_unique<TProbePlugin>(c.failing));
    list.AddPlugin("c", std::make_unique<TProbePlugin>(TestPlugin("ctl_progress_only.so")));
    EXPECT_EQ(MessageOf([&] { list.LoadAll(); }).rfind(c.message, 0), 0u) << c.failing;
    EXPECT_TRUE(list.GetPlugin(0).IsBound());
    EXPECT_EQ(list.GetPlugin(1).IsLoaded(), c.failingLoaded);
    EXPECT_FALSE(list.GetPlugin(1).IsBound());
    EXPECT_FALSE(list.GetPlugin(2).IsLoaded());
  }
}

TEST(PluginList, DeleteAndClearDestroyThePlugins) {
  bool destroyed[3] = {};
  {
    TPluginList list;
    for (int i = 0; i < 3; ++i)
      list.AddPlugin(std::to_string(i), std::make_unique<TProbePlugin>(TestPlugin("ctl_record.so"), &destroyed[i]));
    list.Delete(1);
    EXPECT_TRUE(destroyed[1]);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Key(1), "2");
    EXPECT_THROW(list.Delete(2), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(destroyed[0] && destroyed[2]);

    destroyed[0] = false;
    list.AddPlugin("again", std::make_unique<TProbePlugin>(TestPlugin("ctl_record.so"), &destroyed[0]));
  }
  EXPECT_TRUE(destroyed[0]); // the list's destructor
}

} // namespace
