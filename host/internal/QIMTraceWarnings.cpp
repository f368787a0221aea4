#include "internal/QIMTraceWarnings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "internal/platform/QIMHeldLocks.h"
#include "internal/platform/QIMPlatformOutput.h"
#include "internal/platform/QIMPlatformProcess.h"

namespace qimhost {
namespace {

const char kHex[] = "0123456789abcdef";

void AppendEscaped(std::string& shown, unsigned char byte) {
  shown += "\\x";
  shown += kHex[byte >> 4];
  shown += kHex[byte & 0x0f];
}

// The length of the valid UTF-8 sequence at `at` (one of `left` bytes), and
// its code point; 0 when the bytes there are no such sequence: a stray or
// missing continuation byte, an overlong form, a surrogate, or a code point
// beyond U+10FFFF.
std::size_t DecodeUtf8(const unsigned char* at, std::size_t left,
                       std::uint32_t& point) {
  const unsigned char lead = at[0];
  std::size_t length = 0;
  unsigned char low = 0x80;  // the bounds of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (left < length || at[1] < low || at[1] > high) return 0;
  point = lead & (0x7fU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xc0) != 0x80) return 0;
    point = point << 6 | (at[i] & 0x3fU);
  }
  return length;
}

// The characters beyond ASCII that a terminal does not just show: the C1
// controls, the marks and controls that reorder text, and the separators
// of lines and paragraphs.
bool IsControlBeyondAscii(std::uint32_t point) {
  return point <= 0x9f || point == 0x061c || point == 0x200e ||
         point == 0x200f || (point >= 0x2028 && point <= 0x202e) ||
         (point >= 0x2066 && point <= 0x2069);
}

WarningGates gWarningGates;

}  // namespace

void Warn(const char* line) noexcept {
  // It holds the lock of standard error as a line does: a signal handler
  // that traces meanwhile drops its line.
  const Holding noted(kHeldLines);
  const std::size_t size = std::strlen(line);
  // Warnings are short: most need no allocation, which could fail here.
  char text[512];
  if (size < sizeof text) {
    std::copy(line, line + size, text);
    text[size] = '\n';
    WriteToHandle(StandardErrorHandle(), text, size + 1);
    return;
  }
  try {
    const std::string longer = std::string(line, size) + "\n";
    WriteToHandle(StandardErrorHandle(), longer.data(), longer.size());
  } catch (const std::bad_alloc&) {
  }
}

void Warn(const std::string& line) noexcept { Warn(line.c_str()); }

std::string EscapeForDisplay(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      shown += '\\';
      shown += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      AppendEscaped(shown, byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

WarningGates::Gate& WarningGates::gateOf(std::uint64_t cause) noexcept {
  for (Gate& gate : gates_) {
    std::uint64_t owner = gate.cause.load(std::memory_order_acquire);
    if (owner == 0 && gate.cause.compare_exchange_strong(
                          owner, cause, std::memory_order_acq_rel)) {
      return gate;
    }
    if (owner == cause) return gate;
  }
  return gates_[kGates - 1];
}

bool WarningGates::admit(WarningKind kind, int code, std::int64_t now,
                         unsigned long& heldBack) noexcept {
  const std::uint64_t cause =
      static_cast<std::uint64_t>(kind) << 32 | static_cast<std::uint32_t>(code);
  Gate& gate = gateOf(cause);
  std::int64_t next = gate.next.load(std::memory_order_acquire);
  // Of two threads that find the gate open, one takes it.
  if (now < next || !gate.next.compare_exchange_strong(
                        next, now + kWarningIntervalMilliseconds,
                        std::memory_order_acq_rel)) {
    gate.held.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  heldBack = gate.held.exchange(0, std::memory_order_relaxed);
  return true;
}

std::string HeldBackLine(const char* source, unsigned long heldBack) {
  return std::string(source) + ": " + std::to_string(heldBack) +
         (heldBack == 1 ? " warning" : " warnings") +
         " like the next one held back";
}

int CauseCode(const std::string& reason) noexcept {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : reason) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  return static_cast<int>(hash);
}

bool AdmitWarning(WarningKind kind, int code,
                  unsigned long& heldBack) noexcept {
  return gWarningGates.admit(kind, code, NowMilliseconds(), heldBack);
}

std::string TextForDisplay(const std::string& text) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    if (byte >= 0x20 && byte < 0x7f) {
      shown += static_cast<char>(byte);
      ++i;
      continue;
    }
    std::uint32_t point = 0;
    const std::size_t length =
        byte < 0x80 ? 0 : DecodeUtf8(bytes + i, text.size() - i, point);
    if (length == 0) {
      AppendEscaped(shown, byte);
      ++i;
      continue;
    }
    if (IsControlBeyondAscii(point)) {
      for (std::size_t k = 0; k < length; ++k)
        AppendEscaped(shown, bytes[i + k]);
    } else {
      shown.append(text, i, length);
    }
    i += length;
  }
  return shown;
}

std::string QuotedForDisplay(const std::string& text) {
  // Before TextForDisplay, whose own escapes begin with a '\\' too.
  std::string quoted;
  quoted.reserve(text.size());
  for (const char c : text) {
#if defined(_WIN32)
    if (c == '"') quoted += '\\';
#else
    if (c == '"' || c == '\\') quoted += '\\';
#endif
    quoted += c;
  }
  return TextForDisplay(quoted);
}

}  // namespace qimhost
