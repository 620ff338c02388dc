#include "platform/linux/WakeMonitor.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dialgrove::platform::linux {

namespace {

std::string failure(const char *call, int r) {
  return std::string(call) + " failed: " + std::strerror(-r);
}

} // namespace

WakeMonitor::WakeMonitor(runtime::Loop &loop, std::optional<std::string> busAddress) : loop_(loop) {
  int r = 0;
  if (busAddress) {
    r = sd_bus_new(&bus_);
    if (r >= 0) {
      r = sd_bus_set_address(bus_, busAddress->c_str());
    }
    if (r >= 0) {
      r = sd_bus_set_bus_client(bus_, 1);
    }
    if (r >= 0) {
      r = sd_bus_start(bus_);
    }
    if (r < 0) {
      error_ = failure("sd_bus_start", r);
    }
  } else {
    r = sd_bus_open_system(&bus_);
    if (r < 0) {
      error_ = failure("sd_bus_open_system", r);
    }
  }
  if (r >= 0) {
    r = sd_bus_match_signal(bus_, &match_, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                            &WakeMonitor::handleSignal, this);
    if (r < 0) {
      error_ = failure("sd_bus_match_signal", r);
    }
  }
  if (r >= 0) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
      error_ = failure("eventfd", -errno);
      r = -1;
    }
  }
  if (r < 0) {
    match_ = sd_bus_slot_unref(match_);
    bus_ = sd_bus_flush_close_unref(bus_);
    return;
  }
  reader_ = std::thread([this] { run(); });
}

WakeMonitor::~WakeMonitor() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    // The reader wakes from poll() on this and ends.
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    reader_.join();
  }
  if (stopFd_ >= 0) {
    ::close(stopFd_);
  }
  sd_bus_slot_unref(match_);
  sd_bus_flush_close_unref(bus_);
}

runtime::Subscription WakeMonitor::onWake(std::function<void()> fn) {
  return woke_.connect(std::move(fn));
}

// Reader thread: the bus belongs to it alone after construction.
void WakeMonitor::run() {
  for (;;) {
    int r = 0;
    do {
      r = sd_bus_process(bus_, nullptr);
    } while (r > 0);
    if (r < 0) {
      return; // the bus went away; no more wake-ups can arrive
    }
    const int events = sd_bus_get_events(bus_);
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? POLLIN : events), 0},
                     {stopFd_, POLLIN, 0}};
    std::uint64_t timeoutUs = 0;
    int timeoutMs = -1;
    if (sd_bus_get_timeout(bus_, &timeoutUs) > 0 && timeoutUs != UINT64_MAX) {
      timeoutMs = 1000; // sd-bus has a deadline: look again soon
    }
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
  }
}

int WakeMonitor::handleSignal(sd_bus_message *message, void *self, sd_bus_error *) {
  auto *monitor = static_cast<WakeMonitor *>(self);
  int goingToSleep = 0;
  if (sd_bus_message_read_basic(message, 'b', &goingToSleep) < 0 || goingToSleep != 0) {
    return 0;
  }
  monitor->loop_.post([monitor, alive = monitor->alive_] {
    if (alive.alive()) {
      monitor->woke_.emit();
    }
  });
  return 0;
}

} // namespace dialgrove::platform::linux
