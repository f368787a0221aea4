#include "QIMTime.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "internal/QIMClock.h"
#include "internal/QIMPlatform.h"

namespace qimhost {
namespace {

constexpr long long kNotPinned = LLONG_MIN;
std::atomic<long long> gPinned{kNotPinned};

}  // namespace

std::time_t Now() noexcept {
  const long long pinned = gPinned.load(std::memory_order_relaxed);
  if (pinned != kNotPinned) return static_cast<std::time_t>(pinned);
  return std::time(nullptr);
}

void PinClock(std::time_t moment) noexcept {
  gPinned.store(static_cast<long long>(moment), std::memory_order_relaxed);
}

void UnpinClock() noexcept {
  gPinned.store(kNotPinned, std::memory_order_relaxed);
}

}  // namespace qimhost

namespace {

// The last conversion of this thread. Trivially destructible, so it stays
// usable while the thread's other objects are destroyed.
struct TimeText {
  static constexpr std::size_t kLongest = 63;
  bool valid;
  std::time_t second;
  std::size_t formatSize;
  char format[kLongest + 1];
  std::size_t textSize;
  char text[kLongest + 1];
};
thread_local TimeText tlsLastText;

// strftime's text for `moment` into `out`, which holds `size` bytes; 0
// when the text is empty or does not fit.
std::size_t Format(std::time_t moment, const char* format, char* out,
                   std::size_t size) {
  struct tm local {};
  if (!qimhost::ToLocalTime(moment, local) || format[0] == '\0') return 0;
  return std::strftime(out, size, format, &local);
}

// The same for any length up to 64 KiB, on the heap: strftime returns 0
// both for an empty result and for too small a buffer.
QIMUnicodeString FormatLong(std::time_t moment, const char* format) {
  std::vector<char> out;
  for (std::size_t size = 1024; size <= std::size_t{64} * 1024; size *= 8) {
    out.resize(size);
    if (Format(moment, format, out.data(), size) != 0) {
      return QIMUnicodeString(out.data());
    }
  }
  return QIMUnicodeString();
}

}  // namespace

QIMTime::QIMTime() : seconds_(qimhost::Now()) {}

QIMUnicodeString QIMTime::ConvertToString(const QIMUnicodeString& format,
                                          int /*reserved*/) const {
  const char* pattern = format.ConvertToChar();
  const std::size_t patternSize = std::strlen(pattern);
  TimeText& last = tlsLastText;
  if (last.valid && last.second == seconds_ && last.formatSize == patternSize &&
      std::memcmp(last.format, pattern, patternSize) == 0) {
    return QIMUnicodeString(last.text);
  }
  // A time text fits this buffer; only a format that makes a longer one
  // needs the heap.
  char text[128];
  const std::size_t textSize = Format(seconds_, pattern, text, sizeof text);
  if (textSize == 0) return FormatLong(seconds_, pattern);
  if (patternSize <= TimeText::kLongest && textSize <= TimeText::kLongest) {
    last.valid = true;
    last.second = seconds_;
    last.formatSize = patternSize;
    std::memcpy(last.format, pattern, patternSize + 1);
    last.textSize = textSize;
    std::memcpy(last.text, text, textSize + 1);
  }
  return QIMUnicodeString(text);
}
