/*
 * Holds the process-wide observer pointer.
 */
#include "internal/QIMTraceObserver.h"

namespace qimhost {

std::atomic<TraceObserver*> gObserver{nullptr};

void SetObserver(TraceObserver* observer) noexcept {
  // Pairs with the acquire load in Observer().
  gObserver.store(observer, std::memory_order_release);
}

}  // namespace qimhost
