#include "internal/QIMTraceWarnings.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "internal/QIMHeldLocks.h"
#include "internal/QIMPlatformOutput.h"
#include "internal/QIMPlatformProcess.h"

namespace qimhost {
namespace {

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
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      shown += '\\';
      shown += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0f];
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

}  // namespace qimhost
