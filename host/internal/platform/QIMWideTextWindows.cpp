/*
 * Each conversion calls the system twice, first without a buffer to learn the length, then to fill
 * a string of exactly that length; sizes are passed explicitly, so no terminator is needed or
 * counted.
 */
#include "internal/platform/QIMWideText.h"

#include <windows.h>

namespace qimhost {
namespace {

// The conversions count in int; no text of the facility comes near this.
constexpr std::size_t kLargestText = std::size_t{1} << 30;

}  // namespace

std::wstring WideFromUtf8(const char* text, std::size_t size, bool exact,
                          bool& valid) {
  valid = size <= kLargestText;
  std::wstring wide;
  // Empty text leaves here with `valid` true: the system call fails on a length of 0, which would
  // read as invalid text below.
  if (size == 0 || !valid) return wide;
  const DWORD flags = exact ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(size);
  const int needed =
      MultiByteToWideChar(CP_UTF8, flags, text, length, nullptr, 0);
  valid = needed > 0;
  if (!valid) return wide;
  wide.resize(static_cast<std::size_t>(needed));
  MultiByteToWideChar(CP_UTF8, flags, text, length, &wide[0], needed);
  return wide;
}

std::string Utf8FromWide(const wchar_t* text, std::size_t size) {
  std::string narrow;
  if (size == 0 || size > kLargestText) return narrow;
  const int length = static_cast<int>(size);
  // Counts bytes, not units: the single unit U+00E9 gives 2.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                         nullptr, nullptr);
  if (needed <= 0) return narrow;
  narrow.resize(static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], needed, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace qimhost
