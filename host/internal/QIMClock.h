// How the clock behind QIMTime reads, with the pin that tests use, and the
// time text that QIMTime gave each thread last, which a trace line that
// shows details takes for its header.
#ifndef HOST_INTERNAL_QIMCLOCK_H
#define HOST_INTERNAL_QIMCLOCK_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "internal/platform/QIMPlatformProcess.h"

namespace qimhost {

/// Makes every QIMTime built from now on read the fraction of a second too
/// while `wanted`; the whole second alone costs less. A pinned clock gives
/// its own.
void ReadFractions(bool wanted) noexcept;

/// Makes every QIMTime built from now on read `moment` and `microseconds`
/// past it, until UnpinClock().
void PinClock(std::time_t moment, int microseconds = 0) noexcept;
void UnpinClock() noexcept;

/// A time text as QIMTime gave it, with what the details of a trace line
/// need of its moment.
struct LineTime {
  static constexpr std::size_t kLongest = 31;
  int microseconds;  // within the second
  int zoneMinutes;   // the local time's offset east of UTC
  /// Whether the text ends with the seconds (its format with %S), so that a
  /// fraction of a second may follow it.
  bool toTheSecond;
  unsigned char textSize;
  /// 0 unless asked for, or when the format gives no text in UTC.
  unsigned char universalSize;
  char text[kLongest + 1];       // the local time
  char universal[kLongest + 1];  // the same format in UTC
};

/// Takes the text of this thread's last conversion by QIMTime into `time`,
/// with its text in UTC when `universal`, once: the trace line that begins
/// next takes the time of its header. False when a line took it already,
/// or when the format or the text is longer than LineTime::kLongest.
bool TakeLineTime(LineTime& time, bool universal) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCLOCK_H
