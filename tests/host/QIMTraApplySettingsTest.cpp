/*
 * Applies trace settings given as text and checks their effect in two places: the range a newly
 * built QIMTraControle reports, and the lines an open channel lets through. The tests use channel
 * names of their own, because a setting stays in force for its channel after the call.
 */
#include "QIMTraApplySettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "QIMTraControle.h"
#include "QIMTrace.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::TraceCaptureTest;
using Strings = std::vector<std::string>;

class QIMTraApplySettingsTest : public TraceCaptureTest {
 protected:
  static QIMTrace Open(const char* name) {
    return QIMTrace(name, nullptr, QIMTraModeStandard, "STDERR", 64);
  }

  // One line per level, at 200, 300, 400 and 500: what the channel shows.
  Strings shownBy(QIMTrace& channel) {
    capture_->clear();
    // Text and line end go out at the same level, so a hidden level leaves neither text nor an
    // empty line.
    for (const int level : {200, 300, 400, 500}) {
      channel.TraPut(level, std::to_string(level).c_str());
      channel.TraPutLN(level, "");
    }
    return lines();
  }
};

TEST_F(QIMTraApplySettingsTest, ChannelAndNextControlSeeEachChange) {
  QIMTrace channel = Open("HOSTAPPLY");
  capture_->setFlag("HOSTAPPLY", 0);  // put back as it was after the test
  // The steps build on each other: the null entry changes nothing and so expects the range of the
  // step before it. "off" is an empty range, with its minimum above its maximum, and of two
  // entries for one channel the later holds.
  const struct {
    const char* entries;
    int min, max;
    Strings shown;
  } kSteps[] = {
      {"HOSTAPPLY=400-500", 400, 500, {"400", "500"}},
      {" HOSTAPPLY = -5 - 300 ", -5, 300, {"200", "300"}},
      {nullptr, -5, 300, {"200", "300"}},
      {"HOSTAPPLY=off", INT_MAX, INT_MIN, {}},
      {"HOSTAPPLY", INT_MIN, INT_MAX, {"200", "300", "400", "500"}},
      {"HOSTAPPLY=300-300,HOSTAPPLY=500-500", 500, 500, {"500"}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.entries != nullptr ? step.entries : "null");
    EXPECT_EQ(0, QIMTraApplySettings(step.entries, "test"));
    QIMTraControle control("HOSTAPPLY");
    EXPECT_EQ(step.min, control.TraGetLevelMin());
    EXPECT_EQ(step.max, control.TraGetLevelMax());
    EXPECT_EQ(step.shown, shownBy(channel));
  }
}

TEST_F(QIMTraApplySettingsTest, OffHoldsWhenTheFlagIsSetAgain) {
  QIMTrace channel = Open("HOSTAPPLYOFF");
  capture_->setFlag("HOSTAPPLYOFF", 1);
  ASSERT_EQ(Strings({"200", "300", "400", "500"}), shownBy(channel));
  EXPECT_EQ(0, QIMTraApplySettings("HOSTAPPLYOFF=off", "test"));
  EXPECT_EQ(0, *channel._pActivationFlag);
  *channel._pActivationFlag = 1;  // what activate() does
  // The flag is 1 again, but the empty range left by "off" still hides all four levels.
  EXPECT_EQ(Strings{}, shownBy(channel));
  EXPECT_EQ(INT_MAX, QIMTraControle("HOSTAPPLYOFF").TraGetLevelMin());
}

TEST_F(QIMTraApplySettingsTest, ChannelOpenedAfterwardsStartsWithTheSetting) {
  EXPECT_EQ(0, QIMTraApplySettings("HOSTAPPLYLATER=250-450", "test"));
  QIMTrace channel = Open("HOSTAPPLYLATER");
  // Sets the flag to the value it already has, so that it is put back after the test.
  capture_->setFlag("HOSTAPPLYLATER", *channel._pActivationFlag);
  EXPECT_NE(0, *channel._pActivationFlag);
  QIMTraControle control("HOSTAPPLYLATER");
  EXPECT_EQ(250, control.TraGetLevelMin());
  EXPECT_EQ(450, control.TraGetLevelMax());
  // Of the four levels, 200 lies below 250 and 500 above 450.
  EXPECT_EQ(Strings({"300", "400"}), shownBy(channel));
}

}  // namespace
