/*
 * Holds one name under a mutex, so a test can change it while another thread asks; callers get a
 * copy, which later changes leave untouched.
 */
#pragma once
// Host facts for tests: whatever the test sets.

#include "platform/HostInfo.h"

#include <mutex>

namespace dialgrove::platform::fake {

class HostInfo final : public platform::HostInfo {
public:
  explicit HostInfo(std::string name = "Test Computer") : name_(std::move(name)) {}

  std::string localHostName() const override {
    std::lock_guard lock(mutex_);
    return name_;
  }
  void setLocalHostName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }

private:
  mutable std::mutex mutex_;
  std::string name_;
};

} // namespace dialgrove::platform::fake
