#include "app/companion/AppController.h"

#include "app/BluetoothCentral.h"
#include "platform/linux/StandardPaths.h"
#include "platform/linux/WakeMonitor.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdlib>
#include <cstring>

namespace dialgrove::app {

namespace {

constexpr const char *simulatedPuckID = "5A3C0E1D-7B2F-4C9A-8E61-0D4B7F2A9C35";

bool simulatedPuckRequested() {
  const char *value = std::getenv("DIALGROVE_SIMULATED_PUCK");
  return value && std::strcmp(value, "1") == 0;
}

// DIALGROVE_DNS_SD_TOOL names another browse tool (the demo's stand-in announces itself through
// its own); the system's tools otherwise.
FC2Discovery::Settings discoverySettings() {
  FC2Discovery::Settings settings;
  if (const char *tool = std::getenv("DIALGROVE_DNS_SD_TOOL"); tool && *tool) {
    settings.browseTool = tool;
    settings.avahiBrowseTool.clear();
  }
  return settings;
}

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
  QFile builtIn(":/data/dialgrove-companion-autostart.desktop");
  if (builtIn.open(QIODevice::ReadOnly))
    entry.builtIn = builtIn.readAll().toStdString();
  return entry;
}

} // namespace

AppController::AppController(CompanionServices &services)
    : services_(services), files_(services.loop) {
  auto &loop = services.loop;
  auto &log = *services.systemLog;
  const bool simulated = simulatedPuckRequested();

  // A simulated session keeps its adoption in memory: it must not change the user's.
  platform::UserDefaults *defaults = &services.defaults;
  if (simulated) {
    simulatedDefaults_ = std::make_unique<platform::fake::UserDefaults>();
    defaults = simulatedDefaults_.get();
  }
  store_ = std::make_unique<AdoptionStore>(*defaults, host_, &log);
  midiSystem_ = std::make_unique<platform::linux::MIDISystem>(loop);
  virtualMIDI_ = std::make_unique<VirtualMIDIEndpoint>(loop, *store_, *midiSystem_, log);
  usbDevices_ = std::make_unique<platform::linux::USBDevices>(loop);
  audioDevices_ = std::make_unique<platform::linux::AudioDevices>(loop);
  usbDetector_ = std::make_unique<ScarlettUSBDetector>(loop, *usbDevices_, *audioDevices_, log);

  if (simulated) {
    platform::fake::SimulatedPuck::Options options;
    options.identifier = *UUID::parse(simulatedPuckID);
    options.availableFirmware = "0.5.0";
    simulatedPuck_ = std::make_unique<platform::fake::SimulatedPuck>(loop, options);
    auto central = std::make_unique<platform::fake::BLECentral>(loop);
    central->add(*simulatedPuck_);
    ble_ = std::move(central);
    wake_ = std::make_unique<platform::fake::WakeMonitor>();
  } else {
    ble_ = app::makeBluetoothCentral(loop);
    auto logind = std::make_unique<platform::linux::WakeMonitor>(loop);
    if (logind->error())
      log.warning("Tessalumen BLE: wake-ups are not watched: " + *logind->error());
    wake_ = std::move(logind);
  }
  puckCentral_ = std::make_unique<PuckCentral>(loop, *ble_, *store_, *virtualMIDI_, *wake_, log,
                                               *usbDetector_);
  otaUploader_ = std::make_unique<OTAUploader>(loop, http_, &log);
  // Without a home folder there is no settings file to watch; the path then names nothing.
  const auto home = services.paths.home();
  auto watcher = std::make_unique<FC2SettingsWatcher>(
      loop, files_, work_, home ? FC2SettingsWatcher::defaultPath(*home) : std::filesystem::path());
  fc2Sync_ = std::make_unique<FC2SyncCoordinator>(
      loop, services.makeRemoteClient(discoverySettings()), std::move(watcher), *puckCentral_,
      *usbDetector_, FC2Discovery(services.processes, discoverySettings()), work_, applications_,
      services.defaults, log);
  inputMeter_ = std::make_unique<ScarlettInputMeter>(loop, *usbDetector_, *puckCentral_,
                                                     audioInput_, audioPermission_, log);

  wifi_ = std::make_unique<platform::linux::WiFiInterface>(services.processes);
  wifiDetector_ =
      std::make_unique<MacWiFiDetector>(loop, services.defaults, *wifi_, services.processes, log);
  const auto self = ownExecutable();
  loginItem_ = std::make_unique<platform::linux::LoginItem>(
      platform::linux::StandardPaths().configHome(), "dialgrove-companion", self,
      autostartTemplate(self));

  keyboardFocus_.installClickMonitor();
  popover_ =
      std::make_unique<ui::PopoverModel>(loop, services.defaults, *loginItem_, makeActions());

  notifications_ = std::make_unique<platform::linux::Notifications>(loop, log);
  if (notifications_->error())
    log.warning("Tessalumen Notifications: none can be shown: " + *notifications_->error());
  notifier_ = std::make_unique<ui::DesktopNotifier>(*notifications_);

  fc2Sync_->start();
  inputMeter_->start();

  auto forward = [this] {
    refreshViews();
    changed.emit();
  };
  cancellables_.push_back(fc2Sync_->changed.connect(forward));
  cancellables_.push_back(puckCentral_->changed.connect(forward));
  // The popover also shows the port, the interface and the uploader.
  auto refreshPopover = [this] { refreshViews(); };
  cancellables_.push_back(virtualMIDI_->changed.connect(refreshPopover));
  cancellables_.push_back(usbDetector_->changed.connect(refreshPopover));
  cancellables_.push_back(otaUploader_->changed.connect(refreshPopover));
  refreshViews();
}

void AppController::refreshViews() {
  auto inputs = snapshot();
  notifier_->update(inputs, popoverShown && popoverShown());
  popover_->update(std::move(inputs));
}

AppController::~AppController() = default;

std::string AppController::menuBarIconName() const {
  if (puckCentral_->isUnadoptedPuckConnected())
    return "dial.medium.fill";
  if (puckCentral_->connectionState.get().is(PuckConnectionState::Kind::connected))
    return "dial.high.fill";
  return "dial.low";
}

ui::PopoverInputs AppController::snapshot() const {
  const auto &puck = *puckCentral_;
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
  in.connectedInterface = usbDetector_->connectedInterface;
  in.midiActive = virtualMIDI_->isActive;
  in.packetCount = virtualMIDI_->packetCount;
  in.lastMessageSummary = virtualMIDI_->lastMessageSummary;
  in.conflictingExternalSourceName = virtualMIDI_->conflictingExternalSourceName;
  in.midiLastError = virtualMIDI_->lastError;
  in.fc2Status = fc2Sync_->remote().status;
  in.fc2Detail = fc2Sync_->remote().detail;
  in.otaTargetHost = otaUploader_->targetHost;
  in.otaIsChecking = otaUploader_->isChecking;
  in.otaIsUploading = otaUploader_->isUploading;
  in.otaProgress = otaUploader_->progress;
  in.otaStatusMessage = otaUploader_->statusMessage;
  in.otaLastError = otaUploader_->lastError;
  return in;
}

ui::PopoverActions AppController::makeActions() {
  ui::PopoverActions a;
  a.reconnectOrScan = [this] { puckCentral_->reconnectOrScan(); };
  a.refreshSystemMIDISources = [this] { virtualMIDI_->refreshSystemMIDISources(); };
  a.adoptConnectedPuck = [this](Model model) { puckCentral_->adoptConnectedPuck(model); };
  a.setModel = [this](Model model) { puckCentral_->setModel(model); };
  a.installOTAUpdate = [this] { puckCentral_->installOTAUpdate(); };
  a.unadoptConnectedPuck = [this] { puckCentral_->unadoptConnectedPuck(); };
  a.sendWiFiConfig = [this](const std::string &ssid, const std::string &password) {
    return puckCentral_->sendWiFiConfig(ssid, password);
  };
  a.forgetWiFi = [this] { return puckCentral_->forgetWiFi(); };
  a.setOTAMode = [this](PuckOTAMode mode) { puckCentral_->setOTAMode(mode); };
  a.checkOTAUpdate = [this] { puckCentral_->checkOTAUpdate(); };
  a.pair = [this] { fc2Sync_->remote().pair(); };
  a.enterOTAMode = [this](std::optional<std::string> ssid, std::optional<std::string> pass) {
    puckCentral_->enterOTAMode(std::move(ssid), std::move(pass));
  };
  a.setOTATargetHost = [this](const std::string &host) { otaUploader_->targetHost = host; };
  a.fetchInfo = [this] { otaUploader_->fetchInfo(); };
  a.uploadFirmware = [this](const std::filesystem::path &file) {
    otaUploader_->uploadFirmware(file);
  };
  a.detectMacWiFi = [this](std::function<void(MacWiFiDetector::Detection)> completion) {
    wifiDetector_->detect(std::move(completion));
  };
  a.chooseFirmwareFile = [this]() -> std::optional<std::filesystem::path> {
    return chooseFirmwareFile ? chooseFirmwareFile() : std::nullopt;
  };
  a.activatePopoverWindow = [this] { keyboardFocus_.activatePopoverWindow(); };
  a.quit = [this] {
    if (quit)
      quit();
  };
  return a;
}

} // namespace dialgrove::app
