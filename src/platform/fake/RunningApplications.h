#pragma once
// Running applications for tests: whatever the test lists, with a count of the scans.

#include "platform/RunningApplications.h"

#include <cstddef>
#include <mutex>
#include <utility>

namespace dialgrove::platform::fake {

class RunningApplications final : public platform::RunningApplications {
public:
  std::vector<RunningApplication> list() override {
    std::lock_guard lock(mutex_);
    ++scans_;
    return applications_;
  }

  void set(std::vector<RunningApplication> applications) {
    std::lock_guard lock(mutex_);
    applications_ = std::move(applications);
  }
  std::size_t scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<RunningApplication> applications_;
  std::size_t scans_ = 0;
};

} // namespace dialgrove::platform::fake
