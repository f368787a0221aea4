// Loads the module as a host loads a plug-in, by its full path, from a
// folder that holds none of the DLLs it needs, and calls its marker. Built
// statically, so that it needs no DLL of its own. Prints "marker 1", or
// "error N" when the module could not be loaded. Windows only.
//
// usage: PluginLoader plain|altered-search-path|search-dll-load-dir PATH
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: PluginLoader "
                 "plain|altered-search-path|search-dll-load-dir PATH\n");
    return 2;
  }
  DWORD flags = 0;
  if (std::strcmp(argv[1], "altered-search-path") == 0) {
    flags = LOAD_WITH_ALTERED_SEARCH_PATH;
  } else if (std::strcmp(argv[1], "search-dll-load-dir") == 0) {
    flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  } else if (std::strcmp(argv[1], "plain") != 0) {
    return 2;
  }
  // Both flags want a fully qualified path, drive and backslashes.
  char path[MAX_PATH];
  if (GetFullPathNameA(argv[2], MAX_PATH, path, nullptr) == 0) return 2;
  HMODULE module =
      flags == 0 ? LoadLibraryA(path) : LoadLibraryExA(path, nullptr, flags);
  if (module == nullptr) {
    std::printf("error %lu\n", GetLastError());
    return 0;
  }
  using Marker = int (*)();
  const auto marker = reinterpret_cast<Marker>(reinterpret_cast<void*>(
      GetProcAddress(module, "ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces")));
  std::printf("marker %d\n", marker != nullptr ? marker() : 0);
  return 0;
}
