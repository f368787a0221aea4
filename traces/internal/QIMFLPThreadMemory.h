// Memory for the module's per-thread tables, mapped from the system rather
// than taken from the allocator: a signal handler may take it, even one
// that interrupts malloc on its own thread, and nothing of the C library's
// per-thread state is made for it. Not installed.
#ifndef TRACES_INTERNAL_QIMFLPTHREADMEMORY_H
#define TRACES_INTERNAL_QIMFLPTHREADMEMORY_H

#include <cstddef>

namespace qimflp {

/// Zeroed memory of at least `size` bytes, or null.
void* MapMemory(std::size_t size) noexcept;

/// Gives back what MapMemory gave for `size`.
void UnmapMemory(void* memory, std::size_t size) noexcept;

/// Has ReleaseThreadStreams called when the calling thread ends, once it
/// has a table. On Windows, DllMain does it (QIMFLPDllMain.cpp).
void ReleaseAtThreadEnd(void* table) noexcept;

}  // namespace qimflp

#endif  // TRACES_INTERNAL_QIMFLPTHREADMEMORY_H
