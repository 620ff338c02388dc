#pragma once
// dialgrove run on a thread of its own while the test's thread keeps the Qt event loop turning,
// so a stand-in process the test drives keeps reporting meanwhile. The wait is bounded; the
// run itself is bounded by runDialgrove.

#include "EmulatorProcess.h"
#include "RunCli.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dialgrove::testing {

class CliThread {
public:
  explicit CliThread(std::vector<std::string> args)
      : thread_([this, args = std::move(args)] {
          result_ = runDialgrove(args);
          finished_ = true;
        }) {}
  CliThread(const CliThread &) = delete;
  CliThread &operator=(const CliThread &) = delete;
  ~CliThread() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Runs the event loop until dialgrove has ended or `seconds` pass, then waits for it.
  CliResult finish(double seconds) {
    pumpUntil([this] { return finished_.load(); }, seconds);
    thread_.join();
    return result_;
  }

private:
  CliResult result_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

inline CliResult runWhilePumping(const std::vector<std::string> &args, double seconds) {
  return CliThread(args).finish(seconds);
}

} // namespace dialgrove::testing
