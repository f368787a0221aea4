#include "internal/QIMFLPForkHook.h"

#if !defined(_WIN32)
#include <pthread.h>

#include <atomic>

#include "internal/QIMFLPThreadLines.h"
#endif

namespace qimflp {

#if defined(_WIN32)
// Windows has no fork().
void HandleFork() noexcept {}
#else
namespace {

// In the child of a fork(), the lines that the forking thread had open are
// its parent's to end: the rest of each, up to its endl, is dropped, as the
// facility drops what it held of them, so that nothing of them shows in
// the child, not even as a line without its header.
extern "C" void DarkenLinesInChild() { DarkenOpenLines(); }

std::atomic<bool> gForkHandled{false};

}  // namespace

// Registered once a thread first keeps a table, rather than at load. The C
// library drops a library's fork handlers when it unloads the library.
void HandleFork() noexcept {
  if (!gForkHandled.exchange(true, std::memory_order_relaxed)) {
    pthread_atfork(nullptr, nullptr, DarkenLinesInChild);
  }
}
#endif

}  // namespace qimflp
