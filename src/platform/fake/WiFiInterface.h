#pragma once
// A Wi-Fi interface for tests: answers what the test set, from any thread.

#include "platform/WiFiInterface.h"

#include <mutex>

namespace dialgrove::platform::fake {

class WiFiInterface final : public platform::WiFiInterface {
public:
  Answer defaultInterface() override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (unavailable_) {
      return Unexpected(*unavailable_);
    }
    return state_;
  }

  void set(std::optional<WiFiInterfaceState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  // The service cannot be asked, for `reason`; absent again: it answers.
  void setUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<WiFiInterfaceState> state_;
  std::optional<std::string> unavailable_;
  int calls_ = 0;
};

} // namespace dialgrove::platform::fake
