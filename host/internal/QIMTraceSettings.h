// The QIM_TRACE setting syntax: parsing and the settings it yields.
#ifndef HOST_INTERNAL_QIMTRACESETTINGS_H
#define HOST_INTERNAL_QIMTRACESETTINGS_H

#include <string>
#include <vector>

namespace qimhost {

/// What one entry asks of a channel.
struct ChannelSetting {
  enum class Kind { kAllLevels, kRange, kOff };
  Kind kind = Kind::kAllLevels;
  int min = 0;  // kRange only
  int max = 0;  // kRange only
};

/// One well-formed entry: a channel name ("*" for every channel without an
/// entry of its own) and its setting.
struct SettingEntry {
  std::string name;
  ChannelSetting setting;
};

/// The most warnings that one setting text gives, one per malformed entry;
/// one more line counts the malformed entries beyond them.
constexpr int kMostWarnings = 20;

struct ParsedSettings {
  std::vector<SettingEntry> entries;  // in the order given
  // One line per malformed entry, no '\n', up to kMostWarnings; then one
  // line that says how many more were not warned about.
  std::vector<std::string> warnings;
  int malformed = 0;  // every malformed entry, warned about or not
};

/// Parses a comma-separated list of entries: `NAME`, `NAME=MIN-MAX` or
/// `NAME=off`. Malformed entries are left out, the first kMostWarnings of
/// them each with a warning that starts with `source` and shows the entry
/// with non-printable bytes escaped. A null text holds no entries.
ParsedSettings ParseTraceSettings(const char* text, const char* source);

/// `c` in lower case when it is an ASCII capital letter: names and words of
/// the settings compare without regard to case where they are allowed to.
inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with every byte outside printable ASCII, and '\\' and '"', escaped
/// so that it can be shown safely on a terminal.
std::string EscapeForDisplay(const std::string& text);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACESETTINGS_H
