// The line details in force (the `+details` setting), and the one place
// where they change a line's bytes: after the time of its header.
#ifndef HOST_INTERNAL_QIMLINEDETAILS_H
#define HOST_INTERNAL_QIMLINEDETAILS_H

#include <atomic>
#include <cstddef>

#include "QIMInlineText.h"
#include "internal/QIMClock.h"
#include "internal/QIMTraceSettings.h"

namespace qimhost {

/// The details that lines beginning now show; changed by SetLineDetails.
extern std::atomic<LineDetails> gLineDetails;
inline LineDetails LineDetailsInForce() noexcept {
  return gLineDetails.load(std::memory_order_relaxed);
}

/// Makes lines that begin from now on show `details`.
void SetLineDetails(LineDetails details) noexcept;

/// The details in force for a line that begins now, with the time text of
/// its header, the thread's last conversion, taken into `time`; none when
/// no details are in force or the thread converted no time for the line.
inline LineDetails BeginLineDetails(LineTime& time) noexcept {
  const LineDetails details = LineDetailsInForce();
  if (details == kNoDetails ||
      !TakeLineTime(time, (details & kDetailUtc) != 0)) {
    return kNoDetails;
  }
  return details;
}

/// What the details of one thread's lines on one channel object keep from
/// line to line: where the time was, which is where the next line's
/// header has it too, and the thread's id as text. Forgotten in the child
/// of fork(), whose thread has an id of its own.
struct LineDetailsMemo {
  std::size_t timeAt = 0;
  unsigned char threadIdSize = 0;  // 0 until worked out
  char threadId[11] = {};
};

/// Writes the details into `line`, at the first place where it holds the
/// text of `time`: the time there in UTC when asked, then the fraction of a
/// second (after a text that ends with the seconds), the zone (" +0100",
/// " +0000" in UTC) and " - " with the calling thread's id. A line that
/// does not hold the text is left as it is.
void AddLineDetails(InlineText& line, const LineTime& time, LineDetails details,
                    LineDetailsMemo& memo);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMLINEDETAILS_H
