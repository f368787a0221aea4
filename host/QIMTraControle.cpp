#include "QIMTraControle.h"

#include "internal/QIMTraceChannels.h"

QIMTraControle::QIMTraControle(const char* name)
    : entry_(&qimhost::ObtainChannel(name)) {}

int QIMTraControle::TraGetLevelMin() const {
  return qimhost::LevelMin(*entry_);
}

int QIMTraControle::TraGetLevelMax() const {
  return qimhost::LevelMax(*entry_);
}
