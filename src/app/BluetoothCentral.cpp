/*
 * Builds the Bluetooth central by wrapping the Qt one in a BlueZMIDIBridge, which takes ownership
 * of it. The bridge also gets a function that turns a peripheral's UUID into address text, or into
 * nothing when no address is known.
 */
#include "app/BluetoothCentral.h"

#include "platform/linux/BlueZMIDIBridge.h"
#include "platform/qt/BLECentral.h"

#include <cstdio>
#include <optional>
#include <string>

namespace dialgrove::app {

std::unique_ptr<platform::BLECentral> makeBluetoothCentral(runtime::Loop &loop) {
  // The plugin names a device it knows no name of by its address, as BlueZ writes it.
  auto addressOf = [](const UUID &peripheral) -> std::optional<std::string> {
    const auto address = platform::qt::peripheralAddress(peripheral);
    if (!address) {
      return std::nullopt;
    }
    // Six two-digit pairs and five colons make 17 characters, plus the terminating zero; the
    // highest of the 48 bits are printed first.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                  static_cast<unsigned>((*address >> 40) & 0xFF),
                  static_cast<unsigned>((*address >> 32) & 0xFF),
                  static_cast<unsigned>((*address >> 24) & 0xFF),
                  static_cast<unsigned>((*address >> 16) & 0xFF),
                  static_cast<unsigned>((*address >> 8) & 0xFF),
                  static_cast<unsigned>(*address & 0xFF));
    return std::string(text);
  };
  return std::make_unique<platform::linux::BlueZMIDIBridge>(
      loop, std::make_unique<platform::qt::BLECentral>(loop), addressOf);
}

} // namespace dialgrove::app
