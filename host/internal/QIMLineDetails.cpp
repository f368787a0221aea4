#include "internal/QIMLineDetails.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal/platform/QIMPlatformProcess.h"

namespace qimhost {

std::atomic<LineDetails> gLineDetails{kNoDetails};

void SetLineDetails(LineDetails details) noexcept {
  ReadFractions((details & (kDetailMilliseconds | kDetailMicroseconds)) != 0);
  gLineDetails.store(details, std::memory_order_relaxed);
}

namespace {

// Two decimal digits at a time: half the divisions of one at a time, on
// every line that shows a fraction or a thread id.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

// The two digits of `value`, below 100.
const char* Pair(std::uint32_t value) {
  return kDigitPairs + std::size_t{2} * value;
}

// Writes the last `digits` decimal digits of `value`, leading zeros
// included, and returns the end.
char* PutDigits(char* out, std::uint32_t value, int digits) {
  char* at = out + digits;
  for (; at - out >= 2; value /= 100) {
    at -= 2;
    std::memcpy(at, Pair(value % 100), 2);
  }
  if (at != out) *out = static_cast<char>('0' + value % 10);
  return out + digits;
}

// The same for the six digits of microseconds, unrolled: every line that
// shows them writes them.
char* PutSixDigits(char* out, std::uint32_t value) {
  std::memcpy(out, Pair(value / 10000), 2);
  std::memcpy(out + 2, Pair(value / 100 % 100), 2);
  std::memcpy(out + 4, Pair(value % 100), 2);
  return out + 6;
}

}  // namespace

bool AddLineDetails(LineBuffer& line, LineDetails details,
                    LineDetailsMemo& memo) noexcept {
  const std::size_t pieceSize = memo.timeSize;
  const std::size_t at = line.size() - pieceSize;
  const bool universal = (details & kDetailUtc) != 0;
  LineTime time;
  if (!TakeLineTime(time, universal, line.data() + at, pieceSize)) {
    return true;
  }
  memo.timeSize = LineDetailsMemo::kNoTime;
  if (universal && time.universalSize == 0) return true;
  // The longest: the time in UTC, ".123456", " +0100", " - " and a thread
  // id; the local time stays where it is.
  char added[LineTime::kLongest + 3 + 7 + 6 + sizeof memo.threadId];
  char* end = added;
  if (universal) {
    std::memcpy(end, time.universal, sizeof time.universal);
    end += time.universalSize;
  }
  if (time.toTheSecond && (details & kDetailMilliseconds) != 0) {
    *end++ = '.';
    end =
        PutDigits(end, static_cast<std::uint32_t>(time.microseconds / 1000), 3);
  } else if (time.toTheSecond && (details & kDetailMicroseconds) != 0) {
    *end++ = '.';
    end = PutSixDigits(end, static_cast<std::uint32_t>(time.microseconds));
  }
  if ((details & (kDetailZone | kDetailUtc)) != 0) {
    const int minutes = universal ? 0 : time.zoneMinutes;
    *end++ = ' ';
    *end++ = minutes < 0 ? '-' : '+';
    const auto offset = static_cast<std::uint32_t>(std::abs(minutes));
    end = PutDigits(end, offset / 60 * 100 + offset % 60, 4);
  }
  if ((details & kDetailThread) != 0) {
    if (memo.threadIdSize == 0) {
      char* const idEnd =
          std::to_chars(memo.threadId, memo.threadId + sizeof memo.threadId,
                        static_cast<std::uint32_t>(CurrentThreadId()))
              .ptr;
      memo.threadIdSize = static_cast<unsigned char>(idEnd - memo.threadId);
    }
    std::memcpy(end, " - ", 3);
    std::memcpy(end + 3, memo.threadId, sizeof memo.threadId);
    end += 3 + memo.threadIdSize;
  }
  const auto size = static_cast<std::size_t>(end - added);
  char* const room = line.makeRoom(universal ? at : at + pieceSize,
                                   universal ? pieceSize : 0, size);
  if (room == nullptr) return false;
  MoveBytes(room, added, size);
  return true;
}

}  // namespace qimhost
