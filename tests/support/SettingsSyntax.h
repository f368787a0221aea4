// How the facility reads the two syntaxes of the trace settings, shown as
// text for the tests: built from the host's objects (QIMHostObjects), which
// the unit tests and the settings fuzzer link.
#ifndef TESTS_SUPPORT_SETTINGSSYNTAX_H
#define TESTS_SUPPORT_SETTINGSSYNTAX_H

#include <string>
#include <vector>

#include "internal/QIMChannelNameHints.h"
#include "internal/QIMTraceSettings.h"

struct SettingsSyntax {
  /// How the settings text would be read: one description per entry kept
  /// ("NAME", "NAME=MIN-MAX", "NAME=off"), then that of the line details
  /// ("+details=thread+us+zone" in this order, "+details=off") when it
  /// sets them, and the warnings in `warnings`.
  static std::vector<std::string> DescribeSettings(
      const char* text, std::vector<std::string>& warnings) {
    return Described(qimhost::ParseTraceSettings(text, "QIM_TRACE"), warnings);
  }

  /// The same for `text` read from a settings file named `path`.
  static std::vector<std::string> DescribeSettingsFile(
      const std::string& text, const std::string& path,
      std::vector<std::string>& warnings) {
    return Described(qimhost::ParseSettingsFile(text, path), warnings);
  }

  /// The lines that opening the channels `opened`, in this order, writes
  /// about names close to those of `text` when QIM_TRACE is `text`.
  static std::vector<std::string> NameHints(
      const char* text, const std::vector<std::string>& opened) {
    qimhost::ChannelNameHints hints(
        qimhost::ParseTraceSettings(text, "QIM_TRACE").entries);
    std::vector<std::string> lines;
    for (const std::string& name : opened) {
      for (std::string& line : hints.opened(name)) lines.push_back(line);
    }
    return lines;
  }

 private:
  static std::vector<std::string> Described(
      const qimhost::ParsedSettings& parsed,
      std::vector<std::string>& warnings) {
    warnings = parsed.warnings;
    std::vector<std::string> described;
    for (const qimhost::SettingEntry& entry : parsed.entries) {
      switch (entry.setting.kind) {
        case qimhost::ChannelSetting::Kind::kAllLevels:
          described.push_back(entry.name);
          break;
        case qimhost::ChannelSetting::Kind::kRange:
          described.push_back(entry.name + "=" +
                              std::to_string(entry.setting.min) + "-" +
                              std::to_string(entry.setting.max));
          break;
        case qimhost::ChannelSetting::Kind::kOff:
          described.push_back(entry.name + "=off");
          break;
      }
    }
    if (parsed.details) described.push_back(Described(*parsed.details));
    return described;
  }

  static std::string Described(qimhost::LineDetails details) {
    const struct {
      qimhost::LineDetails detail;
      const char* word;
    } kWords[] = {{qimhost::kDetailThread, "thread"},
                  {qimhost::kDetailMilliseconds, "ms"},
                  {qimhost::kDetailMicroseconds, "us"},
                  {qimhost::kDetailZone, "zone"},
                  {qimhost::kDetailUtc, "utc"}};
    std::string words;
    for (const auto& w : kWords) {
      if ((details & w.detail) != 0) {
        words += (words.empty() ? "" : "+") + std::string(w.word);
      }
    }
    return "+details=" + (words.empty() ? std::string("off") : words);
  }
};

#endif  // TESTS_SUPPORT_SETTINGSSYNTAX_H
