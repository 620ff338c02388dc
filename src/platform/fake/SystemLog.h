#pragma once
// A system log that keeps every line with its priority, for tests to inspect. Safe to use from
// several threads.

#include "platform/SystemLog.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class SystemLog final : public platform::SystemLog {
public:
  void log(std::string_view line) override { write(Priority::notice, line); }
  void write(Priority priority, std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    priorities_.push_back(priority);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The priority of each line, in the same order.
  std::vector<Priority> priorities() const {
    std::lock_guard lock(mutex_);
    return priorities_;
  }
  // The priority the line was written with, or absent when it was not written.
  std::optional<Priority> priorityOf(std::string_view line) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i] == line) {
        return priorities_[i];
      }
    }
    return std::nullopt;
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
    priorities_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<Priority> priorities_;
};

} // namespace dialgrove::platform::fake
