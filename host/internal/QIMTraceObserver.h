// The facility's hook for an observer that sees every piece and line end
// the channels receive, and takes the lines in place of the outputs. The
// product installs none; the capture of the tests, built into a test-only
// build of the host library, does.
#ifndef HOST_INTERNAL_QIMTRACEOBSERVER_H
#define HOST_INTERNAL_QIMTRACEOBSERVER_H

#include <atomic>
#include <cstddef>

namespace qimhost {

class TraceObserver {
 public:
  virtual void onPut(const char* channel, int level, const char* text) = 0;
  virtual void onLineEnd(const char* channel, int level, const char* text) = 0;
  virtual void onOutput(const char* data, std::size_t size) = 0;

 protected:
  ~TraceObserver() = default;
};

/// The observer installed now, or null. While one is installed, every piece
/// and line end leaves the fast path for the way that calls it.
extern std::atomic<TraceObserver*> gObserver;
inline TraceObserver* Observer() noexcept {
  return gObserver.load(std::memory_order_acquire);
}

/// Installs `observer` (null: none) for every thread's next piece.
void SetObserver(TraceObserver* observer) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEOBSERVER_H
