#pragma once
// Faults of the file system that permissions cannot produce for a test running as root: an open
// that fails with a chosen errno (EMFILE, EACCES, EIO) while the file itself stays healthy, and a
// call that may block for ever, run where it cannot hang the test.

#include "platform/linux/FileReader.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>

namespace dialgrove::testing {

// A FileReader whose opens fail with `fail(error)` until `heal()`, and are counted.
class OpenFaults {
public:
  platform::linux::FileReader reader() const {
    return platform::linux::FileReader([state = state_](const char *path, int flags) {
      ++state->opens;
      if (const int error = state->error.load(); error != 0) {
        errno = error;
        return -1;
      }
      return ::open(path, flags);
    });
  }
  void fail(int error) { state_->error = error; }
  void heal() { state_->error = 0; }
  int opens() const { return state_->opens; }

private:
  struct State {
    std::atomic<int> error{0};
    std::atomic<int> opens{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `body` in a forked child that is killed after `seconds`; true when it returned true in
// time. What the child changes on disk is seen by the parent; nothing else is.
inline bool finishesInChild(unsigned seconds, const std::function<bool()> &body) {
  const pid_t child = ::fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    ::alarm(seconds);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace dialgrove::testing
