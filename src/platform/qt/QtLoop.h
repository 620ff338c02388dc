#pragma once
// The production Loop: Qt's event loop on the thread that creates the QtLoop (the main thread).
//
// post() queues work from any thread; the queue is drained in one Qt event per batch, so work
// posted while a batch runs waits for the next event and Qt's own events interleave fairly.
// after() uses precise Qt timers, watchReadable() a QSocketNotifier; now() reads the monotonic
// clock. Create it after the Q(Core/Gui)Application and keep it until the application object
// goes; threads that may outlive it post through mailbox(). An exception escaping posted work, a
// timer or a watch callback is logged and does not end the event loop.

#include "runtime/Loop.h"

#include <chrono>
#include <memory>

namespace dialgrove::platform::qt {

class QtLoop final : public runtime::Loop {
public:
  QtLoop();
  ~QtLoop() override;

  void post(runtime::Work fn) override;
  runtime::Timer after(double seconds, runtime::Work fn) override;
  runtime::ReadWatch watchReadable(int fd, runtime::Work fn) override;
  double now() const override;

  class Dispatcher;

private:
  std::unique_ptr<Dispatcher> dispatcher_;
  std::chrono::steady_clock::time_point start_;
};

} // namespace dialgrove::platform::qt
