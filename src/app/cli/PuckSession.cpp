#include "app/cli/PuckSession.h"

#include "app/BluetoothCentral.h"
#include "app/cli/Cli.h"
#include "platform/fake/AudioDevices.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "platform/linux/AudioDevices.h"
#include "platform/linux/StandardPaths.h"
#include "platform/linux/USBDevices.h"
#include "platform/linux/UserDefaults.h"
#include "platform/linux/WakeMonitor.h"

namespace dialgrove::cli {

namespace {

// The simulated puck's identifier: the same on every run, like a real device's.
constexpr const char *simulatedPuckID = "5A17D00C-0000-4000-8000-5A17D00C0001";

} // namespace

PuckSession::PuckSession(platform::qt::QtLoop &loop, const std::string &command,
                         const Options &options) {
  if (options.simulated) {
    wake_ = std::make_unique<platform::fake::WakeMonitor>(); // no sleep to wake from
  } else {
    auto logind = std::make_unique<platform::linux::WakeMonitor>(loop);
    if (logind->error()) {
      log_.warning("Tessalumen BLE: wake-ups are not watched: " + *logind->error());
    }
    wake_ = std::move(logind);
  }
  if (options.simulated) {
    defaults_ = std::make_unique<platform::fake::UserDefaults>();
  } else {
    platform::linux::StandardPaths paths;
    const auto file = platform::linux::UserDefaults::standardFile(paths);
    if (!file) {
      fail(command, "no folder for the user defaults");
    }
    defaults_ = std::make_unique<platform::linux::UserDefaults>(*file);
  }
  store_ = std::make_unique<AdoptionStore>(*defaults_, host_, &log_);
  // The virtual source is real in both modes, so other applications hear the simulated knob.
  midiSystem_ = std::make_unique<platform::linux::MIDISystem>(loop);
  midi_ = std::make_unique<VirtualMIDIEndpoint>(loop, *store_, *midiSystem_, log_);

  if (options.simulated) {
    auto usb = std::make_unique<platform::fake::USBDevices>();
    if (options.attached) {
      usb->present.push_back(
          {1, focusriteVendorID, static_cast<std::uint16_t>(dialgrove::usbPID(*options.attached))});
    }
    fakeUSB_ = usb.get();
    usb_ = std::move(usb);
    audio_ = std::make_unique<platform::fake::AudioDevices>();
  } else {
    usb_ = std::make_unique<platform::linux::USBDevices>(loop);
    audio_ = std::make_unique<platform::linux::AudioDevices>(loop);
  }
  detector_ = std::make_unique<ScarlettUSBDetector>(loop, *usb_, *audio_, log_);

  platform::BLECentral *ble = nullptr;
  if (options.simulated) {
    platform::fake::SimulatedPuck::Options puckOptions;
    puckOptions.identifier = *UUID::parse(simulatedPuckID);
    puckOptions.availableFirmware = "0.5.0";
    puckOptions.wifiJoinFailure = options.wifiJoinFailure;
    puckOptions.wifiConfigWriteWithResponse = options.wifiConfigWriteWithResponse;
    puck_ = std::make_unique<platform::fake::SimulatedPuck>(loop, puckOptions);
    if (options.writeError) {
      const auto &a = platform::fake::SimulatedPuck::attributes();
      for (const UUID &c : {a.controlProvision, a.wifiConfig, a.otaConfig}) {
        puck_->setWriteError(c, platform::BLEError{*options.writeError});
      }
    }
    fakeBLE_ = std::make_unique<platform::fake::BLECentral>(loop);
    fakeBLE_->add(*puck_);
    ble = fakeBLE_.get();
  } else {
    realBLE_ = app::makeBluetoothCentral(loop);
    ble = realBLE_.get();
  }
  central_ = std::make_unique<PuckCentral>(loop, *ble, *store_, *midi_, *wake_, log_, *detector_);
}

PuckSession::~PuckSession() {
  // The central goes first: it stops the Bluetooth events before the rest is torn down.
  central_.reset();
  if (fakeBLE_) {
    fakeBLE_->remove(puck_->identifier());
  }
}

} // namespace dialgrove::cli
