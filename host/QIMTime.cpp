#include "QIMTime.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "internal/QIMClock.h"
#include "internal/platform/QIMHeldLocks.h"
#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {
namespace {

// The microseconds of a moment take the low 20 bits of its packed form,
// the second the bits above them.
constexpr int kMicrosecondBits = 20;
constexpr std::int64_t kMicrosecondMask = (std::int64_t{1} << 20) - 1;

constexpr long long kNotPinned = LLONG_MIN;
std::atomic<long long> gPinned{kNotPinned};  // packed
std::atomic<bool> gReadsFractions{false};

std::int64_t Pack(Moment moment) noexcept {
  return static_cast<std::int64_t>(moment.second) * (kMicrosecondMask + 1) +
         moment.microseconds;
}

Moment Unpack(std::int64_t packed) noexcept {
  // An arithmetic shift: the second before the epoch stays negative.
  return Moment{static_cast<std::time_t>(packed >> kMicrosecondBits),
                static_cast<int>(packed & kMicrosecondMask)};
}

// The current moment, packed, or the pinned one while a pin is set.
std::int64_t Now() noexcept {
  const long long pinned = gPinned.load(std::memory_order_relaxed);
  if (pinned != kNotPinned) return pinned;
  if (!gReadsFractions.load(std::memory_order_relaxed)) {
    return Pack(Moment{std::time(nullptr), 0});
  }
  return Pack(RealTime());
}

}  // namespace

void ReadFractions(bool wanted) noexcept {
  gReadsFractions.store(wanted, std::memory_order_relaxed);
}

void PinClock(std::time_t moment, int microseconds) noexcept {
  gPinned.store(Pack(Moment{moment, microseconds}), std::memory_order_relaxed);
}

void UnpinClock() noexcept {
  gPinned.store(kNotPinned, std::memory_order_relaxed);
}

}  // namespace qimhost

namespace {

using qimhost::LineTime;
using qimhost::Moment;

// The last conversion of this thread: the header's format and text are 17
// bytes each. Trivially destructible, so it stays usable while the thread's
// other objects are destroyed; in static TLS, as every header reads it.
struct TimeText {
  static constexpr std::size_t kLongest = LineTime::kLongest;
  std::time_t second;
  int microseconds;  // of the QIMTime converted last
  // 0 while nothing is kept: an empty format makes no text to keep.
  unsigned char formatSize;
  unsigned char textSize;
  // Set by each conversion whose text is kept, until a trace line takes it.
  bool untaken;
  // Whether the rest was worked out for this second and format: when a
  // line that shows details first takes the text.
  bool detailed;
  bool toTheSecond;
  unsigned char universalSize;
  int zoneMinutes;
  char format[kLongest + 1];
  char text[kLongest + 1];
  char universal[kLongest + 1];
};
thread_local TimeText tlsLastText QIMHOST_FAST_TLS = {};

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
[[gnu::noinline]] QIMUnicodeString Convert(Moment moment, const char* pattern,
                                           std::size_t patternSize) {
  const std::time_t second = moment.second;
  TimeText& last = tlsLastText;
  // A signal handler on a thread that converts a time itself: the C
  // library's conversion holds a lock that it would wait for. The text of
  // the thread's last conversion, which is a second old or so.
  if (qimhost::HoldsLock(qimhost::kHeldTimeZone)) {
    return QIMUnicodeString(last.text);
  }
  // A time text fits this buffer; only a format that makes a longer one
  // needs the heap.
  char text[128];
  const std::size_t textSize = Format(second, pattern, text, sizeof text);
  const bool kept = textSize != 0 && patternSize <= TimeText::kLongest &&
                    textSize <= TimeText::kLongest;
  last.untaken = kept;
  if (textSize == 0) return FormatLong(second, pattern);
  if (kept) {
    last.second = second;
    last.microseconds = moment.microseconds;
    last.formatSize = static_cast<unsigned char>(patternSize);
    std::memcpy(last.format, pattern, patternSize + 1);
    last.textSize = static_cast<unsigned char>(textSize);
    std::memcpy(last.text, text, textSize + 1);
    last.detailed = false;
  }
  return QIMUnicodeString(text);
}

// Whether `format` ends with the seconds, %S (and not with "%%S", a '%'
// and an 'S').
bool EndsWithSeconds(const char* format, std::size_t size) noexcept {
  if (size < 2 || format[size - 1] != 'S') return false;
  std::size_t percents = 0;
  while (percents < size - 1 && format[size - 2 - percents] == '%') {
    ++percents;
  }
  return percents % 2 == 1;
}

// How far `local` lies ahead of `universal`, the same moment, in minutes;
// the two are at most a day apart.
int OffsetMinutes(const std::tm& local, const std::tm& universal) noexcept {
  int days = local.tm_yday - universal.tm_yday;
  if (local.tm_year != universal.tm_year) {
    days = local.tm_year > universal.tm_year ? 1 : -1;
  }
  return (days * 24 + local.tm_hour - universal.tm_hour) * 60 + local.tm_min -
         universal.tm_min;
}

// What the details of a line need beyond the text kept: once per second
// and format.
void Detail(TimeText& last) noexcept {
  const qimhost::Holding noted(qimhost::kHeldTimeZone);
  struct tm local {};
  struct tm universal {};
  last.toTheSecond = EndsWithSeconds(last.format, last.formatSize);
  last.zoneMinutes = 0;
  last.universalSize = 0;
  if (qimhost::ToLocalTime(last.second, local) &&
      qimhost::ToUniversalTime(last.second, universal)) {
    last.zoneMinutes = OffsetMinutes(local, universal);
    last.universalSize = static_cast<unsigned char>(std::strftime(
        last.universal, sizeof last.universal, last.format, &universal));
  }
  last.detailed = true;
}

}  // namespace

namespace qimhost {

namespace {

// What the details of the first line of a second and format need: out of
// TakeLineTime's way, so that the others need not keep their arguments
// across a call. A signal handler whose thread converts a time gives its
// line no details: the conversion would wait for the C library's lock.
[[gnu::noinline]] bool DetailLastText() noexcept {
  if (HoldsLock(kHeldTimeZone)) return false;
  Detail(tlsLastText);
  return true;
}

}  // namespace

std::size_t UntakenTimeSize() noexcept {
  const TimeText& last = tlsLastText;
  return last.untaken ? last.textSize : 0;
}

bool TakeLineTime(LineTime& time, bool universal, const char* piece,
                  std::size_t size) noexcept {
  TimeText& last = tlsLastText;
  if (!last.untaken || size != last.textSize ||
      !SameShortBytes(piece, last.text, size)) {
    return false;
  }
  if (!last.detailed && !DetailLastText()) return false;
  last.untaken = false;
  time.microseconds = last.microseconds;
  time.zoneMinutes = last.zoneMinutes;
  time.toTheSecond = last.toTheSecond;
  time.universalSize = universal ? last.universalSize : 0;
  if (universal) {
    std::memcpy(time.universal, last.universal, sizeof time.universal);
  }
  return true;
}

}  // namespace qimhost

QIMTime::QIMTime() : moment_(qimhost::Now()) {}

QIMUnicodeString QIMTime::ConvertToString(const QIMUnicodeString& format,
                                          int /*reserved*/) const {
  static_assert(sizeof TimeText::text >= QIMUnicodeString::kKeptTime,
                "the string copies the kept text in one piece");
  TimeText& last = tlsLastText;
  const Moment moment = qimhost::Unpack(moment_);
  if (last.formatSize == format.size() && last.second == moment.second &&
      qimhost::SameShortBytes(last.format, format.ConvertToChar(),
                              format.size())) {
    last.microseconds = moment.microseconds;
    last.untaken = true;
    return QIMUnicodeString(last.text, last.textSize);
  }
  return Convert(moment, format.ConvertToChar(), format.size());
}
