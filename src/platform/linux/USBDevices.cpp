/*
 * Keeps a table of the attached USB devices by sysfs path and turns udev events into reported
 * changes. start() opens the monitor, fills the table and only then attaches the handlers; from
 * there each event updates the table before subscribers hear of it. When events were lost, a new
 * listing is compared with the table instead. The static functions do the parsing and the table
 * changes without touching udev, so they can be run on plain values.
 */
#include "platform/linux/USBDevices.h"

#include <charconv>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Digits only, no sign and no prefix, within maxDigits.
std::optional<std::uint64_t> parseNumber(std::string_view text, int base, std::size_t maxDigits) {
  text = trimmed(text);
  // The digit limit also keeps the value far below what 64 bits hold, so the conversion can't
  // overflow with the limits used here.
  if (text.empty() || text.size() > maxDigits) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character it can't use, so the end must be checked as well:
  // "0x12" in base 16 would otherwise pass as 0.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

constexpr std::uint64_t maxBusOrDeviceNumber = 0xFFFF'FFFF;

} // namespace

std::optional<std::uint16_t> USBDevices::parseUSBID(std::string_view text) {
  const auto value = parseNumber(text, 16, 8);
  if (!value) {
    return std::nullopt;
  }
  // Longer values lose their upper half: "00011235" gives 0x1235.
  return static_cast<std::uint16_t>(*value & 0xFFFF);
}

std::optional<std::uint64_t> USBDevices::registryID(std::string_view busnum,
                                                    std::string_view devnum) {
  const auto bus = parseNumber(busnum, 10, 10);
  const auto dev = parseNumber(devnum, 10, 10);
  // Ten digits can reach 9999999999, which is more than 32 bits hold; without this check a large
  // device number would spill into the bus half of the id.
  if (!bus || !dev || *bus > maxBusOrDeviceNumber || *dev > maxBusOrDeviceNumber) {
    return std::nullopt;
  }
  // Bus "001" and device "005" give 2^32 + 5 = 4294967301.
  return (*bus << 32) | *dev;
}

std::optional<USBDevice> USBDevices::device(const Fields &fields) {
  const auto id = registryID(fields.busnum, fields.devnum);
  if (!id) {
    return std::nullopt;
  }
  return USBDevice{*id, parseUSBID(fields.idVendor), parseUSBID(fields.idProduct)};
}

std::optional<USBDeviceChange> USBDevices::apply(DeviceTable &known, std::string_view action,
                                                 std::string_view syspath,
                                                 const std::optional<USBDevice> &device) {
  if (action == "add") {
    if (!device || syspath.empty()) {
      return std::nullopt;
    }
    // An entry already at this path is replaced, so a later removal reports the newest id.
    known.insert_or_assign(std::string(syspath), *device);
    return USBDeviceChange{USBDeviceChange::Kind::added, {*device}};
  }
  if (action != "remove") {
    return std::nullopt;
  }
  std::optional<std::uint64_t> gone;
  // The stored id takes precedence over the one in the event, so that the removal names the same
  // device as its addition did.
  if (auto found = known.find(syspath); found != known.end()) {
    gone = found->second.registryID;
    known.erase(found);
  } else if (device) {
    gone = device->registryID; // attached before the list was read and not seen since
  }
  if (!gone) {
    return std::nullopt;
  }
  return USBDeviceChange{USBDeviceChange::Kind::removed,
                         {USBDevice{*gone, std::nullopt, std::nullopt}}};
}

std::vector<USBDeviceChange> USBDevices::apply(DeviceTable &known, DeviceTable present) {
  USBDeviceChange removed{USBDeviceChange::Kind::removed, {}};
  USBDeviceChange added{USBDeviceChange::Kind::added, {}};
  // With known {p1: 5, p2: 6} and present {p1: 7, p2: 6}, device 5 is reported as removed and
  // device 7 as added, while p2 yields nothing. Ids are compared as well as paths because a port
  // can hold another device by the time of the new listing.
  for (const auto &[syspath, d] : known) {
    const auto now = present.find(syspath);
    if (now == present.end() || now->second.registryID != d.registryID) {
      removed.devices.push_back(USBDevice{d.registryID, std::nullopt, std::nullopt});
    }
  }
  for (const auto &[syspath, d] : present) {
    const auto before = known.find(syspath);
    if (before == known.end() || before->second.registryID != d.registryID) {
      added.devices.push_back(d);
    }
  }
  // Only now may the table be replaced, since both loops need the old and the new state.
  known = std::move(present);
  std::vector<USBDeviceChange> changes;
  if (!removed.devices.empty()) {
    changes.push_back(std::move(removed));
  }
  if (!added.devices.empty()) {
    changes.push_back(std::move(added));
  }
  return changes;
}

USBDevices::USBDevices(runtime::Loop &loop) : loop_(loop) {}

runtime::Subscription USBDevices::onChange(std::function<void(const USBDeviceChange &)> fn) {
  return changed_.connect(std::move(fn));
}

std::optional<USBDevice> USBDevices::read(udev_device &d, bool withAttributes) const {
  // The fields are views of text held by the udev device; device() turns them into numbers before
  // this function returns, so none outlives it.
  Fields fields{udevText(udev_device_get_property_value(&d, "BUSNUM")),
                udevText(udev_device_get_property_value(&d, "DEVNUM")),
                {},
                {}};
  if (withAttributes) {
    // Read from sysfs now: a device that already went has none.
    fields.idVendor = udevText(udev_device_get_sysattr_value(&d, "idVendor"));
    fields.idProduct = udevText(udev_device_get_sysattr_value(&d, "idProduct"));
  }
  return device(fields);
}

USBDevices::DeviceTable USBDevices::listPresent() const {
  DeviceTable present;
  for (const UdevDevicePtr &d : monitor_->enumerate()) {
    const std::string_view syspath = udevText(udev_device_get_syspath(d.get()));
    if (auto parsed = read(*d, true); parsed && !syspath.empty()) {
      present.insert_or_assign(std::string(syspath), *parsed);
    }
  }
  return present;
}

Expected<std::vector<USBDevice>, USBDevicesError> USBDevices::start() {
  // A failed opening leaves started_ false, so a later call tries again. Once started, further
  // calls open nothing and return the table as the events have left it.
  if (!started_) {
    monitor_ = UdevMonitor::open(loop_, "usb", "usb_device");
    if (!monitor_) {
      return Unexpected(USBDevicesError::unavailable);
    }
    started_ = true;
    // Receiving is on already, so nothing that happens from here on is missed.
    known_ = listPresent();
    // The handlers come after the listing because onEvent and rescan both work against known_.
    monitor_->watch({[this](udev_device &d) { onEvent(d); }, [this] { rescan(); }});
  }
  std::vector<USBDevice> present;
  present.reserve(known_.size());
  for (const auto &[syspath, d] : known_) {
    present.push_back(d);
  }
  return present;
}

USBDeviceEvents USBDevices::events() const {
  return monitor_ && monitor_->source() == UdevEventSource::kernel ? USBDeviceEvents::kernel
                                                                   : USBDeviceEvents::deviceManager;
}

void USBDevices::onEvent(udev_device &d) {
  if (udevText(udev_device_get_devtype(&d)) != "usb_device") {
    return;
  }
  const std::string_view action = udevText(udev_device_get_action(&d));
  if (action != "add" && action != "remove") {
    return;
  }
  // Only an addition reads the sysfs attributes: a removed device has none.
  const auto change =
      apply(known_, action, udevText(udev_device_get_syspath(&d)), read(d, action == "add"));
  if (change) {
    // The table is already up to date here, and nothing of this object is used after the emit.
    changed_.emit(*change);
  }
}

void USBDevices::rescan() {
  report(apply(known_, listPresent()));
}

void USBDevices::report(const std::vector<USBDeviceChange> &changes) {
  // A subscriber may destroy this object while it handles a change. The weak reference lives on
  // the stack and can still be asked afterwards, so the loop stops before it touches changed_
  // again.
  const runtime::LifetimeRef alive = lifetime_.weak();
  for (const USBDeviceChange &change : changes) {
    changed_.emit(change);
    if (!alive) {
      return;
    }
  }
}

} // namespace dialgrove::platform::linux
