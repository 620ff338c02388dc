#pragma once
// A udev monitor of one subsystem on the loop, for the backends that follow devices coming and
// going. It listens to udev's own events (sent once udevd has processed a device, so its
// properties are complete), hands each one to onDevice on the loop's thread and reports lost
// events (the socket's receive buffer overflowed) through onLost, after which the user rescans.
// Where udevd is not running (its control socket is missing: a container, a minimal system),
// nothing would ever arrive from udev, so the monitor listens to the kernel's own events instead:
// the same actions and kernel properties, without what udev's rules add.
// No thread of its own: the monitor's descriptor is watched by the loop and drained in its
// callback. A handler may destroy the monitor's owner; delivery stops there.

#include "core/Expected.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <libudev.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {

struct UdevDeleter {
  void operator()(udev *p) const noexcept { udev_unref(p); }
  void operator()(udev_monitor *p) const noexcept { udev_monitor_unref(p); }
  void operator()(udev_enumerate *p) const noexcept { udev_enumerate_unref(p); }
  void operator()(udev_device *p) const noexcept { udev_device_unref(p); }
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

// A property or sysattr of a device as text; empty view when absent.
std::string_view udevText(const char *value);

// What one wake of a monitor read: the events in order, and whether some were lost before or
// between them (the receive buffer had overflowed).
template <class Event>
struct DrainedEvents {
  std::vector<Event> events;
  bool lost = false;
};

// Reads a non-blocking event source until it is empty, at most maxEvents events: receive()
// gives an event or the errno of a failed read. ENOBUFS marks events as lost and reading goes
// on, since the queue continues after the overflow; any other failure (EAGAIN: drained) ends it.
template <class Event, class Receive>
DrainedEvents<Event> drainEvents(Receive receive, int maxEvents) {
  DrainedEvents<Event> drained;
  for (int i = 0; i < maxEvents; ++i) {
    auto next = receive();
    if (next) {
      drained.events.push_back(std::move(*next));
    } else if (next.error() == ENOBUFS) {
      drained.lost = true;
    } else {
      break;
    }
  }
  return drained;
}

// Whose events a monitor receives.
enum class UdevEventSource {
  udev,   // udevd's, after its rules ran
  kernel, // the kernel's, as devices come and go: udevd is not running
};

class UdevMonitor {
public:
  struct Handlers {
    std::function<void(udev_device &)> onDevice;
    std::function<void()> onLost;
  };

  // The socket udevd listens on while it runs (libudev asks the same question).
  static constexpr const char *udevControlSocket = "/run/udev/control";

  // udev when `udevControl` exists, the kernel otherwise.
  static UdevEventSource sourceFor(const std::filesystem::path &udevControl);

  // Opens a monitor of `subsystem` (and `devtype` unless empty) with receiving enabled, so that
  // an enumeration done afterwards misses nothing, on udevd's events or, without udevd, the
  // kernel's; null when neither can be used here.
  static std::unique_ptr<UdevMonitor>
  open(runtime::Loop &loop, std::string subsystem, std::string devtype,
       const std::filesystem::path &udevControl = udevControlSocket);

  UdevEventSource source() const { return source_; }
  UdevMonitor(const UdevMonitor &) = delete;
  UdevMonitor &operator=(const UdevMonitor &) = delete;
  ~UdevMonitor();

  // Events read in one wake at most: a storm of events cannot hold the loop, and the
  // level-triggered watch calls again for the rest.
  static constexpr int maxEventsPerWake = 256;

  // Starts handing events to `handlers`.
  void watch(Handlers handlers);

  // The devices of the subsystem (and device type) present now, in udev's order; empty when
  // the device tree cannot be read.
  std::vector<UdevDevicePtr> enumerate() const;

private:
  UdevMonitor(runtime::Loop &loop, std::string subsystem, std::string devtype,
              UdevEventSource source);
  void drain();

  runtime::Loop &loop_;
  std::string subsystem_;
  std::string devtype_;
  UdevEventSource source_;
  std::unique_ptr<udev, UdevDeleter> udev_;
  std::unique_ptr<udev_monitor, UdevDeleter> monitor_;
  Handlers handlers_;
  bool bufferEnlarged_ = false;
  runtime::ReadWatch watch_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::platform::linux
