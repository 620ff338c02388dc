#pragma once
// Sole owner of a POSIX file descriptor: closes it when destroyed, moves but never copies, so no
// path through a backend can leak a descriptor or close one twice.

#include <utility>

namespace dialgrove::platform::linux {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, ignoring the result.
  void reset() noexcept;
  // Closes now and returns what close() gave (0 or -1 with errno), which can be a delayed write
  // error worth reporting.
  int close() noexcept;

private:
  int fd_ = -1;
};

} // namespace dialgrove::platform::linux
