// The text of integers and addresses, built on the stack: shared by the
// stream's insertions and the results of QIMFLPTraceScope, so that a value
// reads the same in both.
#ifndef TRACES_INTERNAL_QIMFLPVALUETEXT_H
#define TRACES_INTERNAL_QIMFLPVALUETEXT_H

#include <cstdint>
#include <type_traits>

namespace qimflp {

/// Room for any 64-bit integer in decimal, or an address in hex, and a NUL.
struct ValueText {
  char text[24];
};

/// `lead`, then the digits of `value` in `base` (10 or 16, lowercase). Written
/// by hand: std::to_chars brings tables with default visibility that the module
/// would export.
inline ValueText DigitsText(const char* lead, std::uint64_t value,
                            unsigned base) noexcept {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  ValueText shown{};
  char* out = shown.text;
  while (*lead != '\0') *out++ = *lead++;
  while (count > 0) *out++ = reversed[--count];
  *out = '\0';
  return shown;
}

/// The value in decimal, as "%lld" and "%llu" print it.
template <typename Integer>
ValueText DecimalText(Integer value) noexcept {
  static_assert(std::is_integral<Integer>::value && sizeof(Integer) <= 8,
                "an integer of at most 64 bits");
  if constexpr (std::is_signed<Integer>::value) {
    if (value < 0) {
      // Negated as unsigned, so that the lowest value has its digits too.
      return DigitsText("-", 0 - static_cast<std::uint64_t>(value), 10);
    }
  }
  return DigitsText("", static_cast<std::uint64_t>(value), 10);
}

/// "0x" and the address in lowercase hex, "0x0" for null: unlike "%p", the
/// same text on every platform.
inline ValueText AddressText(const void* address) noexcept {
  return DigitsText("0x", reinterpret_cast<std::uintptr_t>(address), 16);
}

}  // namespace qimflp

#endif  // TRACES_INTERNAL_QIMFLPVALUETEXT_H
