// The real popover QML, offscreen with the software renderer, driven through its main states by
// the view model. Each state is saved as a PNG in ui-screenshots/ of the build folder (for a
// person to look at); the test asserts on the items' texts and visibility, not on pixels.

#include "ui/MenuBarKeyboardFocus.h"
#include "ui/PopoverModel.h"
#include "ui/PopoverViewModel.h"
#include "ui/TessalumenIcons.h"

#include "platform/fake/LoginItem.h"
#include "platform/fake/UserDefaults.h"
#include "runtime/VirtualLoop.h"

#include "TempFolder.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace dialgrove::testing {
namespace {

// The application lives from before the first test to after the last one, and goes before
// the program's static objects do (Qt's clean-up routines need them).
class QtApplication final : public ::testing::Environment {
public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QQuickStyle::setStyle("Fusion");
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

private:
  int argc_ = 1;
  char name_[19] = "dialgrove_ui_tests";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] ::testing::Environment *const qtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

void application() {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
}

PuckWiFiStatus connectedWiFi() {
  PuckWiFiStatus s;
  s.state = "connected";
  s.ssid = "Studio 5G";
  s.rssi = -54;
  return s;
}

class PopoverView : public ::testing::Test {
protected:
  void SetUp() override {
    application();
    ui::PopoverActions actions;
    actions.reconnectOrScan = [] {};
    actions.adoptConnectedPuck = [](Model) {};
    actions.setModel = [](Model) {};
    actions.pair = [] {};
    actions.sendWiFiConfig = [](const std::string &ssid, const std::string &password) {
      return WiFiProvisionRequest::evaluate(ssid, password, true, true);
    };
    actions.checkOTAUpdate = [] {};
    actions.installOTAUpdate = [] {};
    actions.unadoptConnectedPuck = [] {};
    actions.setOTAMode = [](PuckOTAMode) {};
    actions.forgetWiFi = [] { return std::optional<std::string>(); };
    actions.enterOTAMode = [](auto, auto) {};
    actions.fetchInfo = [] {};
    actions.uploadFirmware = [](const std::filesystem::path &) {};
    actions.chooseFirmwareFile = [] { return std::optional<std::filesystem::path>(); };
    actions.detectMacWiFi = [this](std::function<void(MacWiFiDetector::Detection)> done) {
      detections.push_back(std::move(done));
    };
    model = std::make_unique<ui::PopoverModel>(loop, defaults, loginItem, std::move(actions));
    viewModel = std::make_unique<ui::PopoverViewModel>(*model);
    view = std::make_unique<QQuickView>();
    ui::TessalumenIcons icons;
    QVariantMap urls{{"logo", ""}, {"puck", ""}};
    if (icons.headerLogo())
      urls["logo"] = "qrc" + *icons.headerLogo();
    if (icons.puckBlack())
      urls["puck"] = "qrc" + *icons.puckBlack();
    view->rootContext()->setContextProperty("vm", viewModel.get());
    view->rootContext()->setContextProperty("icons", urls);
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setSource(QUrl("qrc:/qml/Popover.qml"));
    ASSERT_EQ(view->status(), QQuickView::Ready) << "QML errors: " << errors().toStdString();
    view->show();
    QDir().mkpath(DIALGROVE_UI_SCREENSHOTS);
  }

  void TearDown() override {
    // The scene graph frees its textures in deferred deletions: let them run.
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  QString errors() const {
    QString text;
    for (const auto &e : view->errors())
      text += e.toString() + "\n";
    return text;
  }

  // By object name; items a Repeater made hang only in the visual tree, so it is searched too.
  QQuickItem *item(const char *name) {
    auto *found = view->rootObject()->findChild<QQuickItem *>(name);
    if (!found)
      found = visualChild(view->rootObject(), name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  static QQuickItem *visualChild(QQuickItem *parent, const QString &name) {
    for (auto *child : parent->childItems()) {
      if (child->objectName() == name)
        return child;
      if (auto *found = visualChild(child, name))
        return found;
    }
    return nullptr;
  }
  std::string text(const char *name) {
    auto *found = item(name);
    return found ? found->property("text").toString().toStdString() : std::string();
  }
  // Visible on screen: the item and every parent up to the root.
  bool shown(const char *name) {
    auto *found = item(name);
    return found && found->isVisible();
  }
  // On a scaled screen (ctest runs this test again with QT_SCALE_FACTOR=2) the grab has the
  // screen's pixels, not the logical size, and is saved as STATE@2x.png.
  void save(const char *state) {
    for (int i = 0; i < 5; ++i)
      QCoreApplication::processEvents();
    QImage image = view->grabWindow();
    ASSERT_FALSE(image.isNull());
    const qreal ratio = view->devicePixelRatio();
    EXPECT_EQ(ratio, expectedRatio());
    EXPECT_EQ(image.size(), view->size() * ratio);
    const QString suffix = ratio == 1 ? QString() : QString("@%1x").arg(ratio);
    EXPECT_TRUE(image.save(QString(DIALGROVE_UI_SCREENSHOTS) + "/" + state + suffix + ".png"));
  }
  static qreal expectedRatio() {
    bool ok = false;
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && factor > 0 ? factor : 1;
  }

  runtime::VirtualLoop loop;
  platform::fake::UserDefaults defaults;
  platform::fake::LoginItem loginItem;
  std::unique_ptr<ui::PopoverModel> model;
  std::unique_ptr<ui::PopoverViewModel> viewModel;
  std::unique_ptr<QQuickView> view;
  std::vector<std::function<void(MacWiFiDetector::Detection)>> detections;
};

TEST_F(PopoverView, WalksThroughTheMainStates) {
  // Scanning, nothing paired.
  ui::PopoverInputs in;
  in.lastMessageSummary = "No activity";
  in.otaTargetHost = "192.168.4.1";
  model->update(in);
  EXPECT_EQ(text("subtitle"), "Scanning for Zerin TX\u2026");
  EXPECT_TRUE(shown("disconnectedCard"));
  EXPECT_FALSE(shown("adoptionCard"));
  EXPECT_FALSE(shown("connectedCard"));
  EXPECT_EQ(text("disconnectedText"), "Scanning for Zerin TX BLE-MIDI peripherals\u2026");
  EXPECT_EQ(text("fc2Text"), "Not Paired");
  EXPECT_TRUE(shown("pairButton"));
  EXPECT_FALSE(shown("errorLine"));
  save("1-scanning");

  // An unadopted puck reported itself: the adoption card.
  in.connectionState = PuckConnectionState::connected();
  in.isUnadoptedPuckConnected = true;
  in.deviceInfo = PuckDeviceInfo{"0.4.2", false, 0, "", "ota_0", "ZTX-BATV2"};
  in.hardwareModel = "ZTX-BATV2";
  in.hasAdoptionService = true;
  in.hasControlService = true;
  in.connectedInterface = Model::twoI2;
  in.midiActive = true;
  model->update(in);
  EXPECT_EQ(text("subtitle"), "Ready to Adopt \u00b7 ZTX-BATV2");
  EXPECT_TRUE(shown("adoptionCard"));
  EXPECT_FALSE(shown("disconnectedCard"));
  EXPECT_EQ(text("adoptUSBText"), "Detected via USB: Scarlett 2i2 4th Gen");
  EXPECT_EQ(item("adoptModelPicker")->property("currentIndex").toInt(), 1);
  EXPECT_EQ(text("adoptButton"), "Adopt Zerin TX");
  save("2-adoption");

  // Adopted and connected, Wi-Fi panel open, FC2 synced.
  in.isUnadoptedPuckConnected = false;
  in.deviceInfo = PuckDeviceInfo{"0.4.2", true, 1, "studio-workstation", "ota_0", "ZTX-BATV2"};
  in.connectedPeripheralName = "Zerin TX";
  in.wifiStatus = connectedWiFi();
  PuckOTAStatus ota;
  ota.current = "0.4.2";
  ota.latest = "0.5.0";
  ota.state = "available";
  ota.mode = "notify";
  in.otaStatus = ota;
  in.packetCount = 128;
  in.lastMessageSummary = "CC 28 = 60 (Ch 1)";
  in.fc2Status = FC2SyncStatus::synced();
  model->update(in);
  model->openOTAPanel();
  EXPECT_TRUE(shown("connectedCard"));
  EXPECT_TRUE(shown("otaPanel"));
  EXPECT_EQ(text("adoptedHost"), "studio-workstation");
  EXPECT_EQ(text("ssidField"), "Studio 5G");
  EXPECT_EQ(text("firmwareLine"), "v0.4.2 \u2192 v0.5.0");
  EXPECT_TRUE(item("checkUpdates")->isEnabled());
  EXPECT_EQ(text("fc2Text"), "Synced");
  EXPECT_FALSE(shown("pairButton"));
  EXPECT_FALSE(shown("legacySection"));
  save("3-connected-wifi-panel");

  // The link to FC2 fails while a puck error shows: the error line has the puck's message.
  model->closeOTAPanel();
  in.fc2Status = FC2SyncStatus::error("Focusrite Control 2 closed the connection");
  in.fc2Detail = "Reconnecting in 5 s";
  in.puckLastError = "Write to the puck failed";
  in.midiLastError = "MIDI port busy";
  in.conflictingExternalSourceName = "Zerin TX Bluetooth";
  model->update(in);
  EXPECT_TRUE(shown("conflictBanner"));
  EXPECT_FALSE(shown("otaPanel"));
  EXPECT_EQ(text("fc2Text"), "Focusrite Control 2 closed the connection");
  EXPECT_TRUE(shown("pairButton"));
  EXPECT_EQ(text("fc2Detail"), "Reconnecting in 5 s");
  EXPECT_EQ(text("errorLine"), "Write to the puck failed");
  save("4-fc2-error");

  // The same popover in the dark palette, with the fallback section of an older puck.
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x26, 0x28, 0x2c));
  dark.setColor(QPalette::WindowText, QColor(0xe8, 0xea, 0xed));
  dark.setColor(QPalette::Base, QColor(0x1c, 0x1e, 0x21));
  dark.setColor(QPalette::Text, QColor(0xe8, 0xea, 0xed));
  dark.setColor(QPalette::Button, QColor(0x3a, 0x3d, 0x42));
  dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xea, 0xed));
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xfd));
  QGuiApplication::setPalette(dark);
  in.hasControlService = false;
  in.puckLastError.reset();
  in.midiLastError.reset();
  in.conflictingExternalSourceName.reset();
  in.fc2Status = FC2SyncStatus::synced();
  in.fc2Detail.reset();
  model->update(in);
  model->openOTAPanel();
  EXPECT_TRUE(shown("legacySection"));
  EXPECT_FALSE(shown("ssidField"));
  save("5-dark-fallback");
  QGuiApplication::setPalette(QPalette());
}

TEST_F(PopoverView, ShowsThePendingCardTheUploaderAndTheWiFiPanelAtWork) {
  // Connected, the device information not read yet.
  ui::PopoverInputs in;
  in.connectionState = PuckConnectionState::connected();
  in.connectedPeripheralName = "Zerin TX";
  in.hardwareModel = "ZTX-BATV2";
  in.hasAdoptionService = true;
  in.statusBanner = "Reading device information\u2026";
  in.lastMessageSummary = "No activity";
  model->update(in);
  EXPECT_TRUE(shown("connectedPendingCard"));
  EXPECT_EQ(text("pendingText"), "Reading Zerin TX Device Info\u2026");
  EXPECT_TRUE(shown("statusBanner"));
  EXPECT_EQ(item("statusBanner")->property("font").value<QFont>().pixelSize(),
            item("subtitle")->property("font").value<QFont>().pixelSize());
  save("6-reading-device-info");

  // The puck went to its access point: the disconnected card opens the uploader, which shows
  // only the fallback section while an upload runs.
  in = {};
  in.connectionState = PuckConnectionState::otaModeRequested();
  in.connectedInterface = Model::fourI4;
  in.lastMessageSummary = "No activity";
  in.otaTargetHost = "192.168.4.1";
  in.otaIsUploading = true;
  in.otaProgress = 0.4;
  in.otaStatusMessage = "Uploading firmware\u2026 40%";
  in.fc2Status = FC2SyncStatus::focusriteNotRunning();
  model->update(in);
  EXPECT_TRUE(shown("disconnectedCard"));
  EXPECT_TRUE(shown("openUploader"));
  QMetaObject::invokeMethod(item("openUploader"), "clicked");
  EXPECT_TRUE(shown("otaPanel"));
  EXPECT_TRUE(shown("legacySection"));
  EXPECT_FALSE(shown("ssidField"));
  EXPECT_FALSE(item("uploadButton")->isEnabled());
  EXPECT_FALSE(item("triggerOTAMode")->isEnabled());
  EXPECT_TRUE(shown("pairButton"));
  EXPECT_FALSE(item("pairButton")->isEnabled());
  save("7-ota-mode-uploader");
  model->closeOTAPanel();

  // Adopted, the panel open: a detection running, a join pending, an update downloading.
  in = {};
  in.connectionState = PuckConnectionState::connected();
  in.deviceInfo = PuckDeviceInfo{"0.4.2", true, 1, "studio-workstation", "ota_0", "ZTX-BATV2"};
  in.hardwareModel = "ZTX-BATV2";
  in.hasAdoptionService = true;
  in.hasControlService = true;
  PuckWiFiStatus joining;
  joining.state = "connecting";
  in.wifiStatus = joining;
  PuckOTAStatus ota;
  ota.current = "0.4.2";
  ota.latest = "0.5.0";
  ota.state = "downloading";
  ota.progress = 35;
  ota.mode = "auto";
  in.otaStatus = ota;
  in.lastMessageSummary = "No activity";
  model->update(in);
  model->openOTAPanel();
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_TRUE(model->view()["ota"]["detecting"]);
  EXPECT_FALSE(item("useMacWiFi")->isEnabled());
  EXPECT_TRUE(item("mode0")->property("checked").toBool()); // Automatic, from the puck
  EXPECT_FALSE(item("mode1")->property("checked").toBool());
  save("8-wifi-panel-detecting");

  detections[0]({MacWiFiSSIDResult::redacted(), "Office", {}, {}, {}});
  model->setSSID("Office");
  model->setPassword("secret");
  model->saveAndConnectWiFi();
  EXPECT_TRUE(shown("useMacWiFi"));
  EXPECT_TRUE(item("useMacWiFi")->isEnabled());
  EXPECT_TRUE(shown("wifiHint"));
  EXPECT_TRUE(shown("wifiAction"));
  EXPECT_EQ(text("wifiAction"), WiFiProvisionRequest::sendingMessage("Office"));
  EXPECT_FALSE(item("checkUpdates")->isEnabled());
  EXPECT_FALSE(shown("legacySection"));
  QMetaObject::invokeMethod(item("legacyToggle"), "toggle");
  QMetaObject::invokeMethod(item("legacyToggle"), "toggled");
  EXPECT_TRUE(shown("legacySection"));
  save("9-wifi-panel-joining-downloading");
}

TEST(TessalumenIconsTest, FallsBackThroughTheResourceNames) {
  application();
  TempFolder folder;
  const QString root = QString::fromStdString(folder.path().string());
  QImage image(36, 36, QImage::Format_ARGB32);
  image.fill(Qt::green);
  // Only the @2x menu-bar image and the second logo name are there.
  ASSERT_TRUE(image.save(root + "/MenuBarIcon@2x.png"));
  ASSERT_TRUE(image.save(root + "/LogoHeader.png"));
  ui::TessalumenIcons icons(root);
  ASSERT_TRUE(icons.menuBar());
  EXPECT_EQ(icons.menuBar()->availableSizes().size(), 1);
  EXPECT_EQ(icons.headerLogo(), root + "/LogoHeader.png");
  EXPECT_FALSE(icons.appIcon());
  EXPECT_FALSE(icons.puckBlack());

  ui::TessalumenIcons bundled;
  EXPECT_TRUE(bundled.menuBar());
  EXPECT_EQ(bundled.appIcon(), ":/icons/AppIcon-1024.png");
  EXPECT_EQ(bundled.headerLogo(), ":/icons/LogoHeader-1024.png");
  EXPECT_TRUE(bundled.puckBlack());
}

TEST(MenuBarKeyboardFocusTest, OneMonitorThatPassesLeftAndRightPressesOn) {
  application();
  ui::MenuBarKeyboardFocus focus;
  focus.installClickMonitor();
  focus.installClickMonitor();
  EXPECT_TRUE(focus.clickMonitorInstalled());

  QWindow window;
  window.resize(100, 100);
  window.show();
  int presses = 0;
  struct Counter : QObject {
    int *count;
    explicit Counter(int *c) : count(c) {}
    bool eventFilter(QObject *, QEvent *event) override {
      if (event->type() == QEvent::MouseButtonPress)
        ++*count;
      return false;
    }
  } counter(&presses);
  window.installEventFilter(&counter);
  for (auto button : {Qt::LeftButton, Qt::RightButton}) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
  }
  // The monitor saw both and let both through to the window.
  EXPECT_EQ(presses, 2);
  focus.activatePopoverWindow();
  focus.watchShown(&window);
  QCoreApplication::processEvents();
}

} // namespace
} // namespace dialgrove::testing
