// What the module learns from Windows of its threads and of the process's
// end.
#if defined(_WIN32)
#include <windows.h>

#include <atomic>

#include "internal/QIMFLPThreadLines.h"

namespace qimflp {
namespace {

// Set when the process ends. The facility has then written each thread's
// unfinished lines itself, as the thread ended, before the module's own
// objects are destroyed: a line end from the module would write an empty
// line.
std::atomic<bool> gProcessEnds{false};

}  // namespace

bool ProcessEnds() noexcept { return gProcessEnds.load(); }

}  // namespace qimflp

// Called before the module's static objects are destroyed; `reserved` is
// not null when the process ends rather than the module being unloaded. A
// thread that ends gives back its table.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason,
                               LPVOID reserved) {
  if (reason == DLL_THREAD_DETACH) qimflp::ReleaseThreadStreams();
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    qimflp::gProcessEnds.store(true);
  }
  return TRUE;
}
#endif
