// The recorder of recent lines (`+recent=N`): the last N lines that the
// range hid on an active channel, kept in memory for the whole process, and
// read back whole, in the order they ended, on request and from the crash
// report's signal handler.
#ifndef HOST_INTERNAL_QIMRECENTLINES_H
#define HOST_INTERNAL_QIMRECENTLINES_H

#include <atomic>
#include <cstddef>

namespace qimhost {

/// The most bytes of a kept line, its line end included; a longer one is
/// cut and ends with kRecentCutMark.
constexpr std::size_t kRecentLineBytes = 1024;
constexpr char kRecentCutMark[] = " [cut at 1 KiB]\n";

/// The most lines that `+recent=` keeps: the recorder's memory is the
/// count times about kRecentLineBytes, taken when it is set.
constexpr int kMostRecentLines = 100000;

/// Set while the recorder keeps lines: read at every hidden line's first
/// piece and by every trace control of an active channel.
extern std::atomic<bool> gRecorderKeeps;
inline bool RecorderKeeps() noexcept {
  return gRecorderKeeps.load(std::memory_order_relaxed);
}

/// Keeps the last `count` hidden lines from now on, or none with 0. The
/// lines kept so far stay when the count stays. False, with the recorder
/// as it was, when memory ran out for it.
bool SetRecentLines(int count) noexcept;

/// The count that SetRecentLines set, 0 for none.
int RecentLinesCount() noexcept;

/// Keeps one line, its line end included, cut at kRecentLineBytes. Makes
/// no allocation and takes no lock: a line that finds its place taken by
/// a line ending at the same moment on another thread is not kept.
void KeepRecentLine(const char* data, std::size_t size) noexcept;

/// Hands each kept line to `visit`, the oldest first, whole: a line that
/// another thread replaces while it is read is left out. Safe in a signal
/// handler: no lock, no allocation. Returns the number of lines visited.
using RecentLineVisitor = void (*)(const char* data, std::size_t size,
                                   void* context);
int VisitRecentLines(RecentLineVisitor visit, void* context) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMRECENTLINES_H
