#include "QIMBaseUnknown.h"

QIMBaseUnknown::QIMBaseUnknown() : references_(0) {}

QIMBaseUnknown::~QIMBaseUnknown() = default;

unsigned long QIMBaseUnknown::AddRef() {
  // `fetch_add` yields the count before the addition, hence the + 1. Relaxed order is enough
  // because adding a reference publishes no data.
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long QIMBaseUnknown::Release() {
  // acq_rel: every use of the object by other threads happens before its
  // deletion.
  const unsigned long left =
      references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  // `left` is a local, so it can still be read once the object has been deleted.
  return left;
}
