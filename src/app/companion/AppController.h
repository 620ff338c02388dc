#pragma once
// The tray application's composition root: creates every long-lived component once, in the
// order of their dependencies, on the real backends (CompanionServices), starts what runs on its
// own, and re-emits every change of the puck central and of the FC2 link as `changed`. It also
// owns the popover's view model, bound to the components through adapters (snapshot() and
// makeActions(), the one place where the view meets the components). Main thread only; create
// it after the QApplication. Nothing is torn down early: members go in reverse order at exit.
//
// The environment variable DIALGROVE_SIMULATED_PUCK=1 puts the simulated puck (in memory,
// adoption not stored) in place of Bluetooth, for trying the application without a knob;
// DIALGROVE_DNS_SD_TOOL names the DNS-SD browse tool that finds FC2 (a stand-in's, in the demo).

#include "app/CompanionServices.h"
#include "companion/AdoptionStore.h"
#include "companion/FC2RemoteClient.h"
#include "companion/FC2SyncCoordinator.h"
#include "companion/MacWiFiDetector.h"
#include "companion/OTAUploader.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettInputMeter.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "platform/BLECentral.h"
#include "platform/WakeMonitor.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "platform/linux/AudioDevices.h"
#include "platform/linux/AudioInput.h"
#include "platform/linux/AudioInputPermission.h"
#include "platform/linux/FileWatch.h"
#include "platform/linux/HostInfo.h"
#include "platform/linux/LoginItem.h"
#include "platform/linux/MIDISystem.h"
#include "platform/linux/Notifications.h"
#include "platform/linux/RunningApplications.h"
#include "platform/linux/USBDevices.h"
#include "platform/linux/WiFiInterface.h"
#include "platform/qt/HTTPClient.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/Signal.h"
#include "ui/DesktopNotifier.h"
#include "ui/MenuBarKeyboardFocus.h"
#include "ui/PopoverModel.h"

#include <memory>
#include <string>
#include <vector>

namespace dialgrove::app {

class AppController {
public:
  // The components' services must outlive the controller.
  explicit AppController(CompanionServices &services);
  AppController(const AppController &) = delete;
  AppController &operator=(const AppController &) = delete;
  ~AppController();

  runtime::Signal<> changed;

  // The fallback symbol's name when the menu-bar image is missing.
  std::string menuBarIconName() const;
  bool showsBadge() const { return puckCentral_->isUnadoptedPuckConnected(); }

  ui::PopoverModel &popover() { return *popover_; }
  ui::MenuBarKeyboardFocus &keyboardFocus() { return keyboardFocus_; }
  PuckCentral &puckCentral() { return *puckCentral_; }

  // Hands the chosen firmware file to the model; the tray window sets it (a dialog needs a
  // parent window).
  std::function<std::optional<std::filesystem::path>()> chooseFirmwareFile;
  std::function<void()> quit;
  // Whether the popover is on the screen; the tray window sets it. Notifications go out only
  // while it is not.
  std::function<bool()> popoverShown;

private:
  ui::PopoverInputs snapshot() const;
  // A new snapshot for the popover and the desktop's notifications.
  void refreshViews();
  ui::PopoverActions makeActions();

  CompanionServices &services_;
  platform::linux::HostInfo host_;
  std::unique_ptr<platform::UserDefaults> simulatedDefaults_;
  std::unique_ptr<AdoptionStore> store_;
  std::unique_ptr<platform::linux::MIDISystem> midiSystem_;
  std::unique_ptr<VirtualMIDIEndpoint> virtualMIDI_;
  std::unique_ptr<platform::linux::USBDevices> usbDevices_;
  std::unique_ptr<platform::linux::AudioDevices> audioDevices_;
  std::unique_ptr<ScarlettUSBDetector> usbDetector_;
  std::unique_ptr<platform::WakeMonitor> wake_;
  std::unique_ptr<platform::fake::SimulatedPuck> simulatedPuck_;
  std::unique_ptr<platform::BLECentral> ble_;
  std::unique_ptr<PuckCentral> puckCentral_;
  platform::qt::HTTPClient http_;
  std::unique_ptr<OTAUploader> otaUploader_;
  // What the coordinator's background jobs use goes after the runner that runs them.
  platform::linux::FileWatch files_;
  platform::linux::RunningApplications applications_;
  runtime::ThreadRunner work_{2};
  std::unique_ptr<FC2SyncCoordinator> fc2Sync_;
  platform::linux::AudioInput audioInput_;
  platform::linux::AudioInputPermission audioPermission_;
  std::unique_ptr<ScarlettInputMeter> inputMeter_;
  std::unique_ptr<platform::linux::WiFiInterface> wifi_;
  std::unique_ptr<MacWiFiDetector> wifiDetector_;
  std::unique_ptr<platform::linux::LoginItem> loginItem_;
  ui::MenuBarKeyboardFocus keyboardFocus_;
  std::unique_ptr<ui::PopoverModel> popover_;
  std::unique_ptr<platform::linux::Notifications> notifications_;
  std::unique_ptr<ui::DesktopNotifier> notifier_;
  std::vector<runtime::Subscription> cancellables_;
};

} // namespace dialgrove::app
