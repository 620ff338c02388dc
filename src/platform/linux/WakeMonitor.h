#pragma once
// Wake-ups from logind: the PrepareForSleep(false) signal of org.freedesktop.login1 on the system
// bus, sent when the computer has resumed.
//
// The bus is read on a thread of its own, which only hands each wake-up to the loop; callbacks
// run on the loop's thread. Without a system bus (containers, CI) the monitor never fires and
// error() says why. The loop must outlive the monitor; destroying it stops and joins the thread.

#include "platform/WakeMonitor.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <thread>

namespace dialgrove::platform::linux {

class WakeMonitor final : public platform::WakeMonitor {
public:
  // `busAddress` replaces the system bus (tests use a private bus).
  explicit WakeMonitor(runtime::Loop &loop, std::optional<std::string> busAddress = std::nullopt);
  ~WakeMonitor() override;

  runtime::Subscription onWake(std::function<void()> fn) override;

  // Why wake-ups cannot be watched (the failed call and its error), or absent while they are.
  const std::optional<std::string> &error() const { return error_; }

private:
  static int handleSignal(sd_bus_message *message, void *self, sd_bus_error *error);
  void run();

  runtime::Loop &loop_;
  runtime::Signal<> woke_;
  std::optional<std::string> error_;
  sd_bus *bus_ = nullptr;
  sd_bus_slot *match_ = nullptr;
  int stopFd_ = -1;
  std::thread reader_;
  runtime::LifetimeToken lifetime_;
  runtime::LifetimeRef alive_ = lifetime_.weak(); // read by the reader thread
};

} // namespace dialgrove::platform::linux
