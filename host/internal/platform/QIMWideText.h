// UTF-8, the facility's text, to and from UTF-16, the text of the Windows
// API: environment variables, file names and the debugger output.
#ifndef HOST_INTERNAL_PLATFORM_QIMWIDETEXT_H
#define HOST_INTERNAL_PLATFORM_QIMWIDETEXT_H

#if defined(_WIN32)

#include <cstddef>
#include <string>

namespace qimhost {

/// The `size` bytes of UTF-8 at `text` as UTF-16. A sequence that is not
/// UTF-8 becomes U+FFFD, unless `exact`: then the result is empty and
/// `valid` false. Text over 1 GiB is refused the same way.
std::wstring WideFromUtf8(const char* text, std::size_t size, bool exact,
                          bool& valid);

/// The `size` UTF-16 units at `text` as UTF-8; an unpaired surrogate
/// becomes U+FFFD.
std::string Utf8FromWide(const wchar_t* text, std::size_t size);

}  // namespace qimhost

#endif  // _WIN32

#endif  // HOST_INTERNAL_PLATFORM_QIMWIDETEXT_H
