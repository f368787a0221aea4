// The line details in force (the `+details` setting), and the one place
// where they change a line's bytes: after the time of its header, as that
// piece goes in.
#ifndef HOST_INTERNAL_QIMLINEDETAILS_H
#define HOST_INTERNAL_QIMLINEDETAILS_H

#include <atomic>
#include <cstddef>

#include "internal/QIMClock.h"
#include "internal/QIMLineBuffer.h"
#include "internal/QIMTraceSettings.h"

namespace qimhost {

/// The details that lines beginning now show; changed by SetLineDetails.
extern std::atomic<LineDetails> gLineDetails;
inline LineDetails LineDetailsInForce() noexcept {
  return gLineDetails.load(std::memory_order_relaxed);
}

/// Makes lines that begin from now on show `details`.
void SetLineDetails(LineDetails details) noexcept;

/// What the details keep of one thread's lines on one channel object: the
/// size of the time text that the line under way waits for, and the
/// thread's id as text, from line to line. Forgotten in the child of
/// fork(), whose thread has an id of its own.
struct LineDetailsMemo {
  /// No piece is this long: the line waits for no time text.
  static constexpr std::size_t kNoTime = static_cast<std::size_t>(-1);
  /// While a line that shows details waits for the piece that is its
  /// header's time text, the size of that text; else kNoTime. A piece of
  /// that size is tested by AddLineDetails.
  std::size_t timeSize = kNoTime;
  unsigned char threadIdSize = 0;  // 0 until worked out
  char threadId[11] = {};
};

/// The details of a line that begins shown now: those in force, when the
/// thread converted a time for its header that no line took yet
/// (QIMClock.h), whose piece the line then waits for; else none.
inline LineDetails BeginLineDetails(LineDetailsMemo& memo) noexcept {
  const LineDetails details = LineDetailsInForce();
  const std::size_t size = details != kNoDetails ? UntakenTimeSize() : 0;
  if (size == 0) {
    memo.timeSize = LineDetailsMemo::kNoTime;
    return kNoDetails;
  }
  memo.timeSize = size;
  return details;
}

/// Given the piece that ends `line`, of memo.timeSize bytes: when it is the
/// time text the line waits for, the header's, writes the line's `details`
/// after it. They are the time in UTC in its place when asked, then the
/// fraction of a second (after a text that ends with the seconds), the zone
/// (" +0100", " +0000" in UTC) and " - " with the calling thread's id.
/// The line waits for no time after it, even when memory for the details
/// runs out: then false, the line left as it was.
bool AddLineDetails(LineBuffer& line, LineDetails details,
                    LineDetailsMemo& memo) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMLINEDETAILS_H
