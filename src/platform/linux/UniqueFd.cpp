/*
 * Closes descriptors for their sole owner and marks the object empty with -1, so that a later
 * reset() or close() does nothing.
 */
#include "platform/linux/UniqueFd.h"

#include <unistd.h>

namespace dialgrove::platform::linux {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) {
    return 0;
  }
  return ::close(release());
}

} // namespace dialgrove::platform::linux
