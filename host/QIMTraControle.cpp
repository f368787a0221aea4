/*
 * Turns a channel name into the level bounds its settings give.
 */
#include "QIMTraControle.h"

#include <cstdint>

#include "internal/QIMTraceFacility.h"

namespace {

std::uint64_t RangeInForce(const char* name) {
  return qimhost::ReportedRange(
      qimhost::ReadSettings(qimhost::ObtainChannel(name)));
}

}  // namespace

QIMTraControle::QIMTraControle(const char* name) {
  // Both bounds come from this one read, so they cannot mix settings.
  const std::uint64_t range = RangeInForce(name);
  min_ = qimhost::RangeMin(range);
  max_ = qimhost::RangeMax(range);
}
