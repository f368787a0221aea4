// Loads and unloads a shared library at run time: dlopen on POSIX systems,
// LoadLibrary on Windows.
#ifndef TESTS_SUPPORT_MODULELOADER_H
#define TESTS_SUPPORT_MODULELOADER_H

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qimtest {

/// The library at `path`, loaded with everything it needs, or null with the
/// reason in `error`.
inline void* LoadModule(const std::string& path, std::string& error);

/// The address of the exported symbol `name` of `module`, or null.
inline void* FindSymbol(void* module, const char* name);

/// Drops the reference LoadModule took. True when that worked.
inline bool UnloadModule(void* module);

/// Whether the library at `path` is in the process now.
inline bool IsModuleLoaded(const std::string& path);

#if defined(_WIN32)

inline void* LoadModule(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<void*>(module);
}

inline void* FindSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(module), name));
}

inline bool UnloadModule(void* module) {
  return FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

// Windows knows a loaded DLL by its file name.
inline bool IsModuleLoaded(const std::string& path) {
  const std::string name = path.substr(path.find_last_of("/\\") + 1);
  return GetModuleHandleA(name.c_str()) != nullptr;
}

#else

inline void* LoadModule(const std::string& path, std::string& error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The programs that load modules have one thread: dlerror's shared state
  // is theirs alone.
  if (module == nullptr) error = dlerror();  // NOLINT(concurrency-mt-unsafe)
  return module;
}

inline void* FindSymbol(void* module, const char* name) {
  return dlsym(module, name);
}

inline bool UnloadModule(void* module) { return dlclose(module) == 0; }

inline bool IsModuleLoaded(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}

#endif

/// FindSymbol's address as a pointer to a function or to data. Both
/// platforms guarantee that a function pointer survives this conversion.
template <typename T>
T FindAs(void* module, const char* name) {
  return reinterpret_cast<T>(FindSymbol(module, name));
}

}  // namespace qimtest

#endif  // TESTS_SUPPORT_MODULELOADER_H
