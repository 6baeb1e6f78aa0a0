// Plugins: shared libraries loaded at run time and called through entry points found by name.
// TSimulationPlugin wraps one library (path check, load, release, entry-point lookup);
// subclasses bind and call their own entry points. TPluginList owns the sensor plugins of one
// robot, keyed by the library path as written, so that sensors naming one library share it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

// Tidies a loader error text for a message: cut to 255 characters, then blanks, control
// characters and full stops removed from its end.
std::string CleanLoaderMessage(std::string_view text);

// The file a plugin path names: the path itself when it exists (a relative path from the
// working folder), else a relative path under baseFolder. Empty when neither exists; the
// folders tried for a relative path are added to `searched`.
std::string FindPluginFile(std::string_view path, std::string_view baseFolder,
                           std::vector<std::string>* searched = nullptr);
// "File not found : <path>", followed by the folders searched when there were any.
std::string PluginNotFoundMessage(std::string_view path, const std::vector<std::string>& searched);

// What a plugin call under way is, for a signal handler to tell: made when the entry points are
// bound, so that the handler only writes texts that exist already.
struct TPluginCallText {
  std::string Kind; // "Controller plugin", "Sensor plugin"
  std::string Call; // "<library> in <entry point>"
};

// Marks a plugin call as under way while it lives (scopes nest). Costs two stores.
class TPluginCallScope {
public:
  explicit TPluginCallScope(const TPluginCallText& text) noexcept;
  ~TPluginCallScope();
  TPluginCallScope(const TPluginCallScope&) = delete;
  TPluginCallScope& operator=(const TPluginCallScope&) = delete;

private:
  const TPluginCallText* FPrevious;
};

// The plugin call under way, or null; safe in a signal handler.
const TPluginCallText* RunningPluginCall() noexcept;

// Handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT: inside a plugin call they write
// "*** <kind> crashed : <library> in <entry point> (<signal>)" to standard error (write(2)
// only), then the signal takes its course with the handler that was there before (by default
// the process ends as it would have). Outside plugin calls they change nothing.
void InstallPluginFaultHandlers();
// A text the fault handlers write after their line (what the program advises to do next), or
// null for none. The text must stay in place until it is replaced or removed.
void SetPluginFaultNote(const char* note) noexcept;

// The plugin libraries one simulation keeps in memory. While Keep is on, every library a plugin
// loads through this keeper stays in memory when its plugins release it, until keeping is turned
// off or the keeper goes: loading it again then maps nothing and runs no constructor. Plugins
// still see every Init and Cleanup, but their own static data is not set afresh, and a library
// rebuilt meanwhile is taken only once keeping is off. Off by default.
class TKeptLibraries {
public:
  TKeptLibraries() = default;
  ~TKeptLibraries() { Release(); }
  TKeptLibraries(const TKeptLibraries&) = delete;
  TKeptLibraries& operator=(const TKeptLibraries&) = delete;

  bool Keep() const { return FKeep; }
  // Turning keeping off releases every library kept so far.
  void SetKeep(bool keep);
  // While keeping: a reference of its own of the library just loaded from loadPath as handle,
  // taken once per library.
  void Hold(const std::string& loadPath, void* handle);

private:
  void Release();
  bool FKeep = false;
  std::vector<void*> FHandles;
};

class TSimulationPlugin {
public:
  // Validates the path (see SetFileName); the library is not loaded yet.
  explicit TSimulationPlugin(std::string_view path, std::string_view baseFolder = {});
  // Releases the library when loaded. Subclasses call their Cleanup entry point first.
  virtual ~TSimulationPlugin();

  TSimulationPlugin(const TSimulationPlugin&) = delete;
  TSimulationPlugin& operator=(const TSimulationPlugin&) = delete;

  // Stores the path trimmed of surrounding blanks. A blank path raises "Invalid argument
  // value"; the same text as the current FileName does nothing (no existence test); a path
  // naming nothing raises "File not found : <path>" and keeps the old FileName.
  // A relative path that names nothing from the working folder is tried relative to
  // baseFolder when one is given; FileName then holds the joined path.
  void SetFileName(std::string_view path, std::string_view baseFolder = {});

  // Loads the library. On a loaded plugin it loads again (same handle) and drops the
  // previous reference, so a single Unload always releases the library. Entry points stay
  // cleared until the next Bind. Failure: "LoadLibrary failure : <loader's reason>".
  // kept: the keeper of the simulation the plugin serves, which may keep the library.
  void Load(TKeptLibraries* kept = nullptr);
  // Looks the entry points up; "DLL not loaded" when not loaded.
  void Bind();
  // Clears the entry points and releases the library when loaded.
  void Unload();

  // The library's own exported symbol `name`, else "_" + name (symbols of the libraries it
  // depends on do not count). Missing: nullptr, or "Entry point not
  // found : <name>" when mandatory. "DLL not loaded" when not loaded.
  void* GetEntryPoint(std::string_view name, bool mandatory);

  bool IsLoaded() const { return FHandle != nullptr; }
  // True once BindEntryPoints went through without error, until the next Load or Unload.
  bool IsBound() const { return FBound; }
  void* Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }
  // File-name part of FileName (folders removed).
  const std::string& GetName() const;

  // Listing of the subclass's entry points and whether each was found; empty here.
  virtual std::string GetEntryPointsInfo() const { return {}; }

protected:
  // A subclass sets every entry-point reference it holds to none.
  virtual void ClearEntryPoints() = 0;
  // A subclass looks each of its entry points up with GetEntryPoint, in its fixed order.
  virtual void BindEntryPoints() = 0;

  template <class F>
  F GetEntryPointAs(std::string_view name, bool mandatory) {
    return reinterpret_cast<F>(GetEntryPoint(name, mandatory));
  }

  // The call text of an entry point: "<library> in <entry point>".
  TPluginCallText CallText(std::string_view kind, std::string_view entry) const {
    return {std::string(kind), FFileName + " in " + std::string(entry)};
  }

private:
  void ReleaseLibrary();
  void* OwnSymbol(const std::string& symbol) const;

  void* FHandle = nullptr;
  std::string FFileName;
  mutable std::string FName;
  bool FBound = false;
};

// Owning list of plugins keyed by path text; keys match without regard to letter case.
class TPluginList {
public:
  TPluginList() = default;
  ~TPluginList() { Clear(); }

  TPluginList(const TPluginList&) = delete;
  TPluginList& operator=(const TPluginList&) = delete;

  // Takes the plugin when no item has that key and returns true. Otherwise returns false
  // and leaves the plugin with the caller.
  bool AddPlugin(std::string_view key, std::unique_ptr<TSimulationPlugin>&& plugin);
  // First plugin whose key equals `key` ignoring letter case, or nullptr.
  TSimulationPlugin* FindPlugin(std::string_view key) const;
  // Plugin at index (from 0); std::out_of_range outside the list.
  TSimulationPlugin& GetPlugin(std::size_t index) const;
  const std::string& Key(std::size_t index) const;
  std::size_t Count() const { return FItems.size(); }

  // The keeper the list's plugins load through (not owned; null: none).
  void SetKeptLibraries(TKeptLibraries* kept) { FKept = kept; }
  TKeptLibraries* KeptLibraries() const { return FKept; }

  // Load, then Bind, each plugin in list order; stops at the first failure.
  void LoadAll();
  void UnloadAll();
  // Destroys the plugin at index and removes its item.
  void Delete(std::size_t index);
  void Clear();

private:
  struct TItem {
    std::string Key;
    std::unique_ptr<TSimulationPlugin> Plugin;
  };
  std::vector<TItem> FItems;
  TKeptLibraries* FKept = nullptr;
};

} // namespace zelka
