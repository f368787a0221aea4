// Hints for misspelt channel names: a channel opened under a name close to
// one that QIM_TRACE gives, but that no channel has opened, is most likely
// the one the setting meant. Without a hint the user sees no traces and no
// reason.
#ifndef HOST_INTERNAL_QIMCHANNELNAMEHINTS_H
#define HOST_INTERNAL_QIMCHANNELNAMEHINTS_H

#include <string>
#include <vector>

#include "internal/QIMTraceSettings.h"

namespace qimhost {

/// True when `a` and `b` differ, but only in case, or by one or two letters
/// inserted, removed or replaced (case aside). Names of up to four
/// characters may differ by one letter, names of one or two only in case:
/// the shorter a name, the more names lie within two letters of it.
bool IsNearName(const std::string& a, const std::string& b);

/// The channel names that settings give, and which of them a channel has
/// opened. Not thread-safe: the registry calls it under its lock.
class ChannelNameHints {
 public:
  ChannelNameHints() = default;
  /// The names of `entries`, "*" aside.
  explicit ChannelNameHints(const std::vector<SettingEntry>& entries);

  /// Notes that the channel `name` opened, for the first time in the
  /// process (so each pair is hinted at once at most). Returns one hint
  /// line (no '\n') for each given name near it that no channel has opened;
  /// none when the settings give `name` itself.
  std::vector<std::string> opened(const std::string& name);

 private:
  struct Given {
    std::string name;
    bool opened = false;
  };
  std::vector<Given> given_;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCHANNELNAMEHINTS_H
