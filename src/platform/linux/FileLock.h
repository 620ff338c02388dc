#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime. Excludes
// other processes and other objects of this process alike.
//
// Waiting is bounded and uses no helper thread: a lock that stays held costs the caller the time
// out and nothing else (no thread, no descriptor outlives the failed attempt).

#include "core/Expected.h"
#include "platform/linux/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace dialgrove::platform::linux {

class FileLock {
public:
  static dialgrove::Expected<FileLock, std::string> acquire(const std::filesystem::path &lockFile,
                                                            std::chrono::milliseconds timeout);

  FileLock(FileLock &&) noexcept = default;
  FileLock &operator=(FileLock &&) noexcept = default;
  // Closing the last descriptor releases the lock.
  ~FileLock() = default;

private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

} // namespace dialgrove::platform::linux
