// The clock behind QIMTime, with the pin that tests use.
#ifndef HOST_INTERNAL_QIMCLOCK_H
#define HOST_INTERNAL_QIMCLOCK_H

#include <ctime>

namespace qimhost {

/// The current time, or the pinned one while a pin is set.
std::time_t Now() noexcept;

/// Makes Now() return `moment` until UnpinClock().
void PinClock(std::time_t moment) noexcept;
void UnpinClock() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCLOCK_H
