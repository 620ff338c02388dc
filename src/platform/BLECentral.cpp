/*
 * Fans events out to delegates through a signal. Each connection holds its delegate by reference,
 * so the delegate must outlive it.
 */
#include "platform/BLECentral.h"

namespace dialgrove::platform {

runtime::Subscription BLEDelegateList::connect(BLECentralDelegate &delegate) {
  return signal_.connect([&delegate](const BLECentral::DelegateEvent &event) { event(delegate); });
}

void BLEDelegateList::call(const BLECentral::DelegateEvent &event) const {
  signal_.emit(event);
}

} // namespace dialgrove::platform
