#pragma once
// A Wi-Fi interface for tests: answers what the test set, from any thread.

#include "platform/WiFiInterface.h"

#include <mutex>

namespace dialgrove::platform::fake {

class WiFiInterface final : public platform::WiFiInterface {
public:
  std::optional<WiFiInterfaceState> defaultInterface() override {
    std::lock_guard lock(mutex_);
    ++calls_;
    return state_;
  }

  void set(std::optional<WiFiInterfaceState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<WiFiInterfaceState> state_;
  int calls_ = 0;
};

} // namespace dialgrove::platform::fake
