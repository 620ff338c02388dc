#include "platform/linux/FileLock.h"

#include "platform/linux/FileError.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

using Clock = std::chrono::steady_clock;

// Writers hold the lock for one read and one atomic replace, a few milliseconds; short polls
// find the gap between two of them without a thread that could stay blocked for ever.
constexpr auto firstPoll = std::chrono::microseconds(500);
constexpr auto longestPoll = std::chrono::milliseconds(10);

std::string failure(std::string_view what, const std::filesystem::path &path, int error) {
  return std::string(what) + " " + path.string() + ": " + errnoText(error);
}

} // namespace

dialgrove::Expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path &lockFile,
                                                             std::chrono::milliseconds timeout) {
  UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) {
    return Unexpected(failure("cannot open lock", lockFile, errno));
  }
  const auto deadline = Clock::now() + timeout;
  std::chrono::microseconds pause = firstPoll;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      return FileLock(std::move(fd));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Unexpected(failure("cannot lock", lockFile, errno));
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return Unexpected(lockFile.string() + " is held by another writer");
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, longestPoll);
  }
}

} // namespace dialgrove::platform::linux
