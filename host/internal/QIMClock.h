// How the clock behind QIMTime reads, with the pin that tests use, and the
// moment of the time text that QIMTime gave each thread last, which the
// piece of a trace line that is that text takes for the line's details.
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

/// What the details of a trace line need of the moment of its header's
/// time text, as QIMTime converted it.
struct LineTime {
  static constexpr std::size_t kLongest = 31;
  int microseconds;  // within the second
  int zoneMinutes;   // the local time's offset east of UTC
  /// Whether the text ends with the seconds (its format with %S), so that a
  /// fraction of a second may follow it.
  bool toTheSecond;
  /// 0 unless asked for, or when the format gives no text in UTC.
  unsigned char universalSize;
  char universal[kLongest + 1];  // the same format in UTC
};

/// The size of the text of this thread's last conversion by QIMTime while no
/// trace line took it; 0 once one did, or when it is not kept (longer than
/// LineTime::kLongest, as its format may be).
std::size_t UntakenTimeSize() noexcept;

/// When the `size` bytes at `piece` are the text of this thread's last
/// conversion by QIMTime, takes that conversion's moment into `time`, with
/// its text in UTC when `universal`, once: the piece of the trace line that
/// holds it next is its header's time. False when they are not, when a
/// line took it already, or when the format or the text is longer than
/// LineTime::kLongest.
bool TakeLineTime(LineTime& time, bool universal, const char* piece,
                  std::size_t size) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCLOCK_H
