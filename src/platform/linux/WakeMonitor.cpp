#include "platform/linux/WakeMonitor.h"

#include "platform/linux/BusConnection.h"

#include <cstring>

namespace dialgrove::platform::linux {

namespace {

std::string failure(const char *call, int r) {
  return std::string(call) + " failed: " + std::strerror(-r);
}

} // namespace

WakeMonitor::WakeMonitor(runtime::Loop &loop, std::optional<std::string> busAddress) : loop_(loop) {
  const char *call = busAddress ? "sd_bus_start" : "sd_bus_open_system";
  int r = openBus(&bus_, BusKind::system, busAddress);
  if (r >= 0) {
    call = "sd_bus_match_signal";
    r = sd_bus_match_signal(bus_, &match_, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                            &WakeMonitor::handleSignal, this);
  }
  if (r < 0) {
    error_ = failure(call, r);
    match_ = sd_bus_slot_unref(match_);
    bus_ = sd_bus_flush_close_unref(bus_);
    return;
  }
  watch_ = loop_.watchReadable(sd_bus_get_fd(bus_), [this] { readBus(); });
  // What arrived with the set-up is already buffered and would not make the descriptor readable.
  readBus();
}

WakeMonitor::~WakeMonitor() {
  watch_.stop();
  sd_bus_slot_unref(match_);
  sd_bus_flush_close_unref(bus_);
}

runtime::Subscription WakeMonitor::onWake(std::function<void()> fn) {
  return woke_.connect(std::move(fn));
}

void WakeMonitor::readBus() {
  int r = 0;
  do {
    r = sd_bus_process(bus_, nullptr);
  } while (r > 0);
  if (r < 0) {
    // The bus is gone (the daemon restarted or quit): no more wake-ups can arrive.
    error_ = failure("sd_bus_process", r);
    watch_.stop();
  }
}

int WakeMonitor::handleSignal(sd_bus_message *message, void *self, sd_bus_error *) {
  int goingToSleep = 0;
  if (sd_bus_message_read_basic(message, 'b', &goingToSleep) >= 0 && goingToSleep == 0) {
    // Not from inside sd_bus_process: a subscriber may destroy the monitor.
    auto *monitor = static_cast<WakeMonitor *>(self);
    monitor->loop_.post(monitor->lifetime_.guard([monitor] { monitor->woke_.emit(); }));
  }
  return 0;
}

} // namespace dialgrove::platform::linux
