// The real popover QML, offscreen with the software renderer, driven through its main states by
// the view model. Each state is saved as a PNG in ui-screenshots/ of the build folder (for a
// person to look at); the test asserts on the items' texts and visibility, not on pixels.

#include "ui/MenuBarKeyboardFocus.h"
#include "ui/PopoverModel.h"
#include "ui/PopoverViewModel.h"
#include "ui/PopoverWindow.h"
#include "ui/TessalumenIcons.h"

#include "platform/fake/LoginItem.h"
#include "platform/fake/UserDefaults.h"
#include "runtime/VirtualLoop.h"

#include "TempFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace dialgrove::testing {
namespace {

// The application lives from before the first test to after the last one, and goes before
// the program's static objects do (Qt's clean-up routines need them).
class QtApplication final : public ::testing::Environment {
public:
  void SetUp() override {
    // The screen of a small laptop, 1440 by 900 logical pixels at any scale, so that a state
    // taller than the screen shows as one.
    const qreal scale = screenScale();
    const QString config = QDir::temp().filePath(QString("dialgrove-ui-screen-%1-%2.json")
                                                     .arg(QCoreApplication::applicationPid())
                                                     .arg(scale));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly))
      file.write(QString(R"({"screens":[{"name":"laptop","x":0,"y":0,"width":%1,"height":%2,)"
                         R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                     .arg(qRound(1440 * scale))
                     .arg(qRound(900 * scale))
                     .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    qputenv("QT_QUICK_BACKEND", "software");
    QQuickStyle::setStyle("Fusion");
    // A widgets application, as the tray application is (its file dialog is a widget).
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

  static qreal screenScale() {
    bool ok = false;
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && factor > 0 ? factor : 1;
  }

private:
  int argc_ = 1;
  char name_[19] = "dialgrove_ui_tests";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment *const qtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

void application() {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
}

// Relative luminance and contrast ratio as WCAG 2 defines them.
double luminance(QColor colour) {
  const auto channel = [](double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the user sees of a text: its background (the colour most of its box has) and its ink (the
// pixel that stands out most from that background), read from the rendered window.
struct Legibility {
  QColor background;
  QColor ink;
  double ratio = 0;
};

Legibility legibility(const QImage &image, const QRect &box) {
  std::map<QRgb, int> counts;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x)
      ++counts[image.pixel(x, y) & 0xffffff];
  }
  Legibility result;
  if (counts.empty())
    return result;
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](auto &a, auto &b) { return a.second < b.second; });
  result.background = QColor(most->first);
  for (const auto &[rgb, count] : counts) {
    const double ratio = contrast(QColor(rgb), result.background);
    if (ratio > result.ratio) {
      result.ratio = ratio;
      result.ink = QColor(rgb);
    }
  }
  return result;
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
    view = std::make_unique<ui::PopoverWindow>(*viewModel, icons);
    ASSERT_EQ(view->status(), QQuickView::Ready) << "QML errors: " << errors().toStdString();
    // Where a tray at the top right of the screen would open it.
    view->showAsPanel(QRect(1400, 4, 22, 22));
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
  // Saved once the window has taken the size its content asks for (bounded by the screen): the
  // content's height settles over a few polish passes after a change. On a scaled screen
  // (ctest runs this test again with QT_SCALE_FACTOR=2) the grab has the screen's pixels, not
  // the logical size, and is saved as STATE@2x.png. A state taller than the screen fails.
  void save(const char *state) {
    QSize last;
    for (int settled = 0, i = 0; settled < 3 && i < 200; ++i) {
      QCoreApplication::processEvents();
      const QSize now = view->size();
      settled = now == last ? settled + 1 : 0;
      last = now;
    }
    const QRect area = view->screen()->availableGeometry();
    const QRect expected =
        ui::PopoverWindow::panelGeometry(view->contentSize(), QRect(1400, 4, 22, 22), area);
    EXPECT_EQ(view->geometry(), expected) << state;
    EXPECT_LE(view->geometry().bottom(), area.bottom() - ui::PopoverWindow::screenMargin) << state;
    EXPECT_GE(view->geometry().top(), area.top()) << state;
    // Taller content scrolls inside, with its scroll bar showing.
    auto *scrollBar = item("scrollBar");
    const bool cut = view->contentSize().height() > view->height();
    EXPECT_EQ(scrollBar && scrollBar->isVisible(), cut) << state;
    // A scaled screen renders the new size a frame or two after the window took it.
    const qreal ratio = view->devicePixelRatio();
    EXPECT_EQ(ratio, expectedRatio());
    QImage image;
    for (int i = 0; i < 50 && image.size() != view->size() * ratio; ++i) {
      view->update();
      QCoreApplication::processEvents();
      image = view->grabWindow();
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), view->size() * ratio) << state;
    expectLegibleTexts(image, ratio, state);
    const QString suffix = ratio == 1 ? QString() : QString("@%1x").arg(ratio);
    EXPECT_TRUE(image.save(QString(DIALGROVE_UI_SCREENSHOTS) + "/" + state + suffix + ".png"));
  }
  // Every text of this list that shows whole in the window reads at 4.5:1 or better against
  // what is behind it, the large word mark at 3:1.
  void expectLegibleTexts(const QImage &image, qreal ratio, const char *state) {
    const std::pair<const char *, double> texts[] = {
        {"wordMarkTX", 3.0},       {"subtitle", 4.5},
        {"adoptTitle", 4.5},       {"adoptUSBText", 4.5},
        {"connectedUSBText", 4.5}, {"puckWiFi", 4.5},
        {"adoptedHost", 4.5},      {"disconnectedText", 4.5},
        {"pendingText", 4.5},      {"fc2Text", 4.5},
        {"fc2Detail", 4.5},        {"errorLine", 4.5},
        {"statusBanner", 4.5},     {"wifiAction", 4.5},
        {"firmwareLine", 4.5},     {"otaWiFiText", 4.5},
        {"adoptButton", 4.5},      {"saveButton", 4.5},
        {"installButton", 4.5},    {"installUpdateButton", 4.5},
    };
    // The main action of a group stands out: its face is filled, not the panel's colour.
    const std::set<std::string> primary = {"adoptButton", "saveButton", "installButton",
                                           "installUpdateButton"};
    const QRect window(QPoint(0, 0), view->size());
    for (const auto &[name, minimum] : texts) {
      auto *text = visualChild(view->rootObject(), name);
      if (!text || !text->isVisible() || !text->isEnabled() ||
          text->property("text").toString().isEmpty())
        continue;
      const QRectF scene = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
      if (!window.contains(scene.toAlignedRect()))
        continue; // scrolled out of sight
      const QRect box(qFloor(scene.x() * ratio), qFloor(scene.y() * ratio),
                      qFloor(scene.width() * ratio), qFloor(scene.height() * ratio));
      const auto seen = legibility(image, box & image.rect());
      EXPECT_GE(seen.ratio, minimum)
          << state << ": " << name << " " << seen.ink.name().toStdString() << " on "
          << seen.background.name().toStdString();
      if (primary.contains(name)) {
        const QColor panel = QGuiApplication::palette().window().color();
        EXPECT_GE(contrast(seen.background, panel), 2.0)
            << state << ": " << name << " " << seen.background.name().toStdString()
            << " does not stand out from " << panel.name().toStdString();
      }
    }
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
  ui::TessalumenIcons icons;
  std::unique_ptr<ui::PopoverWindow> view;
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
  // Pair shows at once that it is working.
  EXPECT_FALSE(shown("pairSpinner"));
  QMetaObject::invokeMethod(item("pairButton"), "clicked");
  EXPECT_TRUE(shown("pairSpinner"));
  EXPECT_FALSE(item("pairButton")->isEnabled());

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
  // The status cut short on its line shows whole under the pointer.
  auto *fc2Text = item("fc2Text");
  EXPECT_TRUE(fc2Text->property("truncated").toBool());
  EXPECT_FALSE(fc2Text->property("wholeTextShown").toBool());
  const QPointF middle = fc2Text->mapToScene(QPointF(fc2Text->width() / 2, fc2Text->height() / 2));
  const auto moveTo = [this](QPointF point) {
    QMouseEvent move(QEvent::MouseMove, point, view->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    QCoreApplication::processEvents();
  };
  moveTo(middle);
  EXPECT_TRUE(fc2Text->property("wholeTextShown").toBool());
  moveTo(QPointF(2, 2));
  EXPECT_FALSE(fc2Text->property("wholeTextShown").toBool());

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
  const auto pointSize = [this](const char *name) {
    return item(name)->property("font").value<QFont>().pointSizeF();
  };
  EXPECT_EQ(pointSize("statusBanner"), pointSize("subtitle"));
  save("6-reading-device-info");
  // The sizes follow the desktop's font: a popover made under a larger one has larger texts.
  const QFont desktop = QGuiApplication::font();
  const double before = pointSize("subtitle");
  QFont larger = desktop;
  larger.setPointSizeF(desktop.pointSizeF() * 1.5);
  QGuiApplication::setFont(larger);
  view = std::make_unique<ui::PopoverWindow>(*viewModel, icons);
  view->showAsPanel(QRect(1400, 4, 22, 22));
  EXPECT_NEAR(pointSize("subtitle"), before * 1.5, 0.01);
  QGuiApplication::setFont(desktop);
  view = std::make_unique<ui::PopoverWindow>(*viewModel, icons);
  view->showAsPanel(QRect(1400, 4, 22, 22));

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

  // Escape asks for the panel to close, whichever control has the focus.
  int closeRequests = 0;
  QObject::connect(view.get(), &ui::PopoverWindow::closeRequested, [&] { ++closeRequests; });
  view->requestActivate();
  item("passwordField")->forceActiveFocus();
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_EQ(closeRequests, 1);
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
