#pragma once
// The puck's part of the companion for one command, over Bluetooth or the simulated puck: the
// composition root's puck link (adoption store, virtual MIDI port, USB detector, puck central) on
// the real services. A simulated session keeps its adoption in memory (it must not change the
// user's), or in a state file of its own that outlives the run, and sees the interfaces given
// with `attached` instead of the machine's. The system log prints as {"log":...} lines on stderr.
//
// Loop thread only; create it after the QCoreApplication.

#include "app/CompanionComponents.h"
#include "app/CompanionServices.h"
#include "app/cli/JSONLogLines.h"
#include "core/Model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::cli {

class PuckSession {
public:
  struct Options {
    bool simulated = false;
    std::optional<Model> attached;
    std::optional<std::filesystem::path> stateFile;
    // The simulated puck's behaviour.
    std::optional<std::string> writeError;
    std::optional<std::string> wifiJoinFailure;
    bool wifiConfigWriteWithResponse = true;
  };

  // Ends the command with a message naming `command` when the services cannot be had (no folder
  // for the user defaults).
  PuckSession(const std::string &command, const Options &options);
  PuckSession(const PuckSession &) = delete;
  PuckSession &operator=(const PuckSession &) = delete;
  ~PuckSession();

  runtime::Loop &loop() { return services_->loop; }
  PuckCentral &central() { return components_->puckCentral(); }
  AdoptionStore &store() { return components_->store(); }
  VirtualMIDIEndpoint &midi() { return components_->virtualMIDI(); }
  ScarlettUSBDetector &detector() { return components_->usbDetector(); }
  // Set in a simulated session only.
  platform::fake::SimulatedPuck *simulatedPuck() { return components_->simulatedPuck(); }
  platform::fake::BLECentral *simulatedCentral() { return components_->simulatedCentral(); }
  platform::fake::USBDevices *simulatedUSB() { return components_->simulatedUSB(); }

private:
  JSONLogLines log_;
  std::unique_ptr<app::CompanionServices> services_;
  std::unique_ptr<app::CompanionComponents> components_;
};

} // namespace dialgrove::cli
