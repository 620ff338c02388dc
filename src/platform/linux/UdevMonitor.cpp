/*
 * Wraps a libudev monitor and turns its netlink socket into callbacks on the loop. open() picks
 * the event source, applies the filter and starts receiving, so events queue in the socket from
 * then on; watch() installs the handlers and lets the loop call drain() whenever the socket is
 * readable. enumerate() scans the devices present now through the same udev context. Call it after
 * open(): a device that arrives in between can then show up twice, in the scan and as an event,
 * instead of being missed.
 */
#include "platform/linux/UdevMonitor.h"

#include <cerrno>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

// Receive buffer asked for once events were lost (the kernel may grant less).
constexpr int enlargedReceiveBufferBytes = 8 * 1024 * 1024;

} // namespace

std::string_view udevText(const char *value) {
  return value == nullptr ? std::string_view() : std::string_view(value);
}

UdevMonitor::UdevMonitor(runtime::Loop &loop, std::string subsystem, std::string devtype,
                         UdevEventSource source)
    : loop_(loop), subsystem_(std::move(subsystem)), devtype_(std::move(devtype)), source_(source) {
}

// An error while checking, such as a folder that may not be searched, makes exists() return false,
// so the kernel source is chosen and nothing is thrown.
UdevEventSource UdevMonitor::sourceFor(const std::filesystem::path &udevControl) {
  std::error_code error;
  // The question libudev asks too. Under systemd the socket stays while udevd restarts.
  return std::filesystem::exists(udevControl, error) ? UdevEventSource::udev
                                                     : UdevEventSource::kernel;
}

UdevMonitor::~UdevMonitor() {
  watch_.stop(); // before the monitor's descriptor closes
}

std::unique_ptr<UdevMonitor> UdevMonitor::open(runtime::Loop &loop, std::string subsystem,
                                               std::string devtype,
                                               const std::filesystem::path &udevControl) {
  const UdevEventSource source = sourceFor(udevControl);
  std::unique_ptr<UdevMonitor> m(
      new UdevMonitor(loop, std::move(subsystem), std::move(devtype), source));
  m->udev_.reset(udev_new());
  if (!m->udev_) {
    return nullptr;
  }
  // Without udevd, libudev would open udev's group and hear nothing, or open none at all.
  m->monitor_.reset(udev_monitor_new_from_netlink(
      m->udev_.get(), source == UdevEventSource::udev ? "udev" : "kernel"));
  if (!m->monitor_) {
    return nullptr;
  }
  // Set before receiving starts, so that other subsystems' events do not take up room in the
  // socket's queue. A null devtype matches every device type.
  if (udev_monitor_filter_add_match_subsystem_devtype(
          m->monitor_.get(), m->subsystem_.c_str(),
          m->devtype_.empty() ? nullptr : m->devtype_.c_str()) < 0) {
    return nullptr;
  }
  if (udev_monitor_enable_receiving(m->monitor_.get()) < 0) {
    return nullptr;
  }
  if (udev_monitor_get_fd(m->monitor_.get()) < 0) {
    return nullptr;
  }
  return m;
}

void UdevMonitor::watch(Handlers handlers) {
  handlers_ = std::move(handlers);
  watch_ = loop_.watchReadable(udev_monitor_get_fd(monitor_.get()), [this] { drain(); });
}

void UdevMonitor::drain() {
  auto drained = drainEvents<UdevDevicePtr>(
      [this]() -> Expected<UdevDevicePtr, int> {
        // libudev can return null without touching errno, so a value left by an earlier call would
        // be taken for a failed read.
        errno = 0;
        UdevDevicePtr device(udev_monitor_receive_device(monitor_.get()));
        if (device) {
          return device;
        }
        // No errno: a message that was filtered out or malformed; the rest is read next time.
        return Unexpected(errno == 0 ? EAGAIN : errno);
      },
      maxEventsPerWake);
  if (drained.lost && !bufferEnlarged_) {
    bufferEnlarged_ = true;
    udev_monitor_set_receive_buffer_size(monitor_.get(), enlargedReceiveBufferBytes);
  }
  // Kept in a local, like the drained events, because a handler may destroy this monitor; after
  // that no member may be touched.
  const runtime::LifetimeRef alive = lifetime_.weak();
  for (UdevDevicePtr &device : drained.events) {
    if (handlers_.onDevice) {
      handlers_.onDevice(*device);
    }
    if (!alive) {
      return;
    }
  }
  // Reported after the devices that were read, so a rescan started here sees a state at least as
  // new as theirs.
  if (drained.lost && handlers_.onLost) {
    handlers_.onLost();
  }
}

std::vector<UdevDevicePtr> UdevMonitor::enumerate() const {
  std::vector<UdevDevicePtr> devices;
  std::unique_ptr<udev_enumerate, UdevDeleter> e(udev_enumerate_new(udev_.get()));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), subsystem_.c_str()) < 0) {
    return devices;
  }
  if (!devtype_.empty() &&
      udev_enumerate_add_match_property(e.get(), "DEVTYPE", devtype_.c_str()) < 0) {
    return devices;
  }
  if (udev_enumerate_scan_devices(e.get()) < 0) {
    return devices;
  }
  udev_list_entry *entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    const char *syspath = udev_list_entry_get_name(entry);
    if (syspath == nullptr) {
      continue;
    }
    UdevDevicePtr device(udev_device_new_from_syspath(udev_.get(), syspath));
    if (device) { // null when the device went between the scan and now
      devices.push_back(std::move(device));
    }
  }
  return devices;
}

} // namespace dialgrove::platform::linux
