/*
 * Composes the bytes owed before a line from the output's state, which it leaves unchanged.
 */
#include "internal/platform/QIMOutputPolicy.h"

#include <cstdio>

namespace qimhost {

std::size_t OwedBeforeLine(const OutputState& state,
                           char (&owed)[kOwedRoom]) noexcept {
  std::size_t length = 0;
  if (state.owesLineEnd) owed[length++] = '\n';
  if (state.dropped != 0) {
    // Fits even with a 20-digit count: 76 characters with the line end, below kOwedRoom.
    const int notice = std::snprintf(
        owed + length, sizeof owed - length,
        "QIMTrace: %lu lines dropped while the output took nothing\n",
        state.dropped);
    if (notice > 0) length += static_cast<std::size_t>(notice);
  }
  return length;
}

}  // namespace qimhost
