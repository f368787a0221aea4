// Texts that the child program writes and the end-to-end tests expect.
#ifndef TESTS_SUPPORT_CHILDTEXTS_H
#define TESTS_SUPPORT_CHILDTEXTS_H

#include <cstddef>
#include <string>

namespace qimtest {

/// 1 MiB of every byte value but NUL and '\n', in turn: text that must pass
/// through the facility unchanged and as one line.
inline std::string LargeMessage() {
  std::string message(std::size_t{1} << 20, '\0');
  unsigned char byte = 0;
  for (char& c : message) {
    do {
      ++byte;
    } while (byte == 0 || byte == '\n');
    c = static_cast<char>(byte);
  }
  return message;
}

/// Text in Latin, Greek and Japanese script, in UTF-8: "café Ω 日本".
constexpr const char* kScriptsText =
    "caf\xc3\xa9 \xce\xa9 \xe6\x97\xa5\xe6\x9c\xac";

/// The exit code of a Windows child that ends itself abruptly, at the
/// point where a POSIX child aborts.
constexpr int kTerminatedCode = 134;

}  // namespace qimtest

#endif  // TESTS_SUPPORT_CHILDTEXTS_H
