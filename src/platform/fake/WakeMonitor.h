#pragma once
// A wake monitor whose wake-ups a test triggers. Loop thread only.

#include "platform/WakeMonitor.h"

namespace dialgrove::platform::fake {

class WakeMonitor final : public platform::WakeMonitor {
public:
  runtime::Subscription onWake(std::function<void()> fn) override {
    return woke_.connect(std::move(fn));
  }

  // The computer woke up: every subscriber is called at once.
  void wake() { woke_.emit(); }
  std::size_t subscriberCount() const { return woke_.connectionCount(); }

private:
  runtime::Signal<> woke_;
};

} // namespace dialgrove::platform::fake
