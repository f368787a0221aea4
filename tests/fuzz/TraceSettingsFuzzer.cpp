// Fuzz target: the QIM_TRACE setting syntax. Any text must parse without
// a crash into entries that read back as themselves, and into warnings that
// quote nothing but printable ASCII; read as a settings file too, into at
// most 21 warnings that quote at most 12 bytes of an entry. The whole
// input, as the bytes of a settings file, is either no text or UTF-8 text
// without a NUL byte, which reads the same way.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "internal/QIMSettingsFileText.h"
#include "support/SettingsSyntax.h"

namespace {

using Strings = std::vector<std::string>;

std::string Joined(const Strings& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

void RequirePrintable(const Strings& warnings) {
  for (const std::string& warning : warnings) {
    for (const char c : warning) {
      const auto byte = static_cast<unsigned char>(c);
      qimfuzz::Require(byte >= 0x20 && byte < 0x7f,
                       "a warning that shows a byte unescaped", warning);
    }
  }
}

// The bytes of an entry that a warning quotes: each escape shows one.
std::size_t QuotedBytes(const std::string& warning) {
  const std::string kOpen = "malformed entry ";
  std::size_t at = warning.find(kOpen);
  if (at == std::string::npos) return 0;
  at = warning.find('"', at);
  std::size_t bytes = 0;
  for (std::size_t i = at + 1; i < warning.size() && warning[i] != '"'; ++i) {
    if (warning[i] == '\\') i += warning[i + 1] == 'x' ? 3 : 1;
    ++bytes;
  }
  return bytes;
}

// The text as a settings file: its warnings are capped, quote at most the
// start of each malformed entry, and each entry
// reads back as itself, as in QIM_TRACE.
void CheckAsSettingsFile(const std::string& text) {
  Strings warnings;
  const Strings entries =
      SettingsSyntax::DescribeSettingsFile(text, "f.conf", warnings);
  qimfuzz::Require(warnings.size() <= 21, "more than 21 warnings",
                   Joined(warnings));
  RequirePrintable(warnings);
  for (const std::string& warning : warnings) {
    qimfuzz::Require(QuotedBytes(warning) <= 12,
                     "a warning that quotes more than 12 bytes of an entry",
                     warning);
  }
  for (const std::string& entry : entries) {
    Strings again;
    qimfuzz::Require(
        SettingsSyntax::DescribeSettings(entry.c_str(), again) ==
                Strings{entry} &&
            again.empty(),
        "an entry of a settings file that does not read back as itself", entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The variable ends at its first NUL byte, as any C string does.
  const std::string text = qimfuzz::FuzzInput(data, size).takeText();
  Strings warnings;
  const Strings entries =
      SettingsSyntax::DescribeSettings(text.c_str(), warnings);

  std::size_t pieces = 1;
  for (const char c : text) pieces += c == ',' ? 1 : 0;
  qimfuzz::Require(entries.size() + warnings.size() <= pieces,
                   "more entries and warnings than pieces between commas",
                   Joined(entries) + Joined(warnings));

  // Twenty warnings at most, then one line counting the rest.
  constexpr std::size_t kMostWarnings = 20;
  qimfuzz::Require(warnings.size() <= kMostWarnings + 1, "too many warnings",
                   Joined(warnings));
  static const std::string kWarningStart =
      "QIM_TRACE: ignoring malformed entry \"";
  static const std::regex kSkipped(
      "QIM_TRACE: ignoring [1-9][0-9]* more malformed entr(y|ies) without a "
      "warning");
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const std::string& warning = warnings[i];
    qimfuzz::Require(
        i == kMostWarnings
            ? std::regex_match(warning, kSkipped)
            : warning.compare(0, kWarningStart.size(), kWarningStart) == 0,
        "a warning that does not name QIM_TRACE", warning);
  }
  RequirePrintable(warnings);

  for (const std::string& entry : entries) {
    Strings again;
    const Strings reread =
        SettingsSyntax::DescribeSettings(entry.c_str(), again);
    qimfuzz::Require(reread == Strings{entry} && again.empty(),
                     "an entry that does not read back as itself",
                     entry + "\n" + Joined(reread) + Joined(again));
  }
  CheckAsSettingsFile(text);

  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (qimhost::DecodeSettingsText(bytes) == qimhost::SettingsText::kText) {
    qimfuzz::Require(bytes.find('\0') == std::string::npos,
                     "a settings file's text that holds a NUL byte", bytes);
    CheckAsSettingsFile(bytes);
  }
  return 0;
}
