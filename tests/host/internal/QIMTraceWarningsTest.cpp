// The facility's warnings about conditions that keep coming back: at most
// one every few seconds for each cause, the next one counting those held
// back.
#include <gtest/gtest.h>

#include <cstdint>

#include "internal/QIMTraceWarnings.h"

namespace {

using qimhost::kWarningIntervalMilliseconds;
using qimhost::WarningGates;
using qimhost::WarningKind;

TEST(QIMTraceWarningsTest, OneWarningOfACauseInAWhile) {
  constexpr std::int64_t kStart = 1000000;
  constexpr std::int64_t kInterval = kWarningIntervalMilliseconds;
  const struct {
    const char* what;
    std::int64_t at;  // after kStart
    WarningKind kind;
    int code;
    bool admitted;
    unsigned long heldBack;  // said by the one admitted
  } kSteps[] = {
      {"the first of a cause", 0, WarningKind::kCannotWrite, 28, true, 0},
      {"the same again at once", 1, WarningKind::kCannotWrite, 28, false, 0},
      {"and again", 2, WarningKind::kCannotWrite, 28, false, 0},
      {"another code", 3, WarningKind::kCannotWrite, 5, true, 0},
      {"another kind, same code", 4, WarningKind::kLockHeld, 28, true, 0},
      {"just before the interval", kInterval - 1, WarningKind::kCannotWrite,
       28, false, 0},
      {"once the interval has passed", kInterval, WarningKind::kCannotWrite,
       28, true, 3},
      {"then held back again", kInterval + 1, WarningKind::kCannotWrite, 28,
       false, 0},
      {"long after, none held back since", 10 * kInterval,
       WarningKind::kCannotWrite, 5, true, 0},
      {"the third of the first cause", 10 * kInterval + 1,
       WarningKind::kCannotWrite, 28, true, 1},
  };
  WarningGates gates;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    unsigned long heldBack = 99;
    EXPECT_EQ(step.admitted,
              gates.admit(step.kind, step.code, kStart + step.at, heldBack));
    if (step.admitted) {
      EXPECT_EQ(step.heldBack, heldBack);
    }
  }
}

TEST(QIMTraceWarningsTest, HeldBackLineCountsTheWarnings) {
  EXPECT_EQ("QIM_TRACE_FILE: 1 warning like the next one held back",
            qimhost::HeldBackLine("QIM_TRACE_FILE", 1));
  EXPECT_EQ("QIM_TRACE_FILE: 65253 warnings like the next one held back",
            qimhost::HeldBackLine("QIM_TRACE_FILE", 65253));
}

}  // namespace
