#include "QIMTime.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "internal/QIMClock.h"
#include "internal/QIMHeldLocks.h"
#include "internal/QIMPlatformProcess.h"
#include "internal/QIMPlatformThreads.h"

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

// The last conversion of this thread: the header's format and text are 17
// bytes each. Trivially destructible, so it stays usable while the thread's
// other objects are destroyed; in static TLS, as every header reads it.
struct TimeText {
  static constexpr std::size_t kLongest = 31;
  std::time_t second;
  // 0 while nothing is kept: an empty format makes no text to keep.
  unsigned char formatSize;
  unsigned char textSize;
  char format[kLongest + 1];
  char text[kLongest + 1];
};
thread_local TimeText tlsLastText QIMHOST_FAST_TLS = {};

// Whether `size` bytes, at most TimeText::kLongest, are equal: as two
// overlapping chunks rather than a call, since every header compares its
// format.
bool SameBytes(const char* a, const char* b, std::size_t size) noexcept {
  if (size >= 16) {
    return std::memcmp(a, b, 16) == 0 &&
           std::memcmp(a + size - 16, b + size - 16, 16) == 0;
  }
  if (size >= 8) {
    return std::memcmp(a, b, 8) == 0 &&
           std::memcmp(a + size - 8, b + size - 8, 8) == 0;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// strftime's text for `moment` into `out`, which holds `size` bytes; 0
// when the text is empty or does not fit.
std::size_t Format(std::time_t moment, const char* format, char* out,
                   std::size_t size) {
  const qimhost::Holding noted(qimhost::kHeldTimeZone);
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

// The conversion when the text this thread kept does not answer; the
// text is kept when it and `pattern` are short enough.
[[gnu::noinline]] QIMUnicodeString Convert(std::time_t moment,
                                           const char* pattern,
                                           std::size_t patternSize) {
  // A signal handler on a thread that converts a time itself: the C
  // library's conversion holds a lock that it would wait for. The text of
  // the thread's last conversion, which is a second old or so.
  if (qimhost::HoldsLock(qimhost::kHeldTimeZone)) {
    return QIMUnicodeString(tlsLastText.text);
  }
  // A time text fits this buffer; only a format that makes a longer one
  // needs the heap.
  char text[128];
  const std::size_t textSize = Format(moment, pattern, text, sizeof text);
  if (textSize == 0) return FormatLong(moment, pattern);
  if (patternSize <= TimeText::kLongest && textSize <= TimeText::kLongest) {
    TimeText& last = tlsLastText;
    last.second = moment;
    last.formatSize = static_cast<unsigned char>(patternSize);
    std::memcpy(last.format, pattern, patternSize + 1);
    last.textSize = static_cast<unsigned char>(textSize);
    std::memcpy(last.text, text, textSize + 1);
  }
  return QIMUnicodeString(text);
}

}  // namespace

QIMTime::QIMTime() : seconds_(qimhost::Now()) {}

QIMUnicodeString QIMTime::ConvertToString(const QIMUnicodeString& format,
                                          int /*reserved*/) const {
  const TimeText& last = tlsLastText;
  if (last.formatSize == format.size() && last.second == seconds_ &&
      SameBytes(last.format, format.ConvertToChar(), format.size())) {
    return QIMUnicodeString(last.text, last.textSize);
  }
  return Convert(seconds_, format.ConvertToChar(), format.size());
}
