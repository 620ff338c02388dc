/*
 * Builds the companion's parts in dependency order and hands them references to the parts they
 * need. The options choose real or simulated parts separately for the puck link and for USB and
 * audio, and later parts work through the common interfaces. Construction first sets up the puck
 * link, where one scope stops, then the uploader, FC2 sync, input meter and Wi-Fi detection. A
 * call to start() must follow to set the sync and the meter going, and the destructor takes users
 * down before what they use.
 */
#include "app/CompanionComponents.h"

#include "app/BluetoothCentral.h"
#include "app/SimulatedPuckState.h"
#include "companion/FC2SettingsWatcher.h"
#include "platform/fake/AudioDevices.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "platform/linux/AudioDevices.h"
#include "platform/linux/USBDevices.h"
#include "platform/linux/UserDefaults.h"
#include "platform/linux/WakeMonitor.h"

#include <utility>

namespace dialgrove::app {

CompanionComponents::CompanionComponents(CompanionServices &services, Options options)
    : services_(services), options_(std::move(options)),
      log_(options_.log ? *options_.log : *services.systemLog) {
  runtime::Loop &loop = services.loop;
  const bool simulated = options_.simulatedPuck.has_value();

  // A simulated session keeps its adoption apart from the user's: in memory, or in its own file.
  platform::UserDefaults *adoptionDefaults = &services.defaults;
  if (simulated) {
    if (options_.simulatedStateFile) {
      simulatedDefaults_ =
          std::make_unique<platform::linux::UserDefaults>(*options_.simulatedStateFile);
    } else {
      simulatedDefaults_ = std::make_unique<platform::fake::UserDefaults>();
    }
    adoptionDefaults = simulatedDefaults_.get();
  }
  store_ = std::make_unique<AdoptionStore>(*adoptionDefaults, host_, &log_);
  // The virtual source is real in every session, so other applications hear a simulated knob too.
  midiSystem_ = std::make_unique<platform::linux::MIDISystem>(loop);
  virtualMIDI_ = std::make_unique<VirtualMIDIEndpoint>(loop, *store_, *midiSystem_, log_);

  if (options_.simulatedUSB) {
    auto usb = std::make_unique<platform::fake::USBDevices>();
    usb->present = *options_.simulatedUSB;
    // The raw pointer is taken before ownership moves to usbDevices_; it stays valid only as long
    // as that object.
    simulatedUSB_ = usb.get();
    usbDevices_ = std::move(usb);
    audioDevices_ = std::make_unique<platform::fake::AudioDevices>();
  } else {
    usbDevices_ = std::make_unique<platform::linux::USBDevices>(loop);
    audioDevices_ = std::make_unique<platform::linux::AudioDevices>(loop);
  }
  usbDetector_ = std::make_unique<ScarlettUSBDetector>(loop, *usbDevices_, *audioDevices_, log_);

  platform::BLECentral *backend = nullptr;
  if (simulated) {
    platform::fake::SimulatedPuck::Options puckOptions = *options_.simulatedPuck;
    // The stored adoption has to be in puckOptions before the puck is built from them. They are a
    // copy, so options_ itself stays unchanged.
    SimulatedPuckState::load(*simulatedDefaults_, puckOptions);
    simulatedPuck_ = std::make_unique<platform::fake::SimulatedPuck>(loop, puckOptions);
    simulatedPuck_->onAdoptionChanged = [this] {
      if (!SimulatedPuckState::save(*simulatedDefaults_, *simulatedPuck_)) {
        log_.log("Tessalumen BLE: the simulated puck's adoption could not be stored");
      }
    };
    simulatedCentral_ = std::make_unique<platform::fake::BLECentral>(loop);
    simulatedCentral_->add(*simulatedPuck_);
    backend = simulatedCentral_.get();
    wake_ = std::make_unique<platform::fake::WakeMonitor>();
  } else {
    bluetooth_ = makeBluetoothCentral(loop);
    backend = bluetooth_.get();
    auto logind = std::make_unique<platform::linux::WakeMonitor>(loop);
    // A failure here is not fatal: it is logged and the monitor is still handed to the central.
    if (logind->error()) {
      log_.warning("Tessalumen BLE: wake-ups are not watched: " + *logind->error());
    }
    wake_ = std::move(logind);
  }
  // The wrapper receives a reference to the backend, so the backend must outlive it; PuckCentral
  // is then given the wrapper instead.
  if (options_.wrapCentral) {
    wrappedCentral_ = options_.wrapCentral(*backend);
    backend = wrappedCentral_.get();
  }
  puckCentral_ = std::make_unique<PuckCentral>(loop, *backend, *store_, *virtualMIDI_, *wake_, log_,
                                               *usbDetector_);
  // The parts built below stay null in this scope, which is why start() returns early for it and
  // why the destructor relies on reset() doing nothing on an empty pointer.
  if (options_.scope == Scope::puckLink) {
    return;
  }

  http_ = std::make_unique<platform::qt::HTTPClient>();
  otaUploader_ = std::make_unique<OTAUploader>(loop, *http_, &log_);

  files_ = std::make_unique<platform::linux::FileWatch>(loop);
  applications_ = std::make_unique<platform::linux::RunningApplications>();
  work_ = std::make_unique<runtime::ThreadRunner>(2);
  platform::UserDefaults *linkDefaults = &services.defaults;
  // Both the remote client and the coordinator get the overlay, while the Wi-Fi detector below
  // keeps using the stored defaults.
  if (options_.assumePaired) {
    assumedDefaults_ = std::make_unique<AssumePairedDefaults>(services.defaults);
    linkDefaults = assumedDefaults_.get();
  }
  // Without a home folder there is no settings file to watch; the path then names nothing.
  std::filesystem::path settingsFile;
  // An explicitly given file wins over the default one in the home folder.
  if (options_.settingsFile) {
    settingsFile = *options_.settingsFile;
  } else if (const auto home = services.paths.home()) {
    settingsFile = FC2SettingsWatcher::defaultPath(*home);
  }
  auto watcher = std::make_unique<FC2SettingsWatcher>(loop, *files_, *work_, settingsFile);
  fc2Sync_ = std::make_unique<FC2SyncCoordinator>(
      loop, services.makeRemoteClient(options_.discovery, linkDefaults), std::move(watcher),
      *puckCentral_, *usbDetector_, FC2Discovery(services.processes, options_.discovery), *work_,
      *applications_, *linkDefaults, log_);

  audioInput_ = std::make_unique<platform::linux::AudioInput>();
  audioPermission_ = std::make_unique<platform::linux::AudioInputPermission>();
  inputMeter_ = std::make_unique<ScarlettInputMeter>(loop, *usbDetector_, *puckCentral_,
                                                     *audioInput_, *audioPermission_, log_);

  wifi_ = std::make_unique<platform::linux::WiFiInterface>(services.processes);
  wifiDetector_ =
      std::make_unique<MacWiFiDetector>(loop, services.defaults, *wifi_, services.processes, log_);
}

// The sync and the meter were given references to the puck central, so they go before it. Members
// not reset here are destroyed afterwards, in reverse order of declaration.
CompanionComponents::~CompanionComponents() {
  wifiDetector_.reset();
  inputMeter_.reset();
  fc2Sync_.reset();
  otaUploader_.reset();
  // The central goes before its Bluetooth backend: it stops the Bluetooth events first.
  puckCentral_.reset();
  wrappedCentral_.reset();
  // The constructor sets the simulated central and puck together, so testing one covers both. The
  // puck is taken out while both still exist.
  if (simulatedCentral_) {
    simulatedCentral_->remove(simulatedPuck_->identifier());
  }
}

// Repeated calls do nothing, as started_ is set before the parts are started.
void CompanionComponents::start() {
  if (started_ || options_.scope == Scope::puckLink) {
    return;
  }
  started_ = true;
  fc2Sync_->start();
  inputMeter_->start();
}

} // namespace dialgrove::app
