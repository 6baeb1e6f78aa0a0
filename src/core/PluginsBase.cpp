#include "PluginsBase.h"
#include "Text.h"

#include "FileLookup.h"

#include "SimErrors.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zelka {

namespace {

using text::IsSpaceOrControl;
using text::SameTextIgnoringCase;


// The call under way. Only this thread and its signal handlers read it: relaxed order does.
std::atomic<const TPluginCallText*> gRunningCall{nullptr};
static_assert(std::atomic<const TPluginCallText*>::is_always_lock_free);

std::atomic<const char*> gFaultNote{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPreviousActions[std::size(FaultSignals)];

const char* SignalName(int signal) {
  switch (signal) {
  case SIGSEGV: return "SIGSEGV";
  case SIGBUS: return "SIGBUS";
  case SIGFPE: return "SIGFPE";
  case SIGILL: return "SIGILL";
  case SIGABRT: return "SIGABRT";
  default: return "signal";
  }
}

void WriteText(const char* text) {
  std::size_t size = std::strlen(text);
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

extern "C" void OnPluginFault(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (const TPluginCallText* call = gRunningCall.load(std::memory_order_relaxed)) {
    for (const char* text : {"*** ", call->Kind.c_str(), " crashed : ", call->Call.c_str(), " (", SignalName(signal), ")\n"})
      WriteText(text);
    if (const char* note = gFaultNote.load(std::memory_order_relaxed)) WriteText(note);
  }
  // The handler that was there before takes over: a fault happens again when the faulting
  // instruction runs again; a signal that was sent is sent again.
  for (std::size_t i = 0; i < std::size(FaultSignals); ++i)
    if (FaultSignals[i] == signal) ::sigaction(signal, &gPreviousActions[i], nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = savedErrno;
}

} // namespace

void TKeptLibraries::SetKeep(bool keep) {
  FKeep = keep;
  if (!keep) Release();
}

void TKeptLibraries::Hold(const std::string& loadPath, void* handle) {
  if (!FKeep || std::find(FHandles.begin(), FHandles.end(), handle) != FHandles.end()) return;
  // A reference of its own (the same handle): the plugin's release then leaves it mapped.
  if (void* again = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL)) FHandles.push_back(again);
}

void TKeptLibraries::Release() {
  for (void* handle : FHandles) dlclose(handle);
  FHandles.clear();
}

TPluginCallScope::TPluginCallScope(const TPluginCallText& text) noexcept
    : FPrevious(gRunningCall.load(std::memory_order_relaxed)) {
  gRunningCall.store(&text, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

TPluginCallScope::~TPluginCallScope() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gRunningCall.store(FPrevious, std::memory_order_relaxed);
}

void SetPluginFaultNote(const char* note) noexcept {
  gFaultNote.store(note, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

const TPluginCallText* RunningPluginCall() noexcept { return gRunningCall.load(std::memory_order_relaxed); }

void InstallPluginFaultHandlers() {
  // A plugin that overflows its stack still gets its line: the handler runs on a stack of its own.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  if (::sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE)) {
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = OnPluginFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(FaultSignals); ++i) ::sigaction(FaultSignals[i], &action, &gPreviousActions[i]);
}

std::string CleanLoaderMessage(std::string_view text) {
  constexpr std::size_t MaxLength = 255;
  text = text.substr(0, MaxLength);
  while (!text.empty() && (IsSpaceOrControl(text.back()) || text.back() == '.')) text.remove_suffix(1);
  return std::string(text);
}

// ---------------------------------------------------------------------------------------------
// TSimulationPlugin

TSimulationPlugin::TSimulationPlugin(std::string_view path, std::string_view baseFolder) {
  SetFileName(path, baseFolder);
}

TSimulationPlugin::~TSimulationPlugin() { ReleaseLibrary(); }

std::string FindPluginFile(std::string_view path, std::string_view baseFolder, std::vector<std::string>* searched) {
  return FindFromWorkingFolderThen(path, {std::string(baseFolder)}, searched).value_or(std::string());
}

std::string PluginNotFoundMessage(std::string_view path, const std::vector<std::string>& searched) {
  std::string folders;
  for (const std::string& folder : searched) folders += (folders.empty() ? "" : ", ") + folder;
  return searched.empty() ? FormatText(msg::FileNotFound, path) : FormatText(msg::FileNotFoundSearched, path, folders);
}

void TSimulationPlugin::SetFileName(std::string_view path, std::string_view baseFolder) {
  const std::string trimmed(text::TrimSpaceOrControl(path));
  if (trimmed.empty()) throw Error<EPlugin>(msg::InvalidArgument);
  if (trimmed == FFileName) return;

  std::vector<std::string> searched;
  std::string found = FindPluginFile(trimmed, baseFolder, &searched);
  if (found.empty()) throw EPlugin(PluginNotFoundMessage(trimmed, searched));
  if (found == FFileName) return;
  FFileName = std::move(found);
  FName.clear(); // the name follows the path
}

void TSimulationPlugin::Load(TKeptLibraries* kept) {
  ClearEntryPoints();
  FBound = false;
  // The loader searches system folders for a name without "/": make it name the file that
  // the existence test found, relative to the working folder.
  const std::string loadPath = FFileName.find('/') == std::string::npos ? "./" + FFileName : FFileName;
  void* previous = FHandle;
  FHandle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string reason;
  if (!FHandle) {
    const char* text = dlerror(); // copied now: the next loader call may reuse its buffer
    reason = CleanLoaderMessage(text ? text : "unknown error");
  }
  // Loading again only adds a reference; drop the older one so one Unload releases the library.
  if (previous) dlclose(previous);
  if (!FHandle) throw Error<EPlugin>(msg::LoadLibraryFailure, reason);
  if (kept) kept->Hold(loadPath, FHandle);
}

void TSimulationPlugin::Bind() {
  if (!FHandle) throw Error<EPlugin>(msg::DllNotLoaded);
  FBound = false;
  BindEntryPoints();
  FBound = true;
}

void TSimulationPlugin::Unload() {
  ClearEntryPoints();
  FBound = false;
  ReleaseLibrary();
}

void TSimulationPlugin::ReleaseLibrary() {
  if (!FHandle) return;
  dlclose(FHandle); // the result is of no use: the handle is gone either way
  FHandle = nullptr;
}

void* TSimulationPlugin::GetEntryPoint(std::string_view name, bool mandatory) {
  // dlsym with a null handle would search the whole process.
  if (!FHandle) throw Error<EPlugin>(msg::DllNotLoaded);
  std::string symbol(name);
  void* address = OwnSymbol(symbol);
  if (!address) {
    symbol.insert(symbol.begin(), '_');
    address = OwnSymbol(symbol);
  }
  if (!address && mandatory) throw Error<EPlugin>(msg::EntryPointNotFound, name);
  return address;
}

// dlsym also searches the libraries the plugin depends on (the C library among them); only
// the plugin's own exports are entry points.
void* TSimulationPlugin::OwnSymbol(const std::string& symbol) const {
  void* address = dlsym(FHandle, symbol.c_str());
  if (!address) return nullptr;
  link_map* own = nullptr;
  link_map* found = nullptr;
  Dl_info info;
  if (dlinfo(FHandle, RTLD_DI_LINKMAP, &own) != 0 ||
      !dladdr1(address, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP))
    return address;
  return found == own ? address : nullptr;
}

const std::string& TSimulationPlugin::GetName() const {
  if (FName.empty()) {
    const std::size_t slash = FFileName.rfind('/');
    FName = slash == std::string::npos ? FFileName : FFileName.substr(slash + 1);
  }
  return FName;
}

// ---------------------------------------------------------------------------------------------
// TPluginList

bool TPluginList::AddPlugin(std::string_view key, std::unique_ptr<TSimulationPlugin>&& plugin) {
  if (!plugin) throw Error<EPlugin>(msg::InvalidArgument);
  if (FindPlugin(key)) return false;
  FItems.push_back({std::string(key), std::move(plugin)});
  return true;
}

TSimulationPlugin* TPluginList::FindPlugin(std::string_view key) const {
  for (const TItem& item : FItems)
    if (SameTextIgnoringCase(item.Key, key)) return item.Plugin.get();
  return nullptr;
}

TSimulationPlugin& TPluginList::GetPlugin(std::size_t index) const { return *FItems.at(index).Plugin; }

const std::string& TPluginList::Key(std::size_t index) const { return FItems.at(index).Key; }

void TPluginList::LoadAll() {
  for (TItem& item : FItems) {
    item.Plugin->Load(FKept);
    item.Plugin->Bind();
  }
}

void TPluginList::UnloadAll() {
  for (TItem& item : FItems) item.Plugin->Unload();
}

void TPluginList::Delete(std::size_t index) {
  if (index >= FItems.size()) throw std::out_of_range("List index out of bounds");
  FItems[index].Plugin.reset();
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

void TPluginList::Clear() {
  while (!FItems.empty()) Delete(0);
}

} // namespace zelka
