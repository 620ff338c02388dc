#pragma once
// The puck side of the companion on fakes and virtual time, for tests and benchmarks: a simulated
// puck (and a second one that no central knows until a test adds it) behind the fake central, the
// adoption store on in-memory defaults, the virtual MIDI endpoint, and the fakes the Scarlett
// detector reads. PuckStack adds the detector itself, built at once; PuckFakes leaves it to a test
// that sets the devices up first. Members are declared in the order they must be built (the
// peripherals before the central that carries them), so a fixture may derive from either and
// name them directly; what it builds on them (a PuckCentral) it declares after, so that goes
// first. The MIDI system and the log are parameters: a benchmark takes ones that keep nothing.

#include "companion/AdoptionStore.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "platform/fake/AudioDevices.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/HostInfo.h"
#include "platform/fake/MIDISystem.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/USBDevices.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "runtime/VirtualLoop.h"

#include <string>
#include <utility>

namespace dialgrove::testing {

template <typename MIDISystem = platform::fake::MIDISystem,
          typename SystemLog = platform::fake::SystemLog>
struct PuckFakes {
  // `hostName` is what the fake host calls itself (what adoption tells the puck).
  explicit PuckFakes(platform::fake::SimulatedPuck::Options puckOptions,
                     platform::fake::SimulatedPuck::Options otherOptions = {},
                     std::string hostName = "Studio")
      : puck(loop, std::move(puckOptions)), other(loop, std::move(otherOptions)),
        host(std::move(hostName)) {}

  runtime::VirtualLoop loop;
  platform::fake::SimulatedPuck puck;
  platform::fake::SimulatedPuck other;
  platform::fake::BLECentral ble{loop};
  platform::fake::UserDefaults defaults;
  platform::fake::HostInfo host;
  AdoptionStore store{defaults, host};
  SystemLog log;
  MIDISystem midiSystem;
  VirtualMIDIEndpoint midi{loop, store, midiSystem, log};
  platform::fake::WakeMonitor wake;
  platform::fake::USBDevices usb;
  platform::fake::AudioDevices audio;
};

template <typename MIDISystem = platform::fake::MIDISystem,
          typename SystemLog = platform::fake::SystemLog>
struct PuckStack : PuckFakes<MIDISystem, SystemLog> {
  using PuckFakes<MIDISystem, SystemLog>::PuckFakes;

  ScarlettUSBDetector detector{this->loop, this->usb, this->audio, this->log};
};

} // namespace dialgrove::testing
