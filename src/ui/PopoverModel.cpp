/*
 * Combines the latest component snapshot with the panel's own state (typed fields, picker choices,
 * messages) into one JSON view, and turns user input into calls on the supplied actions. update()
 * swaps the snapshot in, compares it with the previous one to move pickers and settle waiting
 * Wi-Fi or pairing feedback, then calls notify(). An action may be empty, so it is tested before
 * it is called, and many controls in the view are disabled when theirs is missing. Timers on loop_
 * end the waiting states when no answer comes.
 */
#include "ui/PopoverModel.h"

#include "platform/DesktopWords.h"

#include "core/MacWiFiSSIDParser.h"
#include "core/PuckHardwareModel.h"
#include "core/UTF8Text.h"

#include <cctype>
#include <utility>

namespace dialgrove::ui {

namespace {

using Kind = PuckConnectionState::Kind;
using FC2Kind = FC2SyncStatus::Kind;
using nlohmann::json;

// An absent text becomes JSON null, while an empty one stays an empty string, so the two remain
// distinct in the view.
json optionalText(const std::optional<std::string> &text) {
  return text ? json(*text) : json(nullptr);
}

bool isBlank(const std::string &text) {
  return UTF8Text::trimWhitespaceAndNewlines(text).empty();
}

// Spaces count as text here, unlike in isBlank().
bool hasText(const std::optional<std::string> &text) {
  return text && !text->empty();
}

// Changes the first byte only: "downloading" becomes "Downloading". The cast to unsigned char is
// needed because std::toupper is undefined for negative values other than EOF.
std::string capitalised(std::string text) {
  if (!text.empty())
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// `color` points to a string literal, so nobody has to own it.
struct FC2Row {
  const char *color;
  std::string text;
};

// Denied and error carry their own text in the status; the other kinds have fixed wording. The
// return after the switch covers a value outside the enumeration.
FC2Row fc2Row(const FC2SyncStatus &status) {
  switch (status.kind()) {
  case FC2Kind::denied:
  case FC2Kind::error:
    return {"red", status.text()};
  case FC2Kind::focusriteNotRunning:
    return {"secondary", "Focusrite Control 2 not running"};
  case FC2Kind::notPaired:
    return {"secondary", "Not Paired"};
  case FC2Kind::requestingApproval:
    return {"orange", "Requesting approval\u2026"};
  case FC2Kind::waitingForApproval:
    return {"orange", "Waiting for Approve in FC2\u2026"};
  case FC2Kind::scanningQR:
    return {"orange", "Reading FC2 QR code\u2026"};
  case FC2Kind::connecting:
    return {"orange", "Connecting\u2026"};
  case FC2Kind::synced:
    return {"green", "Synced"};
  }
  return {"secondary", ""};
}

// Blocks while an attempt is under way or there is no program to pair with. Denied and error leave
// pairing open for another try. Synced is not blocked here because fc2RowView() hides the button
// instead. An unknown value blocks.
bool pairBlocked(FC2Kind kind) {
  switch (kind) {
  case FC2Kind::requestingApproval:
  case FC2Kind::waitingForApproval:
  case FC2Kind::scanningQR:
  case FC2Kind::connecting:
  case FC2Kind::focusriteNotRunning:
    return true;
  case FC2Kind::denied:
  case FC2Kind::error:
  case FC2Kind::notPaired:
  case FC2Kind::synced:
    return false;
  }
  return true;
}

// Called for every view, even while connected; that kind shares the scanning text because card()
// does not choose the disconnected card then.
std::string disconnectedText(const PuckConnectionState &state) {
  switch (state.kind) {
  case Kind::scanning:
  case Kind::connected:
    return "Scanning for Zerin TX BLE-MIDI peripherals\u2026";
  case Kind::reconnecting:
    return "Auto-reconnect armed for adopted Zerin TX puck. Wake or power on the knob to connect.";
  case Kind::connecting:
    return "Establishing BLE-MIDI & Adoption link\u2026";
  case Kind::otaModeRequested:
    return "Puck switched to Wi-Fi OTA mode. Connect to its IP or Tessalumen-OTA (192.168.4.1).";
  case Kind::bluetoothUnavailable:
    return state.text;
  }
  return {};
}

// The result is used as a position in the lists built from allModels, so the raw values must
// follow that order, starting at 0.
int indexOf(Model model) {
  return rawValue(model);
}

// The segment of the update-mode picker, in the order of allPuckOTAModes.
int indexOf(PuckOTAMode mode) {
  for (std::size_t i = 0; i < allPuckOTAModes.size(); ++i) {
    if (allPuckOTAModes[i] == mode)
      return static_cast<int>(i);
  }
  // A mode that is not in the list selects the first segment.
  return 0;
}

} // namespace

PopoverModel::PopoverModel(runtime::Loop &loop, platform::UserDefaults &defaults,
                           platform::LoginItem &loginItem, PopoverActions actions)
    : loop_(loop), defaults_(defaults), loginItem_(loginItem), actions_(std::move(actions)),
      launchAtLogin_(loginItem.isEnabled()) {}

void PopoverModel::update(PopoverInputs inputs) {
  // The new snapshot must be in place before the reactions below, since helpers such as
  // reactToWiFiStatus() read in_. The old one is kept only for the comparisons.
  PopoverInputs previous = std::exchange(in_, std::move(inputs));
  // Only a changed interface moves the picker. If USB reports one model and the user picks
  // another, later snapshots with the same report leave the choice alone. An interface that
  // disappears leaves it alone too.
  if (in_.connectedInterface && in_.connectedInterface != previous.connectedInterface)
    selectedAdoptModel_ = *in_.connectedInterface;
  if (in_.deviceInfo && in_.deviceInfo != previous.deviceInfo) {
    // Follows the puck; the picker's own rule sends nothing for the model it already holds.
    if (auto model = in_.deviceInfo->scarlettModel())
      selectedOverrideModel_ = *model;
  }
  if (in_.wifiStatus != previous.wifiStatus)
    reactToWiFiStatus();
  // A changed status puts the picker back on the mode the puck reports.
  if (in_.otaStatus && in_.otaStatus != previous.otaStatus)
    selectedOTAMode_ = in_.otaStatus->otaMode();
  // Any change of pairing status counts as the answer to pair(), so the button's starting state
  // ends before its timer does.
  if (pairStarting_ && in_.fc2Status != previous.fc2Status) {
    pairStarting_ = false;
    pairFeedback_.cancel();
  }
  notify();
}

void PopoverModel::reactToWiFiStatus() {
  const auto &status = in_.wifiStatus;
  // Runs whether or not the user asked for a join: a network the puck is connected to becomes the
  // remembered name.
  if (status && UTF8Text::asciiLowercased(status->state) == "connected" && hasText(status->ssid))
    rememberSSID(status->ssid);
  // Only a join started from the panel gets a result message. States other than connected and
  // failed leave the wait running until joinPending_ ends it.
  if (wifiActionInFlight_ && status) {
    auto state = UTF8Text::asciiLowercased(status->state);
    if (state == "connected") {
      wifiActionInFlight_ = false;
      wifiActionIsError_ = false;
      std::string message = "Puck connected to Wi-Fi";
      if (hasText(status->ssid))
        message += " (" + *status->ssid + ")";
      wifiActionMessage_ = message + ".";
      joinPending_.cancel();
    } else if (state == "failed") {
      wifiActionInFlight_ = false;
      wifiActionIsError_ = true;
      std::string message = "Puck couldn't join Wi-Fi";
      if (hasText(status->reason))
        message += ": " + *status->reason;
      else
        message += ". Check the password and try again.";
      wifiActionMessage_ = message;
      joinPending_.cancel();
    }
  }
  // Fills the field only when it is completely empty, so typed text, even just spaces, stays.
  if (otaSSID_.empty() && status && hasText(status->ssid))
    otaSSID_ = *status->ssid;
}

void PopoverModel::rememberSSID(const std::optional<std::string> &ssid) {
  if (!ssid)
    return;
  // A failed write only loses the suggestion next time; the panel has nothing to show for it.
  if (auto clean = MacWiFiSSIDParser::sanitize(*ssid))
    (void)defaults_.setString(MacWiFiDetector::lastSSIDKey, *clean);
}

// The login setting is read again because it can be changed outside this panel.
void PopoverModel::appeared() {
  syncPickersFromHardware();
  launchAtLogin_ = loginItem_.isEnabled();
  if (actions_.refreshSystemMIDISources)
    actions_.refreshSystemMIDISources();
  notify();
}

// Unlike update(), this does not ask whether the report changed: opening the panel drops a picker
// choice that differs from what the hardware reports.
void PopoverModel::syncPickersFromHardware() {
  if (in_.connectedInterface)
    selectedAdoptModel_ = *in_.connectedInterface;
  if (in_.deviceInfo) {
    if (auto model = in_.deviceInfo->scarlettModel())
      selectedOverrideModel_ = *model;
  }
}

// Adoption comes first and needs the device info. An unadopted puck whose info has not arrived
// falls through to "connectedPending" if it is connected.
std::string PopoverModel::card() const {
  if (in_.isUnadoptedPuckConnected && in_.deviceInfo)
    return "adoption";
  if (in_.connectionState.is(Kind::connected))
    return in_.deviceInfo ? "connected" : "connectedPending";
  return "disconnected";
}

std::string PopoverModel::connectionSubtitle() const {
  switch (in_.connectionState.kind) {
  case Kind::bluetoothUnavailable:
    return in_.connectionState.text;
  case Kind::scanning:
    return "Scanning for Zerin TX\u2026";
  case Kind::reconnecting:
    return "Waiting for adopted Zerin TX\u2026";
  case Kind::connecting:
    return "Connecting\u2026";
  case Kind::connected: {
    std::string text = in_.isUnadoptedPuckConnected ? "Ready to Adopt" : "Connected";
    // With a known model the subtitle reads "Connected", a middle dot and the model name.
    if (in_.hardwareModel)
      text += " \u00b7 " + *in_.hardwareModel;
    return text;
  }
  case Kind::otaModeRequested:
    return "Wi-Fi OTA Mode Active";
  }
  return {};
}

// One line is shown at a time: the puck's error hides the MIDI error, which hides the login
// item's.
std::optional<std::string> PopoverModel::errorLine() const {
  if (in_.puckLastError)
    return in_.puckLastError;
  // The MIDI system's own error is a call and a code: a sentence first, the detail after it.
  if (in_.midiLastError)
    return platform::DesktopWords::current().midiPortFailure(*in_.midiLastError);
  return loginItemError_;
}

// The update status is preferred over the device info for the installed version, and a dash stands
// for an unknown one. Installed 1.2.0 with latest 1.3.0 gives both versions joined by an arrow; an
// unknown or equal latest version gives "v1.2.0 (latest)".
std::string PopoverModel::firmwareLine() const {
  const std::string dash = "\u2014";
  std::string current = dash;
  if (in_.otaStatus && in_.otaStatus->current)
    current = *in_.otaStatus->current;
  else if (in_.deviceInfo)
    current = in_.deviceInfo->v;
  std::string latest = in_.otaStatus && in_.otaStatus->latest ? *in_.otaStatus->latest : dash;
  std::string text = "v" + current;
  if (latest == dash || latest == current)
    return text + " (latest)";
  return text + " \u2192 v" + latest;
}

// The view, one section a concept; each is what one part of the panel shows.

nlohmann::json PopoverModel::view() const {
  // Every card is built whichever one card() names, so each builder has to cope with a snapshot
  // that lacks the device info, the interface or the statuses.
  json v;
  v["header"] = headerView();
  v["conflict"] =
      in_.conflictingExternalSourceName
          ? json("Duplicate BLE-MIDI port detected (" + *in_.conflictingExternalSourceName + ")")
          : json(nullptr);
  v["card"] = card();
  v["adoption"] = adoptionCardView();
  v["connected"] = connectedCardView();
  v["disconnected"] = disconnectedCardView();
  v["midi"] = {{"active", in_.midiActive},
               {"countText", std::to_string(in_.packetCount) + " msgs"},
               {"summary", in_.lastMessageSummary}};
  v["fc2"] = fc2RowView();
  v["statusBanner"] = optionalText(in_.statusBanner);
  v["errorLine"] = optionalText(errorLine());
  v["launchAtLogin"] = launchAtLogin_;
  v["showOTAPanel"] = showOTAPanel_;
  v["ota"] = otaPanelView();
  // The texts that name the desktop's own services.
  const auto &words = platform::DesktopWords::current();
  v["words"] = {{"duplicatePortAdvice", words.duplicatePortAdvice()},
                {"useComputerWiFi", words.useComputerWiFiLabel()},
                {"useComputerWiFiHelp", words.useComputerWiFiHelp()}};
  return v;
}

nlohmann::json PopoverModel::headerView() const {
  std::string symbol = "dial.low", symbolColor = "secondary";
  // Tested before the connection, in the same order as card(), so an unadopted puck does not get
  // the green symbol.
  if (in_.isUnadoptedPuckConnected) {
    symbol = "dial.medium.fill";
    symbolColor = "accent";
  } else if (in_.connectionState.is(Kind::connected)) {
    symbol = "dial.high.fill";
    symbolColor = "green";
  }
  return {{"subtitle", connectionSubtitle()},
          {"symbol", symbol},
          {"symbolColor", symbolColor},
          {"refreshEnabled", bool(actions_.reconnectOrScan)}};
}

std::string PopoverModel::metadataLine() const {
  // Without device info both values are passed as absent rather than as empty texts.
  const std::optional<std::string> version =
      in_.deviceInfo ? std::optional(in_.deviceInfo->v) : std::nullopt;
  const std::optional<std::string> slot =
      in_.deviceInfo ? std::optional(in_.deviceInfo->slot) : std::nullopt;
  return PuckHardwareModel::metadataLine(in_.hardwareModel, version, slot);
}

std::string PopoverModel::puckModel() const {
  return in_.hardwareModel.value_or(std::string(PuckHardwareModel::defaultModel));
}

nlohmann::json PopoverModel::adoptionCardView() const {
  json displayNames = json::array();
  for (Model model : allModels)
    displayNames.push_back(displayName(model));
  // `selected` is a position in `models`, so both must follow the order of allModels.
  // `adoptEnabled` repeats the conditions of adopt(); change them together.
  return {
      {"metadata", metadataLine()},
      {"usbDetected", in_.connectedInterface.has_value()},
      {"usbText", in_.connectedInterface
                      ? "Detected via USB: " + displayName(*in_.connectedInterface)
                      : std::string("No Scarlett 4th Gen detected over USB \u2014 choose your "
                                    "interface model:")},
      {"models", displayNames},
      {"selected", indexOf(selectedAdoptModel_)},
      {"busy", in_.isBusy},
      {"adoptEnabled", !in_.isBusy && bool(actions_.adoptConnectedPuck)},
  };
}

nlohmann::json PopoverModel::connectedCardView() const {
  json shortNames = json::array();
  for (Model model : allModels)
    shortNames.push_back(std::string(shortName(model)));
  json update = {{"visible", false}};
  // The latest version is required as well, because the text dereferences it.
  if (in_.otaStatus && in_.otaStatus->isUpdateAvailable() && in_.otaStatus->latest) {
    update = {{"visible", true},
              {"text", "Firmware v" + *in_.otaStatus->latest + " available"},
              {"installEnabled", bool(actions_.installOTAUpdate)}};
  }
  std::string adoptedHost = "Unadopted";
  if (in_.deviceInfo && !in_.deviceInfo->host.empty())
    adoptedHost = in_.deviceInfo->host;
  // The pending text and spinner serve the "connectedPending" card: device info is awaited only
  // when the puck has the adoption service, otherwise the card just says that it is connected.
  return {
      {"name", in_.connectedPeripheralName.value_or("Zerin TX")},
      {"metadata", metadataLine()},
      {"hardwareModel", optionalText(in_.hardwareModel)},
      {"puckModel", puckModel()},
      {"adoptedHost", adoptedHost},
      {"showWiFi", in_.hasControlService},
      {"wifiText", in_.wifiStatus ? in_.wifiStatus->summaryLabel() : "Not configured"},
      {"wifiConnected", in_.wifiStatus && in_.wifiStatus->isConnected()},
      {"update", update},
      {"usbText", in_.connectedInterface ? displayName(*in_.connectedInterface) : "Not connected"},
      {"usbConnected", in_.connectedInterface.has_value()},
      {"models", shortNames},
      {"selected", indexOf(selectedOverrideModel_)},
      {"modelPickerEnabled", bool(actions_.setModel)},
      {"otaButton", in_.hasControlService ? "Wi-Fi & Updates\u2026" : "Wi-Fi OTA\u2026"},
      {"unadoptEnabled", !in_.isBusy && bool(actions_.unadoptConnectedPuck)},
      {"pendingText", in_.hasAdoptionService ? "Reading Zerin TX Device Info\u2026"
                                             : "Connected (BLE-MIDI active)"},
      {"pendingSpinner", in_.hasAdoptionService},
  };
}

nlohmann::json PopoverModel::disconnectedCardView() const {
  const auto &state = in_.connectionState;
  // The spinner runs only for states that can still lead to a connection by themselves, not for
  // update mode or unavailable Bluetooth.
  const bool waiting =
      state.is(Kind::scanning) || state.is(Kind::reconnecting) || state.is(Kind::connecting);
  return {
      {"spinner", waiting},
      {"text", disconnectedText(state)},
      {"scarlett", in_.connectedInterface
                       ? json("Scarlett detected: " + displayName(*in_.connectedInterface))
                       : json(nullptr)},
      {"showOpenUploader", state.is(Kind::otaModeRequested)},
  };
}

nlohmann::json PopoverModel::fc2RowView() const {
  auto row = fc2Row(in_.fc2Status);
  const bool synced = in_.fc2Status.kind() == FC2Kind::synced;
  // `pairEnabled` uses the same three conditions as pair(), so an enabled button leads to an
  // attempt.
  return {
      {"color", row.color},
      {"text", row.text},
      {"showPair", !synced},
      {"pairEnabled", !pairStarting_ && !pairBlocked(in_.fc2Status.kind()) && bool(actions_.pair)},
      {"pairStarting", pairStarting_},
      {"detail", optionalText(in_.fc2Detail)}};
}

nlohmann::json PopoverModel::otaPanelView() const {
  // True only when a status exists, which lets the signal strength below be read without another
  // null test.
  const bool wifiUp = in_.wifiStatus && in_.wifiStatus->isConnected();
  const bool otaBusy = in_.otaStatus && in_.otaStatus->isBusy();
  json modes = json::array();
  for (PuckOTAMode mode : allPuckOTAModes)
    modes.push_back(std::string(displayName(mode)));
  json error = nullptr;
  // An error text is held back while an update is busy and shown only in the "error" state, so a
  // leftover text does not appear beside the progress of a new attempt.
  if (in_.otaStatus && !otaBusy && UTF8Text::asciiLowercased(in_.otaStatus->state) == "error" &&
      hasText(in_.otaStatus->error))
    error = "OTA error: " + *in_.otaStatus->error;
  // Several enabled flags mirror the guards of the methods behind them, such as checkForUpdates(),
  // triggerOTAMode() and checkInfo(). A suggestion appears only together with a hint. The action
  // row stays visible after the wait ends, as long as a message is left. A status "downloading" at
  // 42 gives "Downloading", an ellipsis and "42%"; missing progress counts as 0.
  return {
      {"controlService", in_.hasControlService},
      {"wifiConnected", wifiUp},
      {"wifiText", in_.wifiStatus ? in_.wifiStatus->summaryLabel() : "Not configured"},
      {"rssi", wifiUp && in_.wifiStatus->rssi ? json(std::to_string(*in_.wifiStatus->rssi) + " dBm")
                                              : json(nullptr)},
      {"ssid", otaSSID_},
      {"password", otaPassword_},
      {"focus", wifiFieldFocus_ ? json(*wifiFieldFocus_ == WiFiField::ssid ? "ssid" : "password")
                                : json(nullptr)},
      {"detecting", macWiFiDetecting_},
      {"detectEnabled", !macWiFiDetecting_ && bool(actions_.detectMacWiFi)},
      {"hint", optionalText(macWiFiHint_)},
      {"suggestion",
       macWiFiHint_ && macWiFiSuggestion_ ? json("Use " + *macWiFiSuggestion_) : json(nullptr)},
      {"saveEnabled", bool(actions_.sendWiFiConfig)},
      {"forgetEnabled", in_.connectionState.is(Kind::connected) && bool(actions_.forgetWiFi)},
      {"actionVisible", wifiActionInFlight_ || wifiActionMessage_.has_value()},
      {"actionInFlight", wifiActionInFlight_},
      {"actionMessage", optionalText(wifiActionMessage_)},
      {"actionIsError", wifiActionIsError_},
      {"hardwareModel", puckModel()},
      {"firmware", firmwareLine()},
      {"modes", modes},
      {"mode", indexOf(selectedOTAMode_)},
      {"modeEnabled", bool(actions_.setOTAMode)},
      {"checkEnabled", !otaBusy && wifiUp && bool(actions_.checkOTAUpdate)},
      {"installVisible", in_.otaStatus && in_.otaStatus->isUpdateAvailable()},
      {"installEnabled", !otaBusy && bool(actions_.installOTAUpdate)},
      {"progressVisible", otaBusy},
      {"progress", in_.otaStatus ? in_.otaStatus->progressFraction() : 0.0},
      {"progressText", in_.otaStatus ? capitalised(in_.otaStatus->state) + "\u2026 " +
                                           std::to_string(in_.otaStatus->progress.value_or(0)) + "%"
                                     : std::string()},
      {"error", error},
      {"legacyShown", showLegacyHTTPOTA_},
      {"triggerEnabled",
       in_.connectionState.is(Kind::connected) && !in_.isBusy && bool(actions_.enterOTAMode)},
      {"host", in_.otaTargetHost},
      {"checkInfoEnabled", !in_.otaIsChecking && !in_.otaIsUploading && bool(actions_.fetchInfo)},
      {"uploadEnabled",
       !in_.otaIsUploading && bool(actions_.uploadFirmware) && bool(actions_.chooseFirmwareFile)},
      {"uploading", in_.otaIsUploading},
      {"uploadProgress", in_.otaProgress},
      {"uploaderStatus", optionalText(in_.otaStatusMessage)},
      {"uploaderError", optionalText(in_.otaLastError)},
  };
}

void PopoverModel::activate() const {
  if (actions_.activatePopoverWindow)
    actions_.activatePopoverWindow();
}

// Main panel.

void PopoverModel::refresh() {
  if (actions_.reconnectOrScan)
    actions_.reconnectOrScan();
  if (actions_.refreshSystemMIDISources)
    actions_.refreshSystemMIDISources();
}

void PopoverModel::adopt() {
  // Checked again here because a click can come from a view drawn before the puck became busy.
  if (actions_.adoptConnectedPuck && !in_.isBusy)
    actions_.adoptConnectedPuck(selectedAdoptModel_);
}

void PopoverModel::selectAdoptModel(Model model) {
  // Only remembered; the puck hears of the model when adopt() passes it on.
  selectedAdoptModel_ = model;
  notify();
}

void PopoverModel::selectOverrideModel(Model model) {
  // Also ends the echo from update(): when that moves the picker and the panel reports the new
  // value back, it is already held and nothing is sent.
  if (model == selectedOverrideModel_)
    return;
  selectedOverrideModel_ = model;
  // The same model as the puck's own is the puck's report coming back, not a choice.
  const bool fromPuck = in_.deviceInfo && rawValue(model) == in_.deviceInfo->model;
  if (!fromPuck && actions_.setModel)
    actions_.setModel(model);
  notify();
}

void PopoverModel::installUpdate() {
  if (actions_.installOTAUpdate)
    actions_.installOTAUpdate();
}

void PopoverModel::unadopt() {
  if (actions_.unadoptConnectedPuck && !in_.isBusy)
    actions_.unadoptConnectedPuck();
}

void PopoverModel::toggleOTAPanel() {
  setOTAPanelShown(!showOTAPanel_);
}
void PopoverModel::openOTAPanel() {
  setOTAPanelShown(true);
}
void PopoverModel::closeOTAPanel() {
  setOTAPanelShown(false);
}

void PopoverModel::setOTAPanelShown(bool shown) {
  // Opening an open panel must not start another detection or restart the focus timer.
  if (shown == showOTAPanel_)
    return;
  showOTAPanel_ = shown;
  if (shown) {
    // Not forced, so it looks for a network name only when the field is blank.
    detectMacWiFi(false);
    activate();
    // The window is activated a second time and the name field gets the focus only after this
    // delay.
    focusTimer_ = loop_.after(focusAgainSeconds, [this] {
      activate();
      wifiFieldFocus_ = WiFiField::ssid;
      notify();
    });
  } else {
    // Otherwise a panel closed within the delay would still activate the window and take the
    // focus.
    focusTimer_.cancel();
  }
  notify();
}

void PopoverModel::pair() {
  if (!actions_.pair || pairStarting_ || pairBlocked(in_.fc2Status.kind()))
    return;
  // Set before the action runs: a status change it reports at once must clear it.
  pairStarting_ = true;
  // Ends the starting state if no status change arrives. It is armed before the action so that an
  // update() made during the call cancels this timer and not an earlier one.
  pairFeedback_ = loop_.after(pairFeedbackSeconds, [this] {
    pairStarting_ = false;
    notify();
  });
  actions_.pair();
  notify();
}

void PopoverModel::setLaunchAtLogin(bool enabled) {
  loginItemError_.reset();
  // Shows the requested value first. If the change fails, the switch goes back to what the system
  // reports and the reason appears through errorLine().
  launchAtLogin_ = enabled;
  if (auto result = loginItem_.setEnabled(enabled); !result) {
    loginItemError_ = platform::DesktopWords::current().loginItemErrorPrefix() + result.error();
    launchAtLogin_ = loginItem_.isEnabled();
  }
  notify();
}

void PopoverModel::quit() {
  if (actions_.quit)
    actions_.quit();
}

// Wi-Fi and updates panel.

void PopoverModel::setSSID(std::string text) {
  otaSSID_ = std::move(text);
  notify();
}

void PopoverModel::setPassword(std::string text) {
  otaPassword_ = std::move(text);
  notify();
}

void PopoverModel::focusField(WiFiField field) {
  activate();
  wifiFieldFocus_ = field;
  notify();
}

void PopoverModel::ssidReturnPressed() {
  // Return in the name field moves on to the password; it does not submit.
  wifiFieldFocus_ = WiFiField::password;
  notify();
}

void PopoverModel::detectMacWiFi(bool force) {
  // One detection at a time: even a forced request is ignored while another is running.
  if (macWiFiDetecting_ || !actions_.detectMacWiFi)
    return;
  // A typed name is never overwritten by an automatic detection.
  if (!force && !isBlank(otaSSID_))
    return;
  macWiFiDetecting_ = true;
  macWiFiHint_.reset();
  macWiFiSuggestion_.reset();
  // Numbers the attempt so that answers can be matched to it. If attempt 5 times out, the counter
  // moves to 6, and an answer still carrying 5 is dropped by finishDetection().
  const auto token = ++macWiFiDetectToken_;
  // Armed before the action is called, because an answer given during the call must find this
  // timer to cancel it.
  detectGiveUp_ = loop_.after(detectGiveUpSeconds, [this, token] {
    if (macWiFiDetectToken_ != token || !macWiFiDetecting_)
      return;
    ++macWiFiDetectToken_; // a late answer is ignored
    macWiFiDetecting_ = false;
    macWiFiSuggestion_.reset();
    macWiFiHint_ = platform::DesktopWords::current().wifiTimedOutHint();
    notify();
  });
  // The callback may outlive the model, so it checks this weak reference before it touches any
  // member.
  std::weak_ptr<bool> alive = alive_;
  actions_.detectMacWiFi([this, alive, token, force](MacWiFiDetector::Detection detection) {
    if (alive.expired())
      return;
    finishDetection(token, force, std::move(detection));
  });
  notify();
}

void PopoverModel::finishDetection(std::uint64_t token, bool force,
                                   MacWiFiDetector::Detection detection) {
  // The answer belongs to an attempt that was given up or replaced, so the current state must not
  // change.
  if (macWiFiDetectToken_ != token)
    return;
  macWiFiDetecting_ = false;
  detectGiveUp_.cancel();
  // Read when the answer arrives, not when the search began: a name typed in the meantime is kept
  // unless the detection was forced.
  const bool fieldEmpty = isBlank(otaSSID_);
  const auto &result = detection.result;
  const auto &words = platform::DesktopWords::current();
  switch (result.kind()) {
  case MacWiFiSSIDResult::Kind::detected:
    if (force || fieldEmpty)
      otaSSID_ = result.ssid().value_or("");
    break;
  case MacWiFiSSIDResult::Kind::savedFallback:
    // Fills the field as a detected name would, but adds a hint, since the name is a saved one and
    // not the current network.
    if (force || fieldEmpty)
      otaSSID_ = result.ssid().value_or("");
    macWiFiHint_ = words.wifiSavedFallbackHint();
    break;
  case MacWiFiSSIDResult::Kind::redacted: {
    // The name was withheld, so the field is left alone even when forced. A preferred name, if
    // there is one, is only offered, and useSuggestion() copies it on request.
    std::string hint = words.wifiRedactedHint();
    if (detection.preferredHint)
      hint += words.wifiRecentNetworkPrompt();
    macWiFiHint_ = hint;
    macWiFiSuggestion_ = detection.preferredHint;
    break;
  }
  case MacWiFiSSIDResult::Kind::notConnected:
    // Not knowing is not the same as not connected.
    macWiFiHint_ = detection.cannotTell ? words.wifiCannotTellHint(*detection.cannotTell)
                                        : words.wifiNotConnectedHint();
    break;
  }
  notify();
}

void PopoverModel::useSuggestion() {
  if (!macWiFiSuggestion_)
    return;
  // The suggestion is copied before it is reset, and the hint goes with it because it belongs to
  // the same offer.
  otaSSID_ = *macWiFiSuggestion_;
  macWiFiHint_.reset();
  macWiFiSuggestion_.reset();
  notify();
}

void PopoverModel::saveAndConnectWiFi() {
  if (!actions_.sendWiFiConfig)
    return;
  // The decision holds either a rejection message or the request that was sent. A rejection also
  // ends the wait of an earlier join, so its timer cannot alter the new message.
  auto decision = actions_.sendWiFiConfig(otaSSID_, otaPassword_);
  if (auto message = decision.rejectionMessage()) {
    wifiActionInFlight_ = false;
    wifiActionIsError_ = true;
    wifiActionMessage_ = *message;
    joinPending_.cancel();
    // This rejection can be cured in the name field, so the focus goes there; other rejections
    // leave it where it is.
    if (*message == WiFiProvisionRequest::emptySSIDMessage) {
      activate();
      wifiFieldFocus_ = WiFiField::ssid;
    }
  } else if (const auto *send = decision.send()) {
    // Remembered when the request is sent, without waiting for the puck to join.
    rememberSSID(send->ssid);
    wifiActionIsError_ = false;
    wifiActionInFlight_ = true;
    wifiActionMessage_ = WiFiProvisionRequest::sendingMessage(send->ssid);
    // Stops the spinner if the puck reports neither success nor failure in time.
    // reactToWiFiStatus() then no longer replaces the message, as it does so only while the action
    // is in flight.
    joinPending_ = loop_.after(joinPendingSeconds, [this] {
      wifiActionInFlight_ = false; // the message stays
      notify();
    });
  }
  notify();
}

void PopoverModel::forgetWiFi() {
  // Only a connected puck can be told to forget; the button is disabled otherwise.
  if (!actions_.forgetWiFi || !in_.connectionState.is(Kind::connected))
    return;
  // A returned text means that the request failed. The typed name and password are cleared only on
  // success, so a failure loses no input.
  if (auto error = actions_.forgetWiFi()) {
    wifiActionMessage_ = *error;
    wifiActionIsError_ = true;
  } else {
    wifiActionMessage_ = "Clearing saved Wi-Fi on the puck\u2026";
    wifiActionIsError_ = false;
    otaSSID_.clear();
    otaPassword_.clear();
  }
  notify();
}

void PopoverModel::selectOTAMode(PuckOTAMode mode) {
  // Stops the echo when update() has already moved the picker to this mode.
  if (mode == selectedOTAMode_)
    return;
  selectedOTAMode_ = mode;
  // Picking the mode the puck already reports updates the picker but sends nothing.
  const bool fromPuck = in_.otaStatus && in_.otaStatus->otaMode() == mode;
  if (!fromPuck && actions_.setOTAMode)
    actions_.setOTAMode(mode);
  notify();
}

void PopoverModel::checkForUpdates() {
  // The same conditions as `checkEnabled` in otaPanelView(): the puck needs its Wi-Fi up and no
  // update running.
  const bool wifiUp = in_.wifiStatus && in_.wifiStatus->isConnected();
  const bool otaBusy = in_.otaStatus && in_.otaStatus->isBusy();
  if (wifiUp && !otaBusy && actions_.checkOTAUpdate)
    actions_.checkOTAUpdate();
}

void PopoverModel::setShowLegacyHTTPOTA(bool shown) {
  showLegacyHTTPOTA_ = shown;
  notify();
}

void PopoverModel::triggerOTAMode() {
  // Passes the name and password as they stand in the fields, blank ones included.
  if (actions_.enterOTAMode && in_.connectionState.is(Kind::connected) && !in_.isBusy)
    actions_.enterOTAMode(otaSSID_, otaPassword_);
}

void PopoverModel::setOTAHost(std::string host) {
  // The host is not kept here. The view reads it from the snapshot, so the new value shows after
  // the next update().
  if (actions_.setOTATargetHost)
    actions_.setOTATargetHost(host);
}

void PopoverModel::checkInfo() {
  // A check is refused during an upload as well as during another check.
  if (actions_.fetchInfo && !in_.otaIsChecking && !in_.otaIsUploading)
    actions_.fetchInfo();
}

void PopoverModel::chooseAndUploadFirmware() {
  // Both actions are tested before the file dialog opens, so the user is not asked for a file that
  // could not be sent.
  if (!actions_.chooseFirmwareFile || !actions_.uploadFirmware || in_.otaIsUploading)
    return;
  // No file means that nothing was chosen, and nothing is uploaded.
  if (auto file = actions_.chooseFirmwareFile())
    actions_.uploadFirmware(*file);
}

} // namespace dialgrove::ui
