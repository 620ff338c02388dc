#pragma once
// Everything a session of the puck central needs, over Bluetooth or the simulated puck: the
// adoption store, the virtual MIDI port, the USB detector and the central. A simulated session
// keeps its adoption in memory (it must not change the user's) and sees the interfaces given
// with `attached` instead of the machine's. The system log prints as {"log":...} lines on stderr.
//
// Loop thread only; create it after the QCoreApplication.

#include "app/cli/JSONLogLines.h"
#include "companion/AdoptionStore.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "core/Model.h"
#include "platform/AudioDevices.h"
#include "platform/BLECentral.h"
#include "platform/USBDevices.h"
#include "platform/UserDefaults.h"
#include "platform/WakeMonitor.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/USBDevices.h"
#include "platform/linux/HostInfo.h"
#include "platform/linux/MIDISystem.h"
#include "platform/qt/QtLoop.h"

#include <memory>
#include <optional>
#include <string>

namespace dialgrove::cli {

class PuckSession {
public:
  struct Options {
    bool simulated = false;
    std::optional<Model> attached;
    // The simulated puck's behaviour.
    std::optional<std::string> writeError;
    std::optional<std::string> wifiJoinFailure;
    bool wifiConfigWriteWithResponse = true;
  };

  // Ends the command with a message naming `command` when the user defaults have no folder.
  PuckSession(platform::qt::QtLoop &loop, const std::string &command, const Options &options);
  PuckSession(const PuckSession &) = delete;
  PuckSession &operator=(const PuckSession &) = delete;
  ~PuckSession();

  PuckCentral &central() { return *central_; }
  AdoptionStore &store() { return *store_; }
  VirtualMIDIEndpoint &midi() { return *midi_; }
  ScarlettUSBDetector &detector() { return *detector_; }
  // Set in a simulated session only.
  platform::fake::SimulatedPuck *simulatedPuck() { return puck_.get(); }
  platform::fake::BLECentral *simulatedCentral() { return fakeBLE_.get(); }
  platform::fake::USBDevices *simulatedUSB() { return fakeUSB_; }

private:
  JSONLogLines log_;
  platform::linux::HostInfo host_;
  std::unique_ptr<platform::WakeMonitor> wake_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::unique_ptr<AdoptionStore> store_;
  std::unique_ptr<platform::linux::MIDISystem> midiSystem_;
  std::unique_ptr<VirtualMIDIEndpoint> midi_;
  platform::fake::USBDevices *fakeUSB_ = nullptr;
  std::unique_ptr<platform::USBDevices> usb_;
  std::unique_ptr<platform::AudioDevices> audio_;
  std::unique_ptr<ScarlettUSBDetector> detector_;
  std::unique_ptr<platform::fake::SimulatedPuck> puck_;
  std::unique_ptr<platform::fake::BLECentral> fakeBLE_;
  std::unique_ptr<platform::BLECentral> realBLE_;
  std::unique_ptr<PuckCentral> central_;
};

} // namespace dialgrove::cli
