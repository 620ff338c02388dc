#pragma once
// The one USB interface of a `sync --simulated-interface` session. Unplugging and plugging go
// through the fake USB devices' change events, so the detector and everything that follows it
// react as they do to a real cable. A plugged unit gets a new registry id, as a real attach does.

#include "app/cli/ModelWords.h"
#include "core/Model.h"
#include "platform/USBDevices.h"
#include "platform/fake/USBDevices.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dialgrove::cli {

class SimulatedInterface {
public:
  // The unit of `model` attached from the start, so that it is in the detector's first list.
  static platform::USBDevice firstUnit(Model model) {
    return platform::USBDevice{1, focusriteVendorID, usbPID(model)};
  }
  // `usb` holds firstUnit(model) alone.
  SimulatedInterface(platform::fake::USBDevices &usb, Model model)
      : usb_(usb), model_(model), attached_(firstUnit(model).registryID) {}

  // Why nothing was done, or nothing when the unit was unplugged.
  std::optional<std::string> unplug() {
    if (!attached_) {
      return "no interface is plugged in";
    }
    usb_.unplug(*attached_);
    attached_.reset();
    return std::nullopt;
  }
  // Plugs a unit of `model`, or of the model unplugged last when absent.
  std::optional<std::string> plug(std::optional<Model> model) {
    if (attached_) {
      return "the " + modelWord(model_) + " is plugged in already (unplug it first)";
    }
    model_ = model.value_or(model_);
    usb_.plug(attachedUnit(model_));
    return std::nullopt;
  }

private:
  // A new unit of `model`, recorded as the attached one.
  platform::USBDevice attachedUnit(Model model) {
    attached_ = nextRegistryID_++;
    return platform::USBDevice{*attached_, focusriteVendorID, usbPID(model)};
  }

  platform::fake::USBDevices &usb_;
  Model model_; // the attached unit's, or the one unplugged last
  std::optional<std::uint64_t> attached_;
  std::uint64_t nextRegistryID_ = *attached_ + 1;
};

} // namespace dialgrove::cli
