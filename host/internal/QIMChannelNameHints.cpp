/*
 * Compares each newly opened channel name with the names from the settings and words a hint for
 * near misses. The constructor collects the distinct names; opened() first marks exact matches,
 * then tests the names still unopened with IsNearName, which bounds an edit distance by the
 * shorter name's length.
 */
#include "internal/QIMChannelNameHints.h"

#include <algorithm>

#include "internal/QIMTraceWarnings.h"

namespace qimhost {
namespace {

// Letters inserted, removed or replaced to turn `a` into `b`, case aside,
// counted up to `limit` + 1.
std::size_t EditDistance(const std::string& a, const std::string& b,
                         std::size_t limit) {
  const std::size_t longer = std::max(a.size(), b.size());
  const std::size_t shorter = std::min(a.size(), b.size());
  // The distance is at least the difference in length, so the table can be skipped.
  if (longer - shorter > limit) return limit + 1;
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace =
          previous[j - 1] +
          (LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]) ? 0 : 1);
      current[j] = std::min({replace, previous[j] + 1, current[j - 1] + 1});
    }
    // Leaves the finished row in previous, where the next round and the return read it.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace

bool IsNearName(const std::string& a, const std::string& b) {
  if (a == b) return false;
  const std::size_t shorter = std::min(a.size(), b.size());
  // Equal names have left above, so a limit of 0 admits only a difference in case: "ab" is near
  // "AB" but not "AC".
  const std::size_t limit = shorter <= 2 ? 0 : shorter <= 4 ? 1 : 2;
  return EditDistance(a, b, limit) <= limit;
}

ChannelNameHints::ChannelNameHints(const std::vector<SettingEntry>& entries) {
  for (const SettingEntry& entry : entries) {
    if (entry.name == "*") continue;
    const auto same = [&](const Given& given) {
      return given.name == entry.name;
    };
    if (std::none_of(given_.begin(), given_.end(), same)) {
      given_.push_back(Given{entry.name});
    }
  }
}

std::vector<std::string> ChannelNameHints::opened(const std::string& name) {
  std::vector<std::string> hints;
  bool givenItself = false;
  for (Given& given : given_) {
    if (given.name == name) {
      // The mark stays for later calls, which then no longer suggest this name.
      given.opened = true;
      givenItself = true;
    }
  }
  if (givenItself) return hints;
  for (const Given& given : given_) {
    if (!given.opened && IsNearName(given.name, name)) {
      hints.push_back("QIM_TRACE names \"" + given.name + "\"; the channel \"" +
                      EscapeForDisplay(name) +
                      "\" was opened: is it the one you meant?");
    }
  }
  return hints;
}

}  // namespace qimhost
