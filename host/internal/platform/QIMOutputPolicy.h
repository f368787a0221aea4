// What both writers of QIMPlatformOutput.h do alike, whatever the system:
// a line that went out only in part owes the next line a line end, so that
// it never runs into another; an output that takes nothing for a while has
// stalled, and the lines it drops are counted by a notice once it takes one
// again.
#ifndef HOST_INTERNAL_PLATFORM_QIMOUTPUTPOLICY_H
#define HOST_INTERNAL_PLATFORM_QIMOUTPUTPOLICY_H

#include <cstddef>
#include <cstdint>

namespace qimhost {

/// What a writer knows of one output between lines, under the lock that
/// keeps its lines apart.
struct OutputState {
  // The last line went out only in part: the next starts with a line end.
  bool owesLineEnd = false;
  // How long lines waited for the output since it last took anything.
  std::int64_t waited = 0;
  // The output stalled; the lines it dropped since.
  bool stalled = false;
  unsigned long dropped = 0;
};

/// A non-blocking output that lines waited for this long without it taking
/// anything has stalled: the line is dropped, and so is every line after it
/// that the output does not take at once, until it takes one again.
constexpr std::int64_t kStallMilliseconds = 1000;
/// The longest that one line waits for a non-blocking output in all, even
/// while the output takes a little now and then.
constexpr std::int64_t kLineMilliseconds = 10000;

/// Room for what OwedBeforeLine writes.
constexpr std::size_t kOwedRoom = 96;

/// Writes into `owed` what must go out before the next line: the line end
/// that a line written in part owes, then the notice of the lines dropped.
/// Returns its length, 0 when nothing is owed. Once all of it went out, the
/// count of dropped lines starts again (OwedSent).
std::size_t OwedBeforeLine(const OutputState& state,
                           char (&owed)[kOwedRoom]) noexcept;

inline void OwedSent(OutputState& state) noexcept { state.dropped = 0; }

/// Some bytes of a line went out, `last` the last of them.
inline void TookBytes(OutputState& state, char last) noexcept {
  state.owesLineEnd = last != '\n';
  state.stalled = false;
  state.waited = 0;
}

/// A stalled output gets no wait until it takes a line again: true when a
/// line that found it full, `wroteAny` of it written, waits no more.
inline bool WaitsNoMore(const OutputState& state, bool wroteAny) noexcept {
  return state.stalled && !wroteAny;
}

/// How long a line that first found the output full at `lineStart` may
/// still wait for it at `now`; 0 or less: the output has stalled.
inline std::int64_t WaitLeft(const OutputState& state, std::int64_t lineStart,
                             std::int64_t now) noexcept {
  const std::int64_t untilStall = kStallMilliseconds - state.waited;
  const std::int64_t untilLineEnd = lineStart + kLineMilliseconds - now;
  return untilStall < untilLineEnd ? untilStall : untilLineEnd;
}

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMOUTPUTPOLICY_H
