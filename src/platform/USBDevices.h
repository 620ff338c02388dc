#pragma once
// The USB devices attached to this computer, and their coming and going.
//
// start() lists the devices present now and begins watching; from then on every attach and
// detach reaches the onChange callbacks on the loop's thread, one change per event. A device is
// known by its registry id, a number that stays the same from attach to detach (so a removal can
// be matched with its addition) and grows with the attach order on a bus. The vendor and product
// ids are absent when the system could not read them (a device that vanished before it was
// read); a removal may carry only the registry id.

#include "core/Expected.h"
#include "runtime/Signal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace dialgrove::platform {

struct USBDevice {
  std::uint64_t registryID = 0;
  std::optional<std::uint16_t> vendorID;  // idVendor
  std::optional<std::uint16_t> productID; // idProduct

  friend bool operator==(const USBDevice &, const USBDevice &) = default;
};

struct USBDeviceChange {
  enum class Kind { added, removed };
  Kind kind = Kind::added;
  std::vector<USBDevice> devices;
};

// Whose news of attach and detach the watch follows.
enum class USBDeviceEvents {
  deviceManager, // the system's device manager's (udev, IOKit), once it has set a device up
  kernel,        // the kernel's own: the device manager is not running here
};

enum class USBDevicesError {
  unavailable, // the system's device database or its notifications cannot be used
};

inline std::string_view describe(USBDevicesError error) {
  switch (error) {
  case USBDevicesError::unavailable:
    return "USB device notifications are unavailable";
  }
  return "unknown USB devices error";
}

class USBDevices {
public:
  virtual ~USBDevices() = default;

  // Calls fn for every change after start(), on the loop's thread, until the Subscription goes.
  virtual runtime::Subscription onChange(std::function<void(const USBDeviceChange &)> fn) = 0;

  // Begins watching and returns the devices present now, in the system's order; an error when
  // watching cannot start, after which no change is reported. Called once.
  virtual Expected<std::vector<USBDevice>, USBDevicesError> start() = 0;

  // Whose news the watch follows, once start() succeeded.
  virtual USBDeviceEvents events() const = 0;
};

} // namespace dialgrove::platform
