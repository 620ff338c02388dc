#pragma once
// USB devices on Linux, from udev: devices of subsystem "usb" and type "usb_device", watched
// through a udev monitor on the loop.
//
// The registry id is (bus number << 32) | device number, from the BUSNUM and DEVNUM properties:
// the kernel keeps both from attach to detach, removal events carry them too, and device numbers
// grow with the attach order on a bus. Vendor and product ids are read from the sysfs attributes
// idVendor and idProduct when a device is added; a device gone before they could be read is
// reported without them. Removals are matched by sysfs path with the addition they end. After
// lost events (a full receive buffer) the devices are listed again and the difference reported.
// Without udevd the kernel's own events are followed (UdevMonitor): they carry the same numbers.

#include "platform/USBDevices.h"
#include "platform/linux/UdevMonitor.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform::linux {

class USBDevices final : public platform::USBDevices {
public:
  explicit USBDevices(runtime::Loop &loop);
  USBDevices(const USBDevices &) = delete;
  USBDevices &operator=(const USBDevices &) = delete;

  runtime::Subscription onChange(std::function<void(const USBDeviceChange &)> fn) override;
  Expected<std::vector<USBDevice>, USBDevicesError> start() override;
  USBDeviceEvents events() const override;

  // What udev tells about one device, as text; empty when absent.
  struct Fields {
    std::string_view busnum;    // BUSNUM, decimal ("001")
    std::string_view devnum;    // DEVNUM, decimal ("005")
    std::string_view idVendor;  // sysfs idVendor, hexadecimal ("1235")
    std::string_view idProduct; // sysfs idProduct, hexadecimal ("8219")
  };

  // A vendor or product id: 1 to 8 hexadecimal digits (surrounding white space allowed), kept to
  // its low 16 bits; absent otherwise.
  static std::optional<std::uint16_t> parseUSBID(std::string_view text);
  // The registry id of a bus and device number in decimal (1 to 10 digits each, white space
  // allowed, at most 2^32 - 1); absent when either is not such a number.
  static std::optional<std::uint64_t> registryID(std::string_view busnum, std::string_view devnum);
  // The device described; absent without a registry id. Ids that do not parse are left absent.
  static std::optional<USBDevice> device(const Fields &fields);

  // The attached devices by sysfs path, as the events so far tell.
  using DeviceTable = std::map<std::string, USBDevice, std::less<>>;
  // Applies one event ("add" or "remove"; other actions change nothing) to `known` and returns
  // the change to report. `device` is what the event's fields give. A removal is matched by path
  // with its addition; one of a path never added is reported with the event's own registry id.
  static std::optional<USBDeviceChange> apply(DeviceTable &known, std::string_view action,
                                              std::string_view syspath,
                                              const std::optional<USBDevice> &device);
  // Replaces `known` with a fresh listing and returns what changed: the removals first, then
  // the additions (a path now holding another registry id is both).
  static std::vector<USBDeviceChange> apply(DeviceTable &known, DeviceTable present);

private:
  std::optional<USBDevice> read(udev_device &device, bool withAttributes) const;
  void onEvent(udev_device &device);
  void rescan();
  DeviceTable listPresent() const;
  void report(const std::vector<USBDeviceChange> &changes);

  runtime::Loop &loop_;
  std::unique_ptr<UdevMonitor> monitor_;
  DeviceTable known_;
  bool started_ = false;
  runtime::Signal<const USBDeviceChange &> changed_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::platform::linux
