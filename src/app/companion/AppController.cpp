/*
 * Builds the tray application's objects in dependency order and joins them in both directions.
 * State flows out when a component signals a change: refreshViews takes one full snapshot and
 * gives it to the notifier and then to the popover model. Commands flow back through the callbacks
 * from makeActions, which call the components. The hooks that the tray window sets are still empty
 * while the constructor runs, so each use of them checks first. Environment variables choose the
 * browse tool and the simulated puck once, at construction.
 */
#include "app/companion/AppController.h"

#include "platform/linux/StandardPaths.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdlib>
#include <cstring>

namespace dialgrove::app {

namespace {

// Must stay a well-formed UUID: componentOptions dereferences the parse result without a check.
// Being fixed, it gives the simulated puck the same identity on every run.
constexpr const char *simulatedPuckID = "5A3C0E1D-7B2F-4C9A-8E61-0D4B7F2A9C35";

// Only the exact value "1" turns the simulation on; "true", "0" or an empty value leave it off.
bool simulatedPuckRequested() {
  const char *value = std::getenv("DIALGROVE_SIMULATED_PUCK");
  return value && std::strcmp(value, "1") == 0;
}

// DIALGROVE_DNS_SD_TOOL names another browse tool (the demo's stand-in announces itself through
// its own); the system's tools otherwise.
FC2Discovery::Settings discoverySettings() {
  FC2Discovery::Settings settings;
  // A variable that is set but empty counts as not set.
  if (const char *tool = std::getenv("DIALGROVE_DNS_SD_TOOL"); tool && *tool) {
    settings.browseTool = tool;
    // Emptied so that the settings name no Avahi tool beside the chosen one.
    settings.avahiBrowseTool.clear();
  }
  return settings;
}

// Follows the kernel's link to the running program. The error_code overload does not throw; if the
// link cannot be read, the bare program name is returned, without a folder.
std::filesystem::path ownExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("dialgrove-companion") : path;
}

// The installed autostart template beside this executable's install, and the copy built in.
platform::linux::LoginItem::EntryTemplate autostartTemplate(const std::filesystem::path &self) {
  platform::linux::LoginItem::EntryTemplate entry;
  entry.installed = platform::linux::LoginItem::installedTemplate(self, DIALGROVE_DATA_FROM_BIN,
                                                                  "dialgrove-companion");
  // The ":/" prefix is a path in Qt's compiled-in resources, not on the disk. If it cannot be
  // opened, builtIn is left as it was.
  QFile builtIn(":/data/dialgrove-companion-autostart.desktop");
  if (builtIn.open(QIODevice::ReadOnly))
    entry.builtIn = builtIn.readAll().toStdString();
  return entry;
}

// The components as the tray runs them: on the machine, or with the simulated puck.
CompanionComponents::Options componentOptions() {
  CompanionComponents::Options options;
  options.discovery = discoverySettings();
  if (simulatedPuckRequested()) {
    platform::fake::SimulatedPuck::Options puck;
    puck.identifier = *UUID::parse(simulatedPuckID);
    puck.availableFirmware = "0.5.0";
    options.simulatedPuck = puck;
  }
  return options;
}

} // namespace

AppController::AppController(CompanionServices &services)
    : services_(services), components_(services, componentOptions()) {
  const auto self = ownExecutable();
  loginItem_ = std::make_unique<platform::linux::LoginItem>(
      platform::linux::StandardPaths().configHome(), "dialgrove-companion", self,
      autostartTemplate(self));

  keyboardFocus_.installClickMonitor();
  // The model gets a reference to the login item, so loginItem_ is made first and, being declared
  // earlier in the class, is destroyed later.
  popover_ = std::make_unique<ui::PopoverModel>(services.loop, services.defaults, *loginItem_,
                                                makeActions());

  notifications_ =
      std::make_unique<platform::linux::Notifications>(services.loop, *services.systemLog);
  // A failure here is only logged. The notifier is still created, because refreshViews calls it
  // without a null check.
  if (notifications_->error())
    services.systemLog->warning("Tessalumen Notifications: none can be shown: " +
                                *notifications_->error());
  notifier_ = std::make_unique<ui::DesktopNotifier>(*notifications_);

  // The slots below are connected only after this, so what start changes reaches the views through
  // the refreshViews call that ends the constructor.
  components_.start();

  // Views are refreshed before changed is emitted because listeners read them: the tray icon takes
  // its tooltip from the popover model, and in the other order would show the previous subtitle.
  auto forward = [this] {
    refreshViews();
    changed.emit();
  };
  // The subscriptions are kept in the class's last member, so they are destroyed before the
  // components and views that the slots use.
  cancellables_.push_back(components_.fc2Sync().changed.connect(forward));
  cancellables_.push_back(components_.puckCentral().changed.connect(forward));
  // The popover also shows the port, the interface and the uploader.
  auto refreshPopover = [this] { refreshViews(); };
  // These three refresh the views without emitting changed; the tray icon's symbol and badge
  // depend on the puck central alone.
  cancellables_.push_back(components_.virtualMIDI().changed.connect(refreshPopover));
  cancellables_.push_back(components_.usbDetector().changed.connect(refreshPopover));
  cancellables_.push_back(components_.otaUploader().changed.connect(refreshPopover));
  refreshViews();
}

void AppController::refreshViews() {
  auto inputs = snapshot();
  // The notifier must come first, since the next line moves the inputs away. An unset popoverShown
  // counts as not shown, which is the case during the constructor's own call.
  notifier_->update(inputs, popoverShown && popoverShown());
  popover_->update(std::move(inputs));
}

AppController::~AppController() = default;

std::string AppController::menuBarIconName() const {
  const PuckCentral &puck = components_.puckCentral();
  // Tested first so that it wins over the connected state: an unadopted puck gives the medium dial
  // even when the connection state is connected. The badge follows the same condition.
  if (puck.isUnadoptedPuckConnected())
    return "dial.medium.fill";
  if (puck.connectionState.get().is(PuckConnectionState::Kind::connected))
    return "dial.high.fill";
  return "dial.low";
}

// Reads everything afresh instead of patching the last inputs, so a signal from one component also
// picks up the current values of the others. A new popover value has to be filled in here, and its
// component's signal connected in the constructor.
ui::PopoverInputs AppController::snapshot() const {
  const auto &puck = components_.puckCentral();
  ui::PopoverInputs in;
  in.connectionState = puck.connectionState;
  in.isUnadoptedPuckConnected = puck.isUnadoptedPuckConnected();
  in.deviceInfo = puck.deviceInfo;
  in.connectedPeripheralName = puck.connectedPeripheralName;
  // The puck's own reports only: the uploader's /info answer may come from another device.
  in.hardwareModel = puck.hardwareModel();
  in.hasAdoptionService = puck.hasAdoptionService;
  in.hasControlService = puck.hasControlService;
  in.wifiStatus = puck.wifiStatus;
  in.otaStatus = puck.otaStatus;
  in.isBusy = puck.isBusy;
  in.statusBanner = puck.statusBanner;
  in.puckLastError = puck.lastError;
  in.connectedInterface = components_.usbDetector().connectedInterface;
  in.midiActive = components_.virtualMIDI().isActive;
  in.packetCount = components_.virtualMIDI().packetCount;
  in.lastMessageSummary = components_.virtualMIDI().lastMessageSummary;
  in.conflictingExternalSourceName = components_.virtualMIDI().conflictingExternalSourceName;
  in.midiLastError = components_.virtualMIDI().lastError;
  in.fc2Status = components_.fc2Sync().remote().status;
  in.fc2Detail = components_.fc2Sync().remote().detail;
  in.otaTargetHost = components_.otaUploader().targetHost;
  in.otaIsChecking = components_.otaUploader().isChecking;
  in.otaIsUploading = components_.otaUploader().isUploading;
  in.otaProgress = components_.otaUploader().progress;
  in.otaStatusMessage = components_.otaUploader().statusMessage;
  in.otaLastError = components_.otaUploader().lastError;
  return in;
}

// Each callback captures this and looks its component up when called. The popover model holding
// them is declared after components_, so it is destroyed before the components they use.
ui::PopoverActions AppController::makeActions() {
  ui::PopoverActions a;
  a.reconnectOrScan = [this] { components_.puckCentral().reconnectOrScan(); };
  a.refreshSystemMIDISources = [this] { components_.virtualMIDI().refreshSystemMIDISources(); };
  a.adoptConnectedPuck = [this](Model model) {
    components_.puckCentral().adoptConnectedPuck(model);
  };
  a.setModel = [this](Model model) { components_.puckCentral().setModel(model); };
  a.installOTAUpdate = [this] { components_.puckCentral().installOTAUpdate(); };
  a.unadoptConnectedPuck = [this] { components_.puckCentral().unadoptConnectedPuck(); };
  a.sendWiFiConfig = [this](const std::string &ssid, const std::string &password) {
    return components_.puckCentral().sendWiFiConfig(ssid, password);
  };
  a.forgetWiFi = [this] { return components_.puckCentral().forgetWiFi(); };
  a.setOTAMode = [this](PuckOTAMode mode) { components_.puckCentral().setOTAMode(mode); };
  a.checkOTAUpdate = [this] { components_.puckCentral().checkOTAUpdate(); };
  a.pair = [this] { components_.fc2Sync().remote().pair(); };
  a.enterOTAMode = [this](std::optional<std::string> ssid, std::optional<std::string> pass) {
    components_.puckCentral().enterOTAMode(std::move(ssid), std::move(pass));
  };
  a.setOTATargetHost = [this](const std::string &host) {
    components_.otaUploader().targetHost = host;
  };
  a.fetchInfo = [this] { components_.otaUploader().fetchInfo(); };
  a.uploadFirmware = [this](const std::filesystem::path &file) {
    components_.otaUploader().uploadFirmware(file);
  };
  // The detection is handed to the completion function rather than returned.
  a.detectMacWiFi = [this](std::function<void(MacWiFiDetector::Detection)> completion) {
    components_.wifiDetector().detect(std::move(completion));
  };
  // The hook is looked up at call time because the tray window sets it after this runs. While it
  // is unset the answer is nullopt, the same as a cancelled dialog; calling an empty std::function
  // would throw.
  a.chooseFirmwareFile = [this]() -> std::optional<std::filesystem::path> {
    return chooseFirmwareFile ? chooseFirmwareFile() : std::nullopt;
  };
  a.activatePopoverWindow = [this] { keyboardFocus_.activatePopoverWindow(); };
  // Does nothing until the tray window has set the hook.
  a.quit = [this] {
    if (quit)
      quit();
  };
  return a;
}

} // namespace dialgrove::app
