#pragma once
// The Bluetooth LE central the companion runs on here: Qt Bluetooth on BlueZ, behind the bridge
// that carries the knob's MIDI through BlueZ's own sequencer port when BlueZ's MIDI plugin
// holds the BLE-MIDI service (a stock Debian or Ubuntu bluetoothd).

#include "platform/BLECentral.h"
#include "runtime/Loop.h"

#include <memory>

namespace dialgrove::app {

std::unique_ptr<platform::BLECentral> makeBluetoothCentral(runtime::Loop &loop);

} // namespace dialgrove::app
