// The syntaxes of the trace settings, parsed: the entries of QIM_TRACE, and
// the settings file that holds such entries a line at a time.
#ifndef HOST_INTERNAL_QIMTRACESETTINGS_H
#define HOST_INTERNAL_QIMTRACESETTINGS_H

#include <cstddef>
#include <optional>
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

/// What a `+details` entry asks trace lines to show beyond their text: a
/// set of these bits. At most one of the fractions, and one of the zones.
using LineDetails = unsigned;
constexpr LineDetails kNoDetails = 0;
constexpr LineDetails kDetailThread = 1U << 0;        // "thread"
constexpr LineDetails kDetailMilliseconds = 1U << 1;  // "ms"
constexpr LineDetails kDetailMicroseconds = 1U << 2;  // "us"
constexpr LineDetails kDetailZone = 1U << 3;          // "zone"
constexpr LineDetails kDetailUtc = 1U << 4;           // "utc"

/// The most warnings that one setting text gives, one per malformed entry;
/// one more line counts the malformed entries beyond them.
constexpr int kMostWarnings = 20;

struct ParsedSettings {
  std::vector<SettingEntry> entries;  // in the order given
  // The line details that the last `+details` entry gives, if any.
  std::optional<LineDetails> details;
  // Whether the last `+crash` entry asks for the crash report, if any.
  std::optional<bool> crash;
  // The count of recent lines that the last `+recent=N` entry asks the
  // recorder to keep (0 for `+recent=off`), if any.
  std::optional<int> recent;
  // Set by a `+recent=write` entry: the recent lines are written once,
  // when the settings are applied.
  bool writeRecent = false;
  // One line per malformed entry, no '\n', up to kMostWarnings; then one
  // line that says how many more were not warned about.
  std::vector<std::string> warnings;
  int malformed = 0;  // every malformed entry, warned about or not
};

/// Parses a comma-separated list of entries: `NAME`, `NAME=MIN-MAX`,
/// `NAME=MIN-`, `NAME=-MAX` or `NAME=off`, a level a number or a level's
/// name. Malformed entries are left out, the first kMostWarnings of
/// them each with a warning that starts with `source` and shows the entry
/// with non-printable bytes escaped. A null text holds no entries.
///
/// The entry `+details=` gives the line details: the words `thread`, `ms`
/// or `us`, `zone` or `utc`, joined by '+', or `off` for none.
/// `+crash=on` or `+crash=off` asks for the crash report or takes it away;
/// `+recent=N` (1 to kMostRecentLines of QIMRecentLines.h) keeps the last
/// N lines that the range hid, `+recent=off` none, and `+recent=write`
/// writes the ones kept.
ParsedSettings ParseTraceSettings(const char* text, const char* source);

/// The most malformed entries that one reading of a settings file warns
/// about; one more line counts the others.
constexpr std::size_t kMostSettingsFileWarnings = 20;

/// The most bytes of a malformed entry of a settings file that its warning
/// quotes: enough to find the entry on its line, too few to give away the
/// lines of a file that holds secrets rather than settings.
constexpr std::size_t kQuotedOfSettingsFile = 12;

/// Reads the text of a settings file: entries in the QIM_TRACE syntax,
/// separated by commas or line ends ("\n" or "\r\n"), with blank lines and
/// comments from '#' to the end of the line. Each warning starts with
/// `shownPath` and the line number ("flp.conf:3: ignoring ..."), quotes at
/// most kQuotedOfSettingsFile bytes of the entry ("ignoring malformed entry
/// beginning \"root:$6$Zy4s\": ..."), and at most kMostSettingsFileWarnings
/// of them are kept, then a line that counts the others.
ParsedSettings ParseSettingsFile(const std::string& text,
                                 const std::string& shownPath);

/// `c` in lower case when it is an ASCII capital letter: names and words of
/// the settings compare without regard to case where they are allowed to.
inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACESETTINGS_H
