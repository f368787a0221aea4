#include "internal/QIMNumberFormat.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace qimhost {
namespace {

enum class Argument { kInt, kDouble };

// True when `format` consumes exactly one argument of the given kind. A
// format that printf would read differently (a second conversion, '*', %n,
// %s, a length modifier that widens the argument) is refused rather than
// handed to snprintf, which would read arguments that were never passed.
bool FitsOneNumber(const char* format, Argument kind) {
  int conversions = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (kind == Argument::kInt && *p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    }
    if (*p == '\0') return false;
    const char* accepted = kind == Argument::kInt ? "diouxXc" : "eEfFgGaA";
    if (std::strchr(accepted, *p) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

// Decimal text of `value`, without the cost of a printf call.
int FormatDecimal(InlineText& out, int value) {
  // Built from the end of `digits`, at most 11 bytes before kEnd, and then
  // copied as one fixed-size chunk.
  constexpr std::size_t kEnd = 12;
  char digits[kEnd + InlineText::kShortChunk] = {};
  char* p = digits + kEnd;
  // Negate in unsigned arithmetic so that INT_MIN works.
  unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value)
                                 : static_cast<unsigned>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  const auto size = static_cast<std::size_t>(digits + kEnd - p);
  out.assignShort(p, size);
  return static_cast<int>(size);
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
// Only called with formats that FitsOneNumber accepted for `Number`.
template <typename Number>
int PrintChecked(InlineText& out, Number value, const char* format) {
  char small[64];
  const int length = std::snprintf(small, sizeof small, format, value);
  if (length < 0) return -1;
  const auto size = static_cast<std::size_t>(length);
  if (size < sizeof small) {
    out.assign(small, size);
    return length;
  }
  // A wide field: print again into a buffer of the exact size.
  std::vector<char> large(size + 1);
  std::snprintf(large.data(), large.size(), format, value);
  out.assign(large.data(), size);
  return length;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Any int format but "%d"; apart, so that the decimal path of every int
// insertion sets up no frame for printf.
[[gnu::noinline]] int FormatIntChecked(InlineText& out, int value,
                                       const char* format) {
  if (!FitsOneNumber(format, Argument::kInt)) return -1;
  return PrintChecked(out, value, format);
}

}  // namespace

int FormatNumber(InlineText& out, int value, const char* format) {
  if (format == nullptr) return -1;
  // "%d", tested byte by byte: every int insertion comes this way.
  if (format[0] == '%' && format[1] == 'd' && format[2] == '\0') {
    return FormatDecimal(out, value);
  }
  return FormatIntChecked(out, value, format);
}

int FormatNumber(InlineText& out, double value, const char* format) {
  if (format == nullptr || !FitsOneNumber(format, Argument::kDouble)) {
    return -1;
  }
  return PrintChecked(out, value, format);
}

}  // namespace qimhost
