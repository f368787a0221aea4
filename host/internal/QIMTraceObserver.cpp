#include "internal/QIMTraceObserver.h"

#include "internal/QIMChannelNameHints.h"
#include "internal/QIMClock.h"
#include "internal/QIMTraceConfigFile.h"
#include "internal/QIMTraceSettings.h"

namespace qimhost {

std::atomic<TraceObserver*> gObserver{nullptr};

namespace {

void SetObserver(TraceObserver* observer) {
  gObserver.store(observer, std::memory_order_release);
}

std::vector<std::string> Describe(const ParsedSettings& parsed,
                                  std::vector<std::string>& warnings) {
  warnings = parsed.warnings;
  std::vector<std::string> described;
  for (const SettingEntry& entry : parsed.entries) {
    switch (entry.setting.kind) {
      case ChannelSetting::Kind::kAllLevels:
        described.push_back(entry.name);
        break;
      case ChannelSetting::Kind::kRange:
        described.push_back(entry.name + "=" +
                            std::to_string(entry.setting.min) + "-" +
                            std::to_string(entry.setting.max));
        break;
      case ChannelSetting::Kind::kOff:
        described.push_back(entry.name + "=off");
        break;
    }
  }
  return described;
}

std::vector<std::string> NameHints(const char* text,
                                   const std::vector<std::string>& opened) {
  ChannelNameHints hints(ParseTraceSettings(text, "QIM_TRACE").entries);
  std::vector<std::string> lines;
  for (const std::string& name : opened) {
    for (std::string& line : hints.opened(name)) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> DescribeSettings(const char* text,
                                          std::vector<std::string>& warnings) {
  return Describe(ParseTraceSettings(text, "QIM_TRACE"), warnings);
}

std::vector<std::string> DescribeSettingsFile(
    const std::string& text, const std::string& path,
    std::vector<std::string>& warnings) {
  return Describe(ParseSettingsFile(text, path), warnings);
}

}  // namespace

const TraceSeamHooks& TraceSeam() noexcept {
  static const TraceSeamHooks hooks{
      SetObserver,  ObtainChannel,    SetChannelRange, SetChannelFlag,
      SaveChannel,  RestoreChannel,   PinClock,        UnpinClock,
      OpenChannels, DescribeSettings, NameHints,       DescribeSettingsFile};
  return hooks;
}

}  // namespace qimhost
