#pragma once
// A system log that keeps every line, for tests to inspect. Safe to use from several threads.

#include "platform/SystemLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class SystemLog final : public platform::SystemLog {
public:
  void log(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view line) const {
    std::lock_guard lock(mutex_);
    for (const std::string &l : lines_) {
      if (l == line) {
        return true;
      }
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

} // namespace dialgrove::platform::fake
