// The popover's rules on virtual time: which card shows, the subtitle, the error line, the FC2
// row, the login box, the pickers, and the Wi-Fi and updates panel (detection, joining,
// forgetting, the firmware line, which controls are enabled).

#include "ui/PopoverModel.h"

#include "core/MacWiFiSSIDParser.h"
#include "platform/fake/LoginItem.h"
#include "platform/fake/UserDefaults.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace dialgrove::testing {
namespace {

using ui::PopoverActions;
using ui::PopoverInputs;
using ui::PopoverModel;
using ui::WiFiField;
using Detection = MacWiFiDetector::Detection;

// The arguments fill the device report in field order. The fixed version 0.4.2 is what the
// firmware line shows when no OTA status is given, so changing it here breaks the expected text of
// FirmwareLineAndUpdateControls.
PuckDeviceInfo info(bool adopted, std::int64_t model = 0, std::string host = "") {
  return {"0.4.2", adopted, model, std::move(host), "ota_0", "ZTX-BATV2"};
}

// The state goes in exactly as written. Tests rely on this to pass "Connected" and "FAILED" as
// well as the lower-case spellings. Fields not set here keep their defaults.
PuckWiFiStatus wifi(std::string state, std::optional<std::string> ssid = std::nullopt,
                    std::optional<std::string> reason = std::nullopt) {
  PuckWiFiStatus s;
  s.state = std::move(state);
  s.ssid = std::move(ssid);
  s.reason = std::move(reason);
  return s;
}

// A model whose actions record what they were asked.
struct PopoverFixture : ::testing::Test {
  // The model works on this loop, defaults store and login item themselves, so a failure set on
  // the fake later still reaches it. They stand before the model because members are destroyed in
  // reverse order, which lets the model go first.
  runtime::VirtualLoop loop;
  platform::fake::UserDefaults defaults;
  platform::fake::LoginItem loginItem;
  std::vector<Model> setModels;
  std::vector<PuckOTAMode> setModes;
  // Detection requests are kept here instead of being answered. A test runs the stored callback
  // when it wants the answer to arrive, which may be after the model has given up on it.
  std::vector<std::function<void(Detection)>> detections;
  int activations = 0;
  int checks = 0;
  std::optional<WiFiProvisionRequest::Decision> nextDecision;
  // Read at the moment of the forget call, so a test can switch between failure and success on the
  // same model. An empty value means the request went out.
  std::optional<std::string> forgetError;
  std::unique_ptr<PopoverModel> model;

  // Builds a new set on each call, so a test can replace one operation and hand the set to make()
  // without touching the others. The lambdas write into the fixture and are valid only as long as
  // it lives.
  PopoverActions actions() {
    PopoverActions a;
    a.setModel = [this](Model m) { setModels.push_back(m); };
    a.setOTAMode = [this](PuckOTAMode m) { setModes.push_back(m); };
    a.detectMacWiFi = [this](std::function<void(Detection)> done) {
      detections.push_back(std::move(done));
    };
    a.activatePopoverWindow = [this] { ++activations; };
    a.checkOTAUpdate = [this] { ++checks; };
    a.pair = [] {};
    // Nothing is sent. The real evaluation decides, so messages such as the one for an empty name
    // are the ones the program itself uses.
    a.sendWiFiConfig = [this](const std::string &ssid, const std::string &password) {
      return WiFiProvisionRequest::evaluate(ssid, password, true, true);
    };
    a.forgetWiFi = [this] { return forgetError; };
    return a;
  }

  // Replaces the model with a new one that has no inputs, typed fields or panel state. The loop,
  // the defaults store, the login item and the recorded calls carry over from the old model.
  void make(PopoverActions a) {
    model = std::make_unique<PopoverModel>(loop, defaults, loginItem, std::move(a));
  }
  void SetUp() override { make(actions()); }

  // The plain case of an adopted, connected puck with both services. Wi-Fi and OTA status are left
  // unset, so a test that needs either has to add it and call update() again.
  PopoverInputs connectedInputs() {
    PopoverInputs in;
    in.connectionState = PuckConnectionState::connected();
    in.deviceInfo = info(true, 1, "studio-mac");
    in.hasAdoptionService = true;
    in.hasControlService = true;
    return in;
  }
};

TEST_F(PopoverFixture, ChoosesTheCardFromStateAdoptionAndDeviceInformation) {
  struct Case {
    PuckConnectionState state;
    bool unadopted;
    bool hasInfo;
    const char *card;
  } cases[] = {
      {PuckConnectionState::scanning(), false, false, "disconnected"},
      {PuckConnectionState::reconnecting(), false, false, "disconnected"},
      {PuckConnectionState::otaModeRequested(), false, false, "disconnected"},
      // Not reported yet: the pending form of the connected card, never the adoption card.
      {PuckConnectionState::connected(), false, false, "connectedPending"},
      {PuckConnectionState::connected(), true, true, "adoption"},
      {PuckConnectionState::connected(), false, true, "connected"},
  };
  for (const auto &c : cases) {
    // Fresh inputs for each row keep one case from leaking into the next, while the single model
    // goes through all the rows and so has to switch cards both ways.
    PopoverInputs in;
    in.connectionState = c.state;
    in.isUnadoptedPuckConnected = c.unadopted;
    if (c.hasInfo)
      in.deviceInfo = info(!c.unadopted);
    in.hasAdoptionService = true;
    model->update(in);
    EXPECT_EQ(model->card(), c.card) << name(c.state.kind);
    EXPECT_EQ(model->view()["card"], c.card);
  }
  // Starts from what the last row left behind, in which the adoption service is present. With the
  // device information gone, that service alone decides the pending text: present means the
  // information is still being read, absent means none is awaited.
  auto in = model->inputs();
  in.connectionState = PuckConnectionState::connected();
  in.deviceInfo.reset();
  model->update(in);
  EXPECT_EQ(model->view()["connected"]["pendingText"], "Reading Zerin TX Device Info\u2026");
  in.hasAdoptionService = false;
  model->update(in);
  EXPECT_EQ(model->view()["connected"]["pendingText"], "Connected (BLE-MIDI active)");
}

TEST_F(PopoverFixture, SubtitleFollowsTheConnectionState) {
  struct Case {
    PuckConnectionState state;
    bool unadopted;
    std::optional<std::string> hardware;
    const char *text;
  } cases[] = {
      {PuckConnectionState::bluetoothUnavailable("Bluetooth is off"),
       false,
       {},
       "Bluetooth is off"},
      {PuckConnectionState::scanning(), false, {}, "Scanning for Zerin TX\u2026"},
      {PuckConnectionState::reconnecting(), false, {}, "Waiting for adopted Zerin TX\u2026"},
      {PuckConnectionState::connecting(), false, {}, "Connecting\u2026"},
      {PuckConnectionState::connected(), false, {}, "Connected"},
      {PuckConnectionState::connected(), true, "ZTX-BATV2", "Ready to Adopt \u00b7 ZTX-BATV2"},
      {PuckConnectionState::otaModeRequested(), false, {}, "Wi-Fi OTA Mode Active"},
  };
  for (const auto &c : cases) {
    PopoverInputs in;
    in.connectionState = c.state;
    in.isUnadoptedPuckConnected = c.unadopted;
    in.hardwareModel = c.hardware;
    model->update(in);
    EXPECT_EQ(model->connectionSubtitle(), c.text);
  }
  // These two checks use the state left by the last row, otaModeRequested. A row added after it
  // would change what they look at.
  EXPECT_EQ(model->view()["disconnected"]["text"],
            "Puck switched to Wi-Fi OTA mode. Connect to its IP or Tessalumen-OTA (192.168.4.1).");
  EXPECT_EQ(model->view()["disconnected"]["showOpenUploader"], true);
}

TEST_F(PopoverFixture, ErrorLineShowsThePuckThenMIDIThenLoginItem) {
  // The login item fails first and its error stays for the whole test. Each reset() further down
  // removes the error ranked above, so the next one in line comes into view.
  loginItem.failure = "no folder";
  model->setLaunchAtLogin(true);
  PopoverInputs in;
  in.puckLastError = "puck failed";
  in.midiLastError = "midi failed";
  model->update(in);
  EXPECT_EQ(model->errorLine(), "puck failed");
  in.puckLastError.reset();
  model->update(in);
  EXPECT_EQ(model->errorLine(),
            "The \"Zerin TX\" MIDI port could not pass on the knob's MIDI. Detail: midi failed");
  // The sequencer's own failure gets a sentence a user can act on, the detail after it.
  in.midiLastError = "snd_seq_open failed (-2: No such file or directory)";
  // Both MIDI errors keep their raw text after "Detail:", but the start of this one selects the
  // sentence about the missing sequencer in place of the general one.
  model->update(in);
  EXPECT_EQ(model->errorLine(),
            "No \"Zerin TX\" MIDI port: this computer has no ALSA sequencer (load the snd-seq "
            "kernel module, then restart the companion). Detail: snd_seq_open failed (-2: No such "
            "file or directory)");
  in.midiLastError.reset();
  model->update(in);
  EXPECT_EQ(model->errorLine(), "Launch at Login could not change the autostart entry: no folder");
}

TEST_F(PopoverFixture, LaunchAtLoginSnapsBackWhenTheChangeFails) {
  loginItem.failure = "read-only folder";
  model->setLaunchAtLogin(true);
  // The switch has to show what the system really has, not what was asked for, so both the getter
  // and the view are checked after the refused change.
  EXPECT_FALSE(model->launchAtLogin());
  EXPECT_EQ(model->view()["launchAtLogin"], false);
  EXPECT_TRUE(model->loginItemError());

  // With the failure gone the same call succeeds, and success must also clear the old error, or
  // the error line would go on reporting it.
  loginItem.failure.reset();
  model->setLaunchAtLogin(true);
  EXPECT_TRUE(model->launchAtLogin());
  EXPECT_TRUE(loginItem.enabled);
  EXPECT_FALSE(model->loginItemError());
}

TEST_F(PopoverFixture, FC2RowColoursTextsAndPairButton) {
  struct Case {
    FC2SyncStatus status;
    const char *color;
    const char *text;
    bool showPair;
    bool pairEnabled;
  } cases[] = {
      {FC2SyncStatus::denied("Denied in FC2"), "red", "Denied in FC2", true, true},
      {FC2SyncStatus::error("Lost"), "red", "Lost", true, true},
      {FC2SyncStatus::focusriteNotRunning(), "secondary", "Focusrite Control 2 not running", true,
       false},
      {FC2SyncStatus::notPaired(), "secondary", "Not Paired", true, true},
      {FC2SyncStatus(FC2SyncStatus::Kind::requestingApproval), "orange",
       "Requesting approval\u2026", true, false},
      {FC2SyncStatus(FC2SyncStatus::Kind::waitingForApproval), "orange",
       "Waiting for Approve in FC2\u2026", true, false},
      {FC2SyncStatus(FC2SyncStatus::Kind::scanningQR), "orange", "Reading FC2 QR code\u2026", true,
       false},
      {FC2SyncStatus::connecting(), "orange", "Connecting\u2026", true, false},
      {FC2SyncStatus::synced(), "green", "Synced", false, true},
  };
  for (const auto &c : cases) {
    PopoverInputs in;
    in.fc2Status = c.status;
    model->update(in);
    const auto row = model->view()["fc2"];
    EXPECT_EQ(row["color"], c.color) << c.text;
    EXPECT_EQ(row["text"], c.text);
    EXPECT_EQ(row["showPair"], c.showPair) << c.text;
    // The enabled flag counts only while the button shows, so the value in the synced row is not
    // compared.
    if (c.showPair) {
      EXPECT_EQ(row["pairEnabled"], c.pairEnabled) << c.text;
    }
  }
}

// Finding FC2 takes seconds before the link's status first changes: Pair shows at once that it
// is working and takes no second press, until the status changes or ten seconds have passed.
TEST_F(PopoverFixture, PairShowsItIsWorkingUntilTheLinkStatusChanges) {
  int pairs = 0;
  auto a = actions();
  a.pair = [&pairs] { ++pairs; };
  // Passed as a copy, because the same set is used again at the end of the test with another pair
  // action.
  make(a);
  PopoverInputs in;
  in.fc2Status = FC2SyncStatus::notPaired();
  model->update(in);
  EXPECT_FALSE(model->view()["fc2"]["pairStarting"]);

  model->pair();
  model->pair(); // a second click while it works
  EXPECT_EQ(pairs, 1);
  EXPECT_TRUE(model->view()["fc2"]["pairStarting"]);
  EXPECT_FALSE(model->view()["fc2"]["pairEnabled"]);
  model->update(in); // another component changed; the link did not
  EXPECT_TRUE(model->view()["fc2"]["pairStarting"]);
  in.fc2Status = FC2SyncStatus(FC2SyncStatus::Kind::requestingApproval);
  model->update(in);
  EXPECT_FALSE(model->view()["fc2"]["pairStarting"]);

  // A run that never changes the status: the button is given back after ten seconds.
  in.fc2Status = FC2SyncStatus::error("Lost");
  model->update(in);
  model->pair();
  EXPECT_EQ(pairs, 2);
  // Stops 0.1 s short of the limit, and the next step of 0.2 s ends 0.1 s past it. The checks thus
  // do not depend on what happens exactly at the limit.
  loop.advance(PopoverModel::pairFeedbackSeconds - 0.1);
  EXPECT_TRUE(model->view()["fc2"]["pairStarting"]);
  loop.advance(0.2);
  EXPECT_FALSE(model->view()["fc2"]["pairStarting"]);
  EXPECT_TRUE(model->view()["fc2"]["pairEnabled"]);

  // A pairing whose first status change comes while the press is still being handled.
  a.pair = [&] {
    // The action calls update() before pair() has returned. The model therefore has to mark the
    // pairing as starting before it runs the action: a mark set afterwards would miss this status
    // change and leave the button busy until the time-out.
    ++pairs;
    in.fc2Status = FC2SyncStatus(FC2SyncStatus::Kind::requestingApproval);
    model->update(in);
  };
  make(a);
  in.fc2Status = FC2SyncStatus::notPaired();
  model->update(in);
  model->pair();
  EXPECT_EQ(pairs, 3);
  EXPECT_FALSE(model->view()["fc2"]["pairStarting"]);
}

TEST_F(PopoverFixture, AMissingOperationDisablesItsControl) {
  // Every operation is an empty std::function here, and calling one of those throws
  // std::bad_function_call. The model has to test each before use.
  make({});
  PopoverInputs in = connectedInputs();
  in.isUnadoptedPuckConnected = true;
  // Without a connected Wi-Fi report the update check would be disabled anyway, and its
  // expectation below would say nothing about the missing operation.
  in.wifiStatus = wifi("connected", "Studio");
  model->update(in);
  const auto v = model->view();
  EXPECT_FALSE(v["adoption"]["adoptEnabled"]);
  EXPECT_FALSE(v["fc2"]["pairEnabled"]);
  EXPECT_FALSE(v["ota"]["saveEnabled"]);
  EXPECT_FALSE(v["ota"]["checkEnabled"]);
  model->adopt(); // nothing to call: no crash, nothing happens
  model->saveAndConnectWiFi();
  // The report above has already filled the name with "Studio", so this save is not stopped by an
  // empty name. No message appears because there is no operation to send with.
  EXPECT_FALSE(model->wifiActionMessage());
}

TEST_F(PopoverFixture, PickersFollowTheHardwareWithoutEchoingTheModelBack) {
  PopoverInputs in = connectedInputs();
  in.connectedInterface = Model::fourI4;
  // The two sources differ on purpose: the adopt picker follows the interface found on this
  // computer, the override picker the model the puck reports. Equal values would hide a mix-up.
  in.deviceInfo = info(true, rawValue(Model::eighteenI20));
  model->update(in);
  EXPECT_EQ(model->selectedAdoptModel(), Model::fourI4);
  EXPECT_EQ(model->selectedOverrideModel(), Model::eighteenI20);
  EXPECT_TRUE(setModels.empty());

  // The picker set to the puck's own model is its report, not a choice.
  model->selectOverrideModel(Model::solo);
  // No update came in between, so the puck still reports eighteenI20 although solo was picked
  // last. The choice is compared with the report, not with the previous choice, and only solo is
  // sent.
  model->selectOverrideModel(Model::eighteenI20);
  EXPECT_EQ(setModels, std::vector<Model>{Model::solo});
}

TEST_F(PopoverFixture, OpeningThePanelDetectsOnlyWithoutATypedName) {
  model->setSSID("Typed");
  model->openOTAPanel();
  EXPECT_TRUE(detections.empty());
  // Opening activates the window once at once and a second time after the short delay, when the
  // name field has the focus too. That makes the count go from 1 to 2.
  EXPECT_EQ(activations, 1);
  loop.advance(PopoverModel::focusAgainSeconds);
  EXPECT_EQ(model->wifiFieldFocus(), WiFiField::ssid);
  EXPECT_EQ(activations, 2);

  // "Use Mac Wi-Fi" forces one, and its answer replaces the typed name.
  model->detectMacWiFi(true);
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_FALSE(model->view()["ota"]["detectEnabled"]);
  // The first member of a detection is the name result. Other tests here fill the second, the
  // network to suggest, and the fifth, the reason why nothing could be read.
  detections[0]({MacWiFiSSIDResult::detected("Home", "nmcli"), {}, {}, {}, {}});
  EXPECT_EQ(model->otaSSID(), "Home");
  EXPECT_FALSE(model->macWiFiDetecting());

  model->closeOTAPanel();
  // A name of spaces counts as empty, so opening the panel starts a second detection.
  model->setSSID("  ");
  model->openOTAPanel();
  EXPECT_EQ(detections.size(), 2u);
}

TEST_F(PopoverFixture, ALateDetectionIsIgnoredAndTheTimeOutHintShows) {
  model->openOTAPanel();
  ASSERT_EQ(detections.size(), 1u);
  const auto token = model->macWiFiDetectToken();
  // Virtual time moves only in advance(), so this lands exactly on the limit, and a timer due at
  // that moment has to have run.
  loop.advance(PopoverModel::detectGiveUpSeconds);
  EXPECT_FALSE(model->macWiFiDetecting());
  EXPECT_EQ(model->macWiFiHint(),
            "Couldn't read this computer's Wi-Fi in time \u2014 enter your SSID manually.");
  // The token moves on when the model gives up, which sets the abandoned run apart from any later
  // one.
  EXPECT_GT(model->macWiFiDetectToken(), token);

  // The name field is still empty, so an accepted answer would have filled it. That it stays empty
  // shows the answer was dropped, and the time-out hint stays as well.
  detections[0]({MacWiFiSSIDResult::detected("Late", "nmcli"), {}, {}, {}, {}});
  EXPECT_EQ(model->otaSSID(), "");
  EXPECT_EQ(model->macWiFiHint(),
            "Couldn't read this computer's Wi-Fi in time \u2014 enter your SSID manually.");
}

TEST_F(PopoverFixture, DetectionAnswersSetHintsAndNames) {
  // A saved network fills only an empty field, but its hint always shows.
  model->setSSID("Typed");
  model->detectMacWiFi(true);
  detections.back()({MacWiFiSSIDResult::savedFallback("Saved"), {}, {}, {}, {}});
  EXPECT_EQ(model->otaSSID(), "Saved"); // forced
  model->setSSID("Typed");
  model->closeOTAPanel();
  model->setSSID("");
  // Opening with an empty name starts an unforced detection. The name is typed only after the
  // request is out, so the saved network arrives too late to replace it, unlike in the forced run
  // above.
  model->openOTAPanel();
  model->setSSID("Typed meanwhile");
  detections.back()({MacWiFiSSIDResult::savedFallback("Saved"), {}, {}, {}, {}});
  EXPECT_EQ(model->otaSSID(), "Typed meanwhile");
  EXPECT_EQ(model->macWiFiHint(),
            "Using the last saved network. The system hid the Wi-Fi name \u2014 check it or enter "
            "your SSID manually.");

  model->detectMacWiFi(true);
  detections.back()({MacWiFiSSIDResult::redacted(), "Office", {}, {}, {}});
  EXPECT_EQ(model->macWiFiHint(), "The system hid the Wi-Fi name \u2014 enter your SSID manually. "
                                  "Or use this computer's most recent network:");
  EXPECT_EQ(model->view()["ota"]["suggestion"], "Use Office");
  // Taking the suggestion fills the name and removes the hint, since the question the hint put to
  // the user is answered.
  model->useSuggestion();
  EXPECT_EQ(model->otaSSID(), "Office");
  EXPECT_FALSE(model->macWiFiHint());

  model->detectMacWiFi(true);
  detections.back()({MacWiFiSSIDResult::notConnected(), {}, {}, {}, {}});
  EXPECT_EQ(model->macWiFiHint(),
            "This computer isn't connected to Wi-Fi \u2014 enter your SSID manually.");
  EXPECT_FALSE(model->macWiFiSuggestion());

  // Without NetworkManager nothing can tell: said so, not "not connected".
  model->detectMacWiFi(true);
  detections.back()(
      {MacWiFiSSIDResult::notConnected(), {}, {}, {}, "NetworkManager is not running"});
  EXPECT_EQ(model->macWiFiHint(), "Couldn't tell whether this computer is on Wi-Fi "
                                  "(NetworkManager is not running) \u2014 enter your SSID "
                                  "manually.");
}

TEST_F(PopoverFixture, SaveWithAnEmptyNameIsRejectedAndFocusesTheName) {
  model->update(connectedInputs());
  // The focus starts on the password, so finding it on the name afterwards can only come from the
  // rejected save. Activations are counted from here because moving the focus may add some itself.
  model->focusField(WiFiField::password);
  const int before = activations;
  model->saveAndConnectWiFi();
  EXPECT_EQ(model->wifiActionMessage(), std::string(WiFiProvisionRequest::emptySSIDMessage));
  EXPECT_TRUE(model->wifiActionIsError());
  EXPECT_FALSE(model->wifiActionInFlight());
  EXPECT_EQ(model->wifiFieldFocus(), WiFiField::ssid);
  EXPECT_EQ(activations, before + 1);
}

TEST_F(PopoverFixture, AJoinStaysPendingUntilAReportOrTwentyFiveSeconds) {
  auto in = connectedInputs();
  model->update(in);
  model->setSSID("Studio");
  model->setPassword("secret");
  model->saveAndConnectWiFi();
  EXPECT_TRUE(model->wifiActionInFlight());
  EXPECT_EQ(model->wifiActionMessage(), WiFiProvisionRequest::sendingMessage("Studio"));
  // The name is remembered as soon as the request goes out, before the puck has reported anything.
  EXPECT_EQ(defaults.stringValue(MacWiFiDetector::lastSSIDKey), "Studio");
  loop.advance(PopoverModel::joinPendingSeconds - 0.5);
  EXPECT_TRUE(model->wifiActionInFlight());
  loop.advance(0.5);
  EXPECT_FALSE(model->wifiActionInFlight());
  // The time limit only ends the waiting. The message stays, because no report has said whether
  // the join worked.
  EXPECT_EQ(model->wifiActionMessage(), WiFiProvisionRequest::sendingMessage("Studio"));

  // A connected report without a name: no parentheses, a full stop.
  model->saveAndConnectWiFi();
  // Each report from here on follows a new save, so it answers a join in flight. The capital
  // letter here and "FAILED" below show that the case of the state does not matter.
  in.wifiStatus = wifi("Connected");
  model->update(in);
  EXPECT_FALSE(model->wifiActionInFlight());
  EXPECT_EQ(model->wifiActionMessage(), "Puck connected to Wi-Fi.");

  model->saveAndConnectWiFi();
  in.wifiStatus = wifi("connected", "Studio");
  model->update(in);
  EXPECT_EQ(model->wifiActionMessage(), "Puck connected to Wi-Fi (Studio).");

  // A failed report without a reason gives the password advice.
  model->saveAndConnectWiFi();
  in.wifiStatus = wifi("failed");
  model->update(in);
  EXPECT_TRUE(model->wifiActionIsError());
  EXPECT_EQ(model->wifiActionMessage(),
            "Puck couldn't join Wi-Fi. Check the password and try again.");
  model->saveAndConnectWiFi();
  in.wifiStatus = wifi("FAILED", std::nullopt, "wrong password");
  model->update(in);
  EXPECT_EQ(model->wifiActionMessage(), "Puck couldn't join Wi-Fi: wrong password");
}

TEST_F(PopoverFixture, ReportsFillAnEmptyNameAndRememberAConnectedOne) {
  auto in = connectedInputs();
  in.wifiStatus = wifi("connected", "Loft");
  model->update(in);
  EXPECT_EQ(model->otaSSID(), "Loft");
  EXPECT_EQ(defaults.stringValue(MacWiFiDetector::lastSSIDKey), "Loft");
  model->setSSID("Mine");
  // One report checks two rules: a typed name is not overwritten, and a network is remembered only
  // once the puck is connected to it. "Loft" therefore stays in the defaults.
  in.wifiStatus = wifi("connecting", "Other");
  model->update(in);
  EXPECT_EQ(model->otaSSID(), "Mine");
  EXPECT_EQ(defaults.stringValue(MacWiFiDetector::lastSSIDKey), "Loft");
}

TEST_F(PopoverFixture, ForgetClearsTheFieldsOrShowsTheError) {
  auto in = connectedInputs();
  model->update(in);
  EXPECT_TRUE(model->view()["ota"]["forgetEnabled"]);
  model->setSSID("Studio");
  model->setPassword("pw");
  forgetError = "The puck isn't connected";
  model->forgetWiFi();
  EXPECT_TRUE(model->wifiActionIsError());
  // A refused request leaves the typed name in place, so the user can try again without typing it
  // anew. Only an accepted one clears name and password.
  EXPECT_EQ(model->otaSSID(), "Studio");
  forgetError.reset();
  model->forgetWiFi();
  EXPECT_EQ(model->wifiActionMessage(), "Clearing saved Wi-Fi on the puck\u2026");
  EXPECT_FALSE(model->wifiActionIsError());
  EXPECT_EQ(model->otaSSID(), "");
  EXPECT_EQ(model->otaPassword(), "");
  in.connectionState = PuckConnectionState::scanning();
  model->update(in);
  EXPECT_FALSE(model->view()["ota"]["forgetEnabled"]);
  // Without a connected puck nothing is sent and the typed fields stay.
  int forgets = 0;
  auto a = actions();
  a.forgetWiFi = [&forgets]() -> std::optional<std::string> {
    ++forgets;
    return std::nullopt;
  };
  make(std::move(a));
  // The inputs still say scanning, so the new model has no connected puck, and forgetWiFi() has to
  // stop before it reaches the counting operation.
  model->update(in);
  model->setSSID("Studio");
  model->forgetWiFi();
  EXPECT_EQ(forgets, 0);
  EXPECT_EQ(model->otaSSID(), "Studio");
  EXPECT_FALSE(model->wifiActionMessage());
}

TEST_F(PopoverFixture, FirmwareLineAndUpdateControls) {
  auto in = connectedInputs();
  model->update(in);
  EXPECT_EQ(model->firmwareLine(), "v0.4.2 (latest)");
  EXPECT_FALSE(model->view()["ota"]["checkEnabled"]); // no Wi-Fi status

  PuckOTAStatus ota;
  ota.current = "0.4.2";
  ota.latest = "0.5.0";
  ota.state = "available";
  // The inputs hold a copy, so each later change to ota has to be assigned again and followed by
  // update() before the model sees it.
  in.otaStatus = ota;
  in.wifiStatus = wifi("disconnected");
  model->update(in);
  EXPECT_EQ(model->firmwareLine(), "v0.4.2 \u2192 v0.5.0");
  EXPECT_FALSE(model->view()["ota"]["checkEnabled"]); // Wi-Fi not connected
  in.wifiStatus = wifi("connected", "Studio");
  model->update(in);
  EXPECT_TRUE(model->view()["ota"]["checkEnabled"]);
  EXPECT_TRUE(model->view()["ota"]["installVisible"]);
  model->checkForUpdates();
  EXPECT_EQ(checks, 1);

  ota.state = "downloading";
  ota.progress = 40;
  in.otaStatus = ota;
  model->update(in);
  const auto v = model->view()["ota"];
  // Wi-Fi is still connected as it was above, so the running download alone is what disables the
  // check.
  EXPECT_FALSE(v["checkEnabled"]);
  EXPECT_TRUE(v["progressVisible"]);
  EXPECT_EQ(v["progressText"], "Downloading\u2026 40%");

  ota.state = "Error";
  ota.error = "checksum mismatch";
  // With latest equal to current there is nothing to move to, so the line goes back from the arrow
  // form to "(latest)", even in the error state.
  ota.latest = "0.4.2";
  in.otaStatus = ota;
  model->update(in);
  EXPECT_EQ(model->view()["ota"]["error"], "OTA error: checksum mismatch");
  EXPECT_EQ(model->firmwareLine(), "v0.4.2 (latest)");
}

TEST_F(PopoverFixture, UpdateModeFollowsThePuckAndSendsOnlyChoices) {
  auto in = connectedInputs();
  PuckOTAStatus ota;
  ota.mode = "auto";
  ota.state = "idle";
  in.otaStatus = ota;
  model->update(in);
  EXPECT_EQ(model->selectedOTAMode(), PuckOTAMode::automatic);
  EXPECT_TRUE(setModes.empty());
  model->selectOTAMode(PuckOTAMode::notify);
  EXPECT_EQ(setModes, std::vector<PuckOTAMode>{PuckOTAMode::notify});
  // The puck confirming the mode moves the picker and sends nothing more.
  ota.mode = "notify";
  in.otaStatus = ota;
  model->update(in);
  // Still the one call from the user's choice. If a report also sent a mode, every confirmation
  // from the puck would go straight back to it as a new command.
  EXPECT_EQ(setModes.size(), 1u);
}

TEST_F(PopoverFixture, APuckWithoutTheControlServiceShowsOnlyTheFallback) {
  auto in = connectedInputs();
  // Everything else is as for a fully connected puck, so this one flag accounts for the changed
  // button text and the missing Wi-Fi row.
  in.hasControlService = false;
  model->update(in);
  const auto v = model->view();
  EXPECT_FALSE(v["ota"]["controlService"]);
  EXPECT_EQ(v["connected"]["otaButton"], "Wi-Fi OTA\u2026");
  EXPECT_FALSE(v["connected"]["showWiFi"]);
}

// Every text the view holds, whatever the nesting.
void collectTexts(const nlohmann::json &value, std::vector<std::string> &texts) {
  if (value.is_string())
    texts.push_back(value.get<std::string>());
  // Iterating a plain JSON value such as a string yields that value itself, and the recursion
  // would never end. The empty array stops it there. For an object the loop visits the values and
  // not the keys.
  for (const auto &item : value.is_structured() ? value : nlohmann::json::array())
    collectTexts(item, texts);
}

// What the popover says on Linux names no macOS service, place or device: in every card, with the
// duplicate-port banner, the sequencer's failure, a failed login item and every Wi-Fi hint.
TEST_F(PopoverFixture, NoTextNamesAMacServiceInAnyState) {
  // This error stays for the whole test. The first five states also carry a MIDI error, which
  // ranks above it, so its text comes into view with the connected states that follow.
  loginItem.failure = "cannot write the autostart entry: Permission denied";
  model->setLaunchAtLogin(true);
  std::vector<PopoverInputs> states;
  for (const auto &state :
       {PuckConnectionState::scanning(), PuckConnectionState::reconnecting(),
        PuckConnectionState::connecting(), PuckConnectionState::otaModeRequested(),
        PuckConnectionState::bluetoothUnavailable("Bluetooth is turned off")}) {
    PopoverInputs in;
    in.connectionState = state;
    in.midiLastError = "snd_seq_open failed (-2: No such file or directory)";
    states.push_back(in);
  }
  states.push_back(connectedInputs());
  states.back().conflictingExternalSourceName = "Zerin TX Bluetooth";
  states.push_back(connectedInputs());
  // An unadopted report together with the flag below brings up the adoption card, which the other
  // states do not reach.
  states.back().deviceInfo = info(false);
  states.back().isUnadoptedPuckConnected = true;
  const Detection answers[] = {
      {MacWiFiSSIDResult::savedFallback("Saved"), {}, {}, {}, {}},
      {MacWiFiSSIDResult::redacted(), "Office", {}, {}, {}},
      {MacWiFiSSIDResult::notConnected(), {}, {}, {}, {}},
      {MacWiFiSSIDResult::notConnected(), {}, {}, {}, "NetworkManager is not running"},
  };
  std::vector<std::string> texts;
  for (const PopoverInputs &in : states) {
    model->update(in);
    collectTexts(model->view(), texts);
  }
  model->openOTAPanel();
  for (const Detection &answer : answers) {
    model->detectMacWiFi(true);
    // The newest request is the one just forced. Opening the panel may have started an earlier
    // one, which this leaves unanswered.
    detections.back()(answer);
    collectTexts(model->view(), texts);
  }
  model->detectMacWiFi(true);
  loop.advance(6.1); // the time-out hint
  collectTexts(model->view(), texts);
  // The search is for plain substrings and minds the case: the host "studio-mac" from
  // connectedInputs() passes, while "Mac" anywhere in a text fails. Key names in the view are not
  // searched, as collectTexts gathers only values.
  for (const std::string &text : texts) {
    for (const char *mac :
         {"Mac", "macOS", "System Settings", "Audio MIDI Setup", ".app", "Screen Recording",
          "CoreWLAN", "CoreAudio", "CoreMIDI", "en0", "keychain"})
      EXPECT_EQ(text.find(mac), std::string::npos) << text << " names " << mac;
  }
}

} // namespace
} // namespace dialgrove::testing
