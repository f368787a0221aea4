// Hints for misspelt channel names: which names count as near, and when a
// channel that opens under one is hinted at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/QIMChannelNameHints.h"

namespace {

using qimhost::ChannelNameHints;
using qimhost::IsNearName;
using qimhost::SettingEntry;
using Strings = std::vector<std::string>;

TEST(QIMChannelNameHintsTest, NearNamesByTheirLength) {
  const struct {
    const char* a;
    const char* b;
    bool near;
  } kCases[] = {
      {"FLPTRACES", "FLPTRACES", false},
      {"FLPTRACES", "flptraces", true},
      {"FLPTRACES", "FLPTRACE", true},
      {"FLPTRACES", "FLPTRACESS", true},
      {"FLPTRACES", "FLPTRAXES", true},
      {"FLPTRACES", "FLPTARCES", true},  // two letters swapped: two replaced
      {"FLPTRACES", "FLPTRAC", true},
      {"FLPTRACES", "FLPTRA", false},
      {"FLPTRACES", "FLPXYZES", false},
      {"FLPTRACES", "fLpTrAcE", true},  // case aside, one letter removed
      {"FLPTRACES", "NETWORK", false},
      // Five letters and more: two letters apart.
      {"ABCDE", "ABXYE", true},
      {"ABCDE", "AXYZE", false},
      {"ABCDE", "ABCDEFG", true},
      {"ABCDE", "ABCDEFGH", false},
      // Three or four: one letter.
      {"ABCD", "ABCE", true},
      {"ABCD", "ABC", true},
      {"ABCD", "ABEF", false},
      {"ABCD", "ABCDEF", false},
      {"ABC", "AB", false},  // the shorter has two: case alone
      // One or two: case alone.
      {"AB", "ab", true},
      {"AB", "AC", false},
      {"AB", "A", false},
      {"a", "A", true},
      {"A", "B", false},
      {"", "A", false},
      {"", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.near, IsNearName(c.a, c.b));
    EXPECT_EQ(c.near, IsNearName(c.b, c.a));
  }
}

// The hint that opening `opened` gives for the name the settings gave.
std::string Hint(const std::string& given, const std::string& opened) {
  return "QIM_TRACE names \"" + given + "\"; the channel \"" + opened +
         "\" was opened: is it the one you meant?";
}

std::vector<SettingEntry> Entries(const Strings& names) {
  std::vector<SettingEntry> entries;
  for (const std::string& name : names)
    entries.push_back(SettingEntry{name, {}});
  return entries;
}

// Channels open one after the other in one process, each step with the
// hints it gives.
TEST(QIMChannelNameHintsTest, EachNearNameIsHintedUntilItsChannelOpens) {
  ChannelNameHints hints(
      Entries({"FLPTRACES", "*", "NETWORK", "NETWORKS", "FLPTRACES"}));
  const struct {
    const char* opened;
    Strings hints;
  } kSteps[] = {
      {"FLPTRACE", {Hint("FLPTRACES", "FLPTRACE")}},
      {"DATABASE", {}},
      // Near two names: a hint for each, in the order given.
      {"NETWORKZ", {Hint("NETWORK", "NETWORKZ"), Hint("NETWORKS", "NETWORKZ")}},
      // A name the settings give is never hinted at, nor near it once open.
      {"NETWORK", {}},
      {"NETWORKY", {Hint("NETWORKS", "NETWORKY")}},
      {"FLPTRACES", {}},
      {"FLPTRACEZ", {}},
      // The opened name is quoted as a terminal can show it.
      {"NETWORK\x1b", {Hint("NETWORKS", "NETWORK\\x1b")}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.opened);
    EXPECT_EQ(step.hints, hints.opened(step.opened));
  }
}

TEST(QIMChannelNameHintsTest, NoSettingsNoHints) {
  ChannelNameHints none;
  EXPECT_EQ(Strings{}, none.opened("FLPTRACES"));
}

}  // namespace
