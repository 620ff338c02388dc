#pragma once
// The one composition root of the companion: creates every long-lived component once, on the
// backends of CompanionServices, in the order of their dependencies, and wires them:
//   AdoptionStore → VirtualMIDIEndpoint → ScarlettUSBDetector → PuckCentral → OTAUploader →
//   FC2SyncCoordinator (with its FC2RemoteClient and FC2SettingsWatcher) → ScarlettInputMeter →
//   MacWiFiDetector;
// start() then starts the coordinator and the meter. The tray application (AppController), the
// headless `dialgrove sync`, `dialgrove puck watch` and the puck commands (the puck's part of the
// list only: Scope::puckLink) and the demo all run on it, so they cannot drift apart. It links no
// GUI: the tray's own parts (the menu-bar click monitor, the popover) are the caller's, made
// between construction and start().
//
// Options put stand-ins in place of the machine: the simulated puck (its adoption in memory, or in
// a state file that outlives the run), simulated USB interfaces, another DNS-SD tool or settings
// file, FC2's paired flag assumed, another system log, a wrapper around the Bluetooth central.
//
// Main thread only; create it after the QCoreApplication. Nothing is torn down early: members go
// in reverse order when it is destroyed, the puck central before its Bluetooth backend.

#include "app/AssumePairedDefaults.h"
#include "app/CompanionServices.h"
#include "companion/AdoptionStore.h"
#include "companion/FC2Discovery.h"
#include "companion/FC2SyncCoordinator.h"
#include "companion/MacWiFiDetector.h"
#include "companion/OTAUploader.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettInputMeter.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "platform/AudioDevices.h"
#include "platform/BLECentral.h"
#include "platform/SystemLog.h"
#include "platform/USBDevices.h"
#include "platform/UserDefaults.h"
#include "platform/WakeMonitor.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/USBDevices.h"
#include "platform/linux/AudioInput.h"
#include "platform/linux/AudioInputPermission.h"
#include "platform/linux/FileWatch.h"
#include "platform/linux/HostInfo.h"
#include "platform/linux/MIDISystem.h"
#include "platform/linux/RunningApplications.h"
#include "platform/linux/WiFiInterface.h"
#include "platform/qt/HTTPClient.h"
#include "runtime/BackgroundRunner.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dialgrove::app {

class CompanionComponents {
public:
  enum class Scope {
    puckLink, // the adoption store, the virtual MIDI port, the USB detector and the puck central
    whole,    // every component
  };

  struct Options {
    Scope scope = Scope::whole;
    // The simulated puck instead of Bluetooth, with no sleep to wake from; absent: Bluetooth.
    std::optional<platform::fake::SimulatedPuck::Options> simulatedPuck;
    // With simulatedPuck: where this computer's adoption and the puck's own are kept, so that a
    // session takes up where the last one ended (also after a kill); absent: in memory, never
    // the user's.
    std::optional<std::filesystem::path> simulatedStateFile;
    // These units on simulated USB (and no audio devices) instead of the machine's lists.
    std::optional<std::vector<platform::USBDevice>> simulatedUSB;
    // How FC2 is found: the same for the remote client and the coordinator's presence check.
    FC2Discovery::Settings discovery;
    // FC2's settings file; absent: its own place under the home folder (none without one).
    std::optional<std::filesystem::path> settingsFile;
    // Connect to FC2 as if paired; a refusal then clears nothing that is stored.
    bool assumePaired = false;
    // The log of the components; absent: the services' system log.
    platform::SystemLog *log = nullptr;
    // Wraps the Bluetooth backend the puck central runs on (for example to print what is
    // written to the knob); absent: the backend itself.
    std::function<std::unique_ptr<platform::BLECentral>(platform::BLECentral &backend)> wrapCentral;
  };

  // `services` must outlive the components.
  CompanionComponents(CompanionServices &services, Options options);
  CompanionComponents(const CompanionComponents &) = delete;
  CompanionComponents &operator=(const CompanionComponents &) = delete;
  ~CompanionComponents();

  // Starts the coordinator (the settings watcher, the remote client, its loops) and then the
  // meter, once, after every component exists; with Scope::puckLink there is nothing to start.
  void start();

  // The components live as long as the root; reading one through a const root is still using it.
  AdoptionStore &store() const { return *store_; }
  VirtualMIDIEndpoint &virtualMIDI() const { return *virtualMIDI_; }
  ScarlettUSBDetector &usbDetector() const { return *usbDetector_; }
  PuckCentral &puckCentral() const { return *puckCentral_; }
  // With Scope::whole only.
  OTAUploader &otaUploader() const { return *otaUploader_; }
  FC2SyncCoordinator &fc2Sync() const { return *fc2Sync_; }
  ScarlettInputMeter &inputMeter() const { return *inputMeter_; }
  MacWiFiDetector &wifiDetector() const { return *wifiDetector_; }

  // Set with the options that ask for them.
  platform::fake::SimulatedPuck *simulatedPuck() const { return simulatedPuck_.get(); }
  platform::fake::BLECentral *simulatedCentral() const { return simulatedCentral_.get(); }
  platform::fake::USBDevices *simulatedUSB() const { return simulatedUSB_; }

private:
  CompanionServices &services_;
  Options options_;
  platform::SystemLog &log_;
  platform::linux::HostInfo host_;
  // A simulated session's own defaults (adoption and the simulated puck's state).
  std::unique_ptr<platform::UserDefaults> simulatedDefaults_;
  std::unique_ptr<AdoptionStore> store_;
  std::unique_ptr<platform::linux::MIDISystem> midiSystem_;
  std::unique_ptr<VirtualMIDIEndpoint> virtualMIDI_;
  platform::fake::USBDevices *simulatedUSB_ = nullptr;
  std::unique_ptr<platform::USBDevices> usbDevices_;
  std::unique_ptr<platform::AudioDevices> audioDevices_;
  std::unique_ptr<ScarlettUSBDetector> usbDetector_;
  std::unique_ptr<platform::WakeMonitor> wake_;
  std::unique_ptr<platform::fake::SimulatedPuck> simulatedPuck_;
  std::unique_ptr<platform::fake::BLECentral> simulatedCentral_;
  std::unique_ptr<platform::BLECentral> bluetooth_;
  std::unique_ptr<platform::BLECentral> wrappedCentral_;
  std::unique_ptr<PuckCentral> puckCentral_;
  std::unique_ptr<platform::qt::HTTPClient> http_;
  std::unique_ptr<OTAUploader> otaUploader_;
  // What the coordinator's background jobs use goes before the runner that runs them, so the
  // runner (waiting for a job under way) goes first.
  std::unique_ptr<platform::linux::FileWatch> files_;
  std::unique_ptr<platform::linux::RunningApplications> applications_;
  std::unique_ptr<runtime::ThreadRunner> work_;
  std::unique_ptr<AssumePairedDefaults> assumedDefaults_;
  std::unique_ptr<FC2SyncCoordinator> fc2Sync_;
  std::unique_ptr<platform::linux::AudioInput> audioInput_;
  std::unique_ptr<platform::linux::AudioInputPermission> audioPermission_;
  std::unique_ptr<ScarlettInputMeter> inputMeter_;
  std::unique_ptr<platform::linux::WiFiInterface> wifi_;
  std::unique_ptr<MacWiFiDetector> wifiDetector_;
  bool started_ = false;
};

} // namespace dialgrove::app
