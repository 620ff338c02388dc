#pragma once
// Wake-ups from logind: the PrepareForSleep(false) signal of org.freedesktop.login1 on the system
// bus, sent when the computer has resumed.
//
// The bus's descriptor is watched by the loop, so the signal is read and the callbacks run on
// the loop's thread, without a thread of its own. Without a system bus (containers, CI) the
// monitor never fires and error() names the failed call. Loop thread only.

#include "platform/WakeMonitor.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class WakeMonitor final : public platform::WakeMonitor {
public:
  // `busAddress` replaces the system bus (tests use a private bus).
  explicit WakeMonitor(runtime::Loop &loop, std::optional<std::string> busAddress = std::nullopt);
  ~WakeMonitor() override;
  WakeMonitor(const WakeMonitor &) = delete;
  WakeMonitor &operator=(const WakeMonitor &) = delete;

  runtime::Subscription onWake(std::function<void()> fn) override;

  // Why wake-ups cannot be watched (the failed call and its error), or absent while they are.
  const std::optional<std::string> &error() const { return error_; }

private:
  static int handleSignal(sd_bus_message *message, void *self, sd_bus_error *error);
  void readBus();

  runtime::Loop &loop_;
  runtime::Signal<> woke_;
  std::optional<std::string> error_;
  sd_bus *bus_ = nullptr;
  sd_bus_slot *match_ = nullptr;
  runtime::ReadWatch watch_; // stopped before the bus goes
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::platform::linux
