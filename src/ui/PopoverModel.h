#pragma once
// The popover's view model: the local state of the menu-bar popover and of its Wi-Fi and updates
// panel, and every rule that turns the components' published values into what the popover shows
// (which card, the subtitle, the error line, the FC2 row, the firmware line, which control is
// enabled). The QML does layout only and reads view(); buttons come back through the methods.
//
// It reads the components through a snapshot (`PopoverInputs`, set with update() whenever one
// of them changes) and calls them through `PopoverActions`; an action that is not set is an
// operation the companion does not have yet, and its control shows disabled. Reactions to
// changes (picker syncing, Wi-Fi and OTA reports) run in update(), by comparing with the
// previous snapshot. Delays (0.1 s, 6 s, 25 s) run on the loop. Loop thread only.

#include "companion/MacWiFiDetector.h"
#include "companion/PuckConnectionState.h"
#include "core/FC2SyncStatus.h"
#include "core/Model.h"
#include "core/PuckDeviceInfo.h"
#include "core/PuckOTAMode.h"
#include "core/PuckOTAStatus.h"
#include "core/PuckWiFiStatus.h"
#include "core/WiFiProvisionRequest.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"
#include "runtime/Loop.h"
#include "runtime/Signal.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dialgrove::ui {

// What the popover reads from the components, copied out of their published values.
struct PopoverInputs {
  // puckCentral
  PuckConnectionState connectionState = PuckConnectionState::scanning();
  bool isUnadoptedPuckConnected = false;
  std::optional<PuckDeviceInfo> deviceInfo;
  std::optional<std::string> connectedPeripheralName;
  std::optional<std::string> hardwareModel;
  bool hasAdoptionService = false;
  bool hasControlService = false;
  std::optional<PuckWiFiStatus> wifiStatus;
  std::optional<PuckOTAStatus> otaStatus;
  bool isBusy = false;
  std::optional<std::string> statusBanner;
  std::optional<std::string> puckLastError;
  // usbDetector
  std::optional<Model> connectedInterface;
  // virtualMIDI
  bool midiActive = false;
  std::uint64_t packetCount = 0;
  std::string lastMessageSummary;
  std::optional<std::string> conflictingExternalSourceName;
  std::optional<std::string> midiLastError;
  // fc2Sync.remote
  FC2SyncStatus fc2Status = FC2SyncStatus::notPaired();
  std::optional<std::string> fc2Detail;
  // otaUploader
  std::string otaTargetHost;
  bool otaIsChecking = false;
  bool otaIsUploading = false;
  double otaProgress = 0;
  std::optional<std::string> otaStatusMessage;
  std::optional<std::string> otaLastError;
};

// The calls the popover makes. Unset: the operation is missing and its control is disabled.
struct PopoverActions {
  std::function<void()> reconnectOrScan;
  std::function<void()> refreshSystemMIDISources;
  std::function<void(Model)> adoptConnectedPuck;
  std::function<void(Model)> setModel;
  std::function<void()> installOTAUpdate;
  std::function<void()> unadoptConnectedPuck;
  std::function<void()> pair;
  std::function<WiFiProvisionRequest::Decision(const std::string &ssid,
                                               const std::string &password)>
      sendWiFiConfig;
  // An error text, or absent when the forget command went out.
  std::function<std::optional<std::string>()> forgetWiFi;
  std::function<void(PuckOTAMode)> setOTAMode;
  std::function<void()> checkOTAUpdate;
  std::function<void(std::optional<std::string> ssid, std::optional<std::string> pass)>
      enterOTAMode;
  std::function<void(const std::string &host)> setOTATargetHost;
  std::function<void()> fetchInfo;
  std::function<void(const std::filesystem::path &file)> uploadFirmware;
  std::function<void(std::function<void(MacWiFiDetector::Detection)> completion)> detectMacWiFi;
  // Asks the user for a firmware file; absent when cancelled.
  std::function<std::optional<std::filesystem::path>()> chooseFirmwareFile;
  std::function<void()> activatePopoverWindow;
  std::function<void()> quit;
};

enum class WiFiField { ssid, password };

class PopoverModel {
public:
  static constexpr double detectGiveUpSeconds = 6.0;
  static constexpr double joinPendingSeconds = 25.0;
  static constexpr double focusAgainSeconds = 0.1;
  // Pair shows that it is working from the press until the FC2 link's status changes (finding
  // FC2 takes a few seconds before the first change), for at most this long.
  static constexpr double pairFeedbackSeconds = 10.0;

  // `defaults` holds the last good network name (MacWiFiDetector::lastSSIDKey).
  PopoverModel(runtime::Loop &loop, platform::UserDefaults &defaults,
               platform::LoginItem &loginItem, PopoverActions actions);
  PopoverModel(const PopoverModel &) = delete;
  PopoverModel &operator=(const PopoverModel &) = delete;

  // Fires after every change of what view() returns.
  runtime::Signal<> changed;

  // A new snapshot of the components; runs the reactions to what changed.
  void update(PopoverInputs inputs);
  const PopoverInputs &inputs() const { return in_; }

  // The popover was shown: pickers from the hardware, the login box from the login item, and a
  // fresh look at the system's MIDI sources.
  void appeared();

  // Everything the QML shows, as one JSON object (texts, visibility, enabled flags, colours).
  nlohmann::json view() const;

  // Main panel.
  void refresh();
  void adopt();
  void selectAdoptModel(Model model);
  void selectOverrideModel(Model model);
  void installUpdate();
  void unadopt();
  void toggleOTAPanel();
  void openOTAPanel();
  void pair();
  void setLaunchAtLogin(bool enabled);
  void quit();

  // Wi-Fi and updates panel.
  void closeOTAPanel();
  void setSSID(std::string text);
  void setPassword(std::string text);
  void focusField(WiFiField field); // a click into a field
  void ssidReturnPressed();
  void detectMacWiFi(bool force);
  void useSuggestion();
  void saveAndConnectWiFi();
  void forgetWiFi();
  void selectOTAMode(PuckOTAMode mode);
  void checkForUpdates();
  void setShowLegacyHTTPOTA(bool shown);
  void triggerOTAMode();
  void setOTAHost(std::string host);
  void checkInfo();
  void chooseAndUploadFirmware();

  // State read by tests and the QML.
  Model selectedAdoptModel() const { return selectedAdoptModel_; }
  Model selectedOverrideModel() const { return selectedOverrideModel_; }
  bool showOTAPanel() const { return showOTAPanel_; }
  const std::string &otaSSID() const { return otaSSID_; }
  const std::string &otaPassword() const { return otaPassword_; }
  PuckOTAMode selectedOTAMode() const { return selectedOTAMode_; }
  bool launchAtLogin() const { return launchAtLogin_; }
  bool pairStarting() const { return pairStarting_; }
  const std::optional<std::string> &loginItemError() const { return loginItemError_; }
  bool macWiFiDetecting() const { return macWiFiDetecting_; }
  std::uint64_t macWiFiDetectToken() const { return macWiFiDetectToken_; }
  std::optional<WiFiField> wifiFieldFocus() const { return wifiFieldFocus_; }
  const std::optional<std::string> &wifiActionMessage() const { return wifiActionMessage_; }
  bool wifiActionIsError() const { return wifiActionIsError_; }
  bool wifiActionInFlight() const { return wifiActionInFlight_; }
  const std::optional<std::string> &macWiFiHint() const { return macWiFiHint_; }
  const std::optional<std::string> &macWiFiSuggestion() const { return macWiFiSuggestion_; }

  // Derived texts, also part of view().
  std::string connectionSubtitle() const;
  std::optional<std::string> errorLine() const;
  std::string firmwareLine() const;
  // "adoption", "connected", "connectedPending" (no device information yet) or "disconnected".
  std::string card() const;

private:
  // The sections of view().
  nlohmann::json headerView() const;
  nlohmann::json adoptionCardView() const;
  nlohmann::json connectedCardView() const;
  nlohmann::json disconnectedCardView() const;
  nlohmann::json fc2RowView() const;
  nlohmann::json otaPanelView() const;
  std::string metadataLine() const;
  std::string puckModel() const;

  void setOTAPanelShown(bool shown);
  void syncPickersFromHardware();
  void finishDetection(std::uint64_t token, bool force, MacWiFiDetector::Detection detection);
  void rememberSSID(const std::optional<std::string> &ssid);
  void reactToWiFiStatus();
  void activate() const;
  void notify() { changed.emit(); }

  runtime::Loop &loop_;
  platform::UserDefaults &defaults_;
  platform::LoginItem &loginItem_;
  PopoverActions actions_;
  PopoverInputs in_;

  Model selectedAdoptModel_ = Model::solo;
  Model selectedOverrideModel_ = Model::solo;
  bool showOTAPanel_ = false;
  std::string otaSSID_;
  std::string otaPassword_;
  PuckOTAMode selectedOTAMode_ = PuckOTAMode::notify;
  bool showLegacyHTTPOTA_ = false;
  bool launchAtLogin_ = false;
  std::optional<std::string> loginItemError_;
  bool pairStarting_ = false;
  bool macWiFiDetecting_ = false;
  std::uint64_t macWiFiDetectToken_ = 0;
  std::optional<WiFiField> wifiFieldFocus_;
  std::optional<std::string> wifiActionMessage_;
  bool wifiActionIsError_ = false;
  bool wifiActionInFlight_ = false;
  std::optional<std::string> macWiFiHint_;
  std::optional<std::string> macWiFiSuggestion_;

  runtime::Timer focusTimer_;
  runtime::Timer detectGiveUp_;
  runtime::Timer joinPending_;
  runtime::Timer pairFeedback_;
  // Answers of the detector come back through the loop; they check that the model still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace dialgrove::ui
