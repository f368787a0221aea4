#include "QIMTime.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "internal/QIMClock.h"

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

// strftime's text for `moment`; empty when the text is empty or longer
// than any sensible time text.
void Format(std::time_t moment, const char* format, std::vector<char>& out) {
  struct tm local {};
  if (localtime_r(&moment, &local) == nullptr || format[0] == '\0') {
    out.assign(1, '\0');
    return;
  }
  // strftime returns 0 both for an empty result and for too small a buffer.
  for (std::size_t size = 128; size <= std::size_t{64} * 1024; size *= 8) {
    out.resize(size);
    const std::size_t written = std::strftime(out.data(), size, format, &local);
    if (written != 0) {
      out.resize(written + 1);
      return;
    }
  }
  out.assign(1, '\0');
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
  std::vector<char> text;
  Format(seconds_, pattern, text);
  const std::size_t textSize = text.size() - 1;
  if (patternSize <= TimeText::kLongest && textSize <= TimeText::kLongest) {
    last.valid = true;
    last.second = seconds_;
    last.formatSize = patternSize;
    std::memcpy(last.format, pattern, patternSize + 1);
    last.textSize = textSize;
    std::memcpy(last.text, text.data(), textSize + 1);
  }
  return QIMUnicodeString(text.data());
}
