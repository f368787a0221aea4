#include "internal/QIMTraceObserver.h"

#include "internal/QIMClock.h"
#include "internal/QIMTraceSettings.h"

namespace qimhost {

std::atomic<TraceObserver*> gObserver{nullptr};

namespace {

// The observer is in place before any piece is sent its way, and is gone
// only once none is.
void SetObserver(TraceObserver* observer) {
  if (observer != nullptr) {
    gObserver.store(observer, std::memory_order_release);
    ObserveChannels(true);
  } else {
    ObserveChannels(false);
    gObserver.store(nullptr, std::memory_order_release);
  }
}

std::vector<std::string> DescribeSettings(const char* text,
                                          std::vector<std::string>& warnings) {
  const ParsedSettings parsed = ParseTraceSettings(text, "QIM_TRACE");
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

}  // namespace

const TraceSeamHooks& TraceSeam() noexcept {
  static const TraceSeamHooks hooks{
      SetObserver,  ObtainChannel,   SetChannelRange, SetChannelFlag,
      SaveChannel,  RestoreChannel,  PinClock,        UnpinClock,
      OpenChannels, DescribeSettings};
  return hooks;
}

}  // namespace qimhost
