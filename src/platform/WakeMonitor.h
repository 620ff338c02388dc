#pragma once
// Tells when the computer has woken from sleep, so that links that died in the sleep are set up
// again. Callbacks run on the loop's thread while their Subscription lives; a backend that cannot
// watch (no system bus) simply never calls them.

#include "runtime/Signal.h"

#include <functional>

namespace dialgrove::platform {

class WakeMonitor {
public:
  virtual ~WakeMonitor() = default;

  // Calls fn after each wake-up.
  virtual runtime::Subscription onWake(std::function<void()> fn) = 0;

protected:
  WakeMonitor() = default;
  WakeMonitor(const WakeMonitor &) = delete;
  WakeMonitor &operator=(const WakeMonitor &) = delete;
};

} // namespace dialgrove::platform
