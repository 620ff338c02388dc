// The built dialgrove-companion run as a user's desktop runs it: its own X display (Xvfb), its
// own session bus with or without a StatusNotifierWatcher, a fresh home, and the simulated puck.
// The tray item is read and driven over D-Bus as a tray host does, the popover's window over X.

#include "ChildProcess.h"
#include "DesktopSession.h"
#include "FakeStatusNotifierWatcher.h"
#include "NotificationServerStandIn.h"
#include "SessionBus.h"
#include "StatusNotifierItemClient.h"
#include "StatusNotifierWatcherClient.h"
#include "TempFolder.h"
#include "X11TestWindow.h"
#include "X11TopLevels.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace dialgrove::testing {
namespace {

constexpr const char *windowTitle = "Dialgrove Companion";

// QtDBus wants an application object; one serves every test of the executable.
class QtApplicationEnvironment final : public ::testing::Environment {
public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "dialgrove_app_tests";
    static char *argv[] = {name, nullptr};
    application_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Before static destruction, while Qt's D-Bus globals are still there.
  void TearDown() override { application_.reset(); }

private:
  std::unique_ptr<QCoreApplication> application_;
};

[[maybe_unused]] ::testing::Environment *const registered =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

bool waitUntil(const std::function<bool()> &done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class CompanionAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    xvfb_ = std::make_unique<XvfbServer>(screenPoints().first * scale(),
                                         screenPoints().second * scale());
    ASSERT_TRUE(xvfb_->display()) << xvfb_->error();
    ASSERT_TRUE(bus_.address()) << bus_.error();
    windows_ = std::make_unique<X11TopLevels>(*xvfb_->display());
  }

  // The screen in logical pixels, and the scale the desktop runs at (QT_SCALE_FACTOR).
  virtual std::pair<int, int> screenPoints() const { return {1280, 1024}; }
  virtual int scale() const { return 1; }

  void publishWatcher() {
    watcher_ = std::make_unique<FakeStatusNotifierWatcher>(*bus_.address());
    ASSERT_TRUE(watcher_->publish()) << watcher_->error();
  }

  std::map<std::string, std::string> environment() const {
    // Under AddressSanitizer the application still stops at any memory error, but its leak check
    // at exit is off: what Qt keeps at exit is reported with stacks that end in frames of no module
    // (Qt and its plugins are built without frame pointers), which no suppression can name. The
    // components' own leaks are checked by their in-process tests.
    const char *leakOptions = std::getenv("LSAN_OPTIONS");
    auto session = desktopSession(*xvfb_->display(), *bus_.address(), home_.path());
    session["LSAN_OPTIONS"] = std::string(leakOptions ? leakOptions : "") + ":detect_leaks=0";
    if (scale() != 1)
      session["QT_SCALE_FACTOR"] = std::to_string(scale());
    return session;
  }

  void startApp() {
    app_ = std::make_unique<ChildProcess>(DIALGROVE_COMPANION, environment(),
                                          home_.path() / "companion.log");
  }

  // The application started while a watcher is there, and the item it registered (null when it
  // did not within 15 s).
  std::unique_ptr<StatusNotifierItemClient> startWithWatcher() {
    publishWatcher();
    startApp();
    return waitForItem(15);
  }

  // The item the application registered with the watcher, once it has, within `seconds`.
  std::unique_ptr<StatusNotifierItemClient> waitForItem(double seconds) {
    if (!waitUntil([this] { return watcher_->firstItem().has_value(); }, seconds))
      return nullptr;
    const auto item = *watcher_->firstItem();
    return std::make_unique<StatusNotifierItemClient>(watcher_->connection(), item.busName,
                                                      item.objectPath);
  }

  std::optional<X11TopLevel> waitForPopover(bool mapped, double seconds) {
    std::optional<X11TopLevel> window;
    waitUntil(
        [&] {
          window = windows_->findMapped(windowTitle);
          return window.has_value() == mapped;
        },
        seconds);
    return window;
  }

  // A frameless utility panel centred under the pointer, just below it, and whole on the screen:
  // where a tray that gives no geometry has it opened.
  void expectPanelAtThePointer(const X11TopLevel &panel, int pointerX, int pointerY) {
    EXPECT_TRUE(panel.frameless);
    EXPECT_TRUE(panel.hasType("_NET_WM_WINDOW_TYPE_UTILITY"));
    EXPECT_NEAR(panel.x + panel.width / 2, pointerX, 4);
    EXPECT_GE(panel.y, pointerY);
    EXPECT_LE(panel.y, pointerY + 20);
    EXPECT_LE(panel.x + panel.width, windows_->screenWidth());
    EXPECT_LE(panel.y + panel.height, windows_->screenHeight());
  }

  std::string appLog() const { return app_ ? app_->log() : std::string(); }

  // One click of a user's on the item: after the double-click time since the last one, so the
  // application does not take the two for one double click.
  bool activate(StatusNotifierItemClient &item, int x, int y) {
    apartFromTheLastClick();
    return item.activate(x, y);
  }

  // A real press and release of the left button at (x, y), as a user's click.
  void clickAt(int x, int y) {
    apartFromTheLastClick();
    ChildProcess xdotool("xdotool", environment(), home_.path() / "xdotool.log",
                         {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    const auto status = xdotool.waitForExit(10);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xdotool.log();
  }

  // A key pressed and released, to the window that has the focus.
  void press(const std::string &key) {
    ChildProcess xdotool("xdotool", environment(), home_.path() / "xdotool.log", {"key", key});
    const auto status = xdotool.waitForExit(10);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xdotool.log();
  }

  void apartFromTheLastClick() {
    constexpr auto doubleClick = std::chrono::milliseconds(400); // Qt's default
    if (lastClick_)
      std::this_thread::sleep_until(*lastClick_ + doubleClick + std::chrono::milliseconds(100));
    lastClick_ = std::chrono::steady_clock::now();
  }

  // trayer, a real XEmbed tray that runs without a desktop, at the top right of the screen.
  void startXEmbedTray() {
    trays_.push_back(std::make_unique<ChildProcess>(
        "trayer", environment(), home_.path() / "trayer.log",
        std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", std::to_string(24 * scale()), "--SetDockType",
                                 "true"}));
    ChildProcess &trayer = *trays_.back();
    ASSERT_TRUE(
        waitUntil([&] { return windows_->findMapped("panel").has_value() || !trayer.alive(); }, 10))
        << "trayer did not come up (scripts/setup installs it)\n"
        << trayer.log();
    ASSERT_TRUE(trayer.alive()) << trayer.log();
  }

  // The application's icon in the XEmbed tray, once it is there (within 15 s).
  std::optional<X11TopLevel> waitForXEmbedIcon() {
    std::optional<X11TopLevel> icon;
    waitUntil([&] { return (icon = windows_->findEmbedded(windowTitle)).has_value(); }, 15);
    return icon;
  }

  // A real StatusNotifierItem host: the watcher of status-notifier-item and gtk-sni-tray's bar, a
  // fifth of the screen wide, centred at the top, on a plain colour to find the icon on.
  static constexpr std::uint32_t barColour = 0x204060;
  void startStatusNotifierTray() {
    trays_.push_back(std::make_unique<ChildProcess>("status-notifier-watcher", environment(),
                                                    home_.path() / "watcher.log"));
    ChildProcess &watcher = *trays_.back();
    watcherClient_ = std::make_unique<StatusNotifierWatcherClient>(*bus_.address());
    ASSERT_TRUE(waitUntil([&] { return watcherClient_->present() || !watcher.alive(); }, 10))
        << "the watcher did not take its name (scripts/setup installs it)\n"
        << watcher.log();
    ASSERT_TRUE(watcher.alive()) << watcher.log();
    auto trayEnvironment = environment();
    trayEnvironment["NO_AT_BRIDGE"] = "1";
    trayEnvironment["GSETTINGS_BACKEND"] = "memory";
    trayEnvironment["GDK_BACKEND"] = "x11";
    trays_.push_back(std::make_unique<ChildProcess>(
        "gtk-sni-tray-standalone", trayEnvironment, home_.path() / "tray.log",
        std::vector<std::string>{"--top", "--center", "--length", "1 % 5", "--color", "#204060"}));
    ChildProcess &tray = *trays_.back();
    ASSERT_TRUE(waitUntil(
        [&] {
          // Up, painted (nothing on it yet but its colour) and registered as the host.
          bar_ = windows_->findMapped("gtk-sni-tray-standalone");
          return (bar_ && bar_->width > 100 && !windows_->drawnBounds(*bar_, barColour) &&
                  watcherClient_->hostRegistered()) ||
                 !tray.alive();
        },
        10))
        << "the tray did not come up and register as a host (scripts/setup installs it)\n"
        << tray.log();
    ASSERT_TRUE(tray.alive()) << tray.log();
  }

  // The application's icon as the bar paints it, once the application registered its item and
  // the bar drew the whole icon (within 15 s).
  std::optional<X11Rectangle> waitForBarIcon() {
    const bool itemRegistered = waitUntil(
        [&] {
          for (const auto &entry : watcherClient_->registeredItems()) {
            if (watcherClient_->processOf(entry) == app_->pid())
              return true;
          }
          return false;
        },
        15);
    EXPECT_TRUE(itemRegistered) << "the item is not among the watcher's registered items\n"
                                << appLog();
    std::optional<X11Rectangle> icon;
    waitUntil(
        [&] {
          icon = windows_->drawnBounds(*bar_, barColour);
          return icon && icon->width >= 12 && icon->height >= 12;
        },
        10);
    return icon;
  }

  std::string trayLogs() const {
    std::string logs;
    for (const auto &tray : trays_)
      logs += tray->log();
    return logs;
  }

  std::optional<std::chrono::steady_clock::time_point> lastClick_;
  std::optional<X11TopLevel> bar_;
  TempFolder home_;
  std::unique_ptr<XvfbServer> xvfb_;
  SessionBus bus_;
  std::unique_ptr<X11TopLevels> windows_;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher_;
  std::unique_ptr<ChildProcess> app_;
  // The desktop's tray processes and the test's view of the watcher go first.
  std::unique_ptr<StatusNotifierWatcherClient> watcherClient_;
  std::vector<std::unique_ptr<ChildProcess>> trays_;
};

TEST_F(CompanionAppTest, WithoutATrayOpensAWindowAndAddsTheIconOnceAWatcherAppears) {
  startApp();
  const auto window = waitForPopover(true, 15);
  ASSERT_TRUE(window) << appLog();
  // A normal, framed window a user can move and close, not the panel.
  EXPECT_FALSE(window->frameless);
  EXPECT_FALSE(window->hasType("_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_GT(window->width, 200);
  EXPECT_GT(window->height, 100);

  publishWatcher();
  // The application looks for a tray every 2 s.
  const auto item = waitForItem(10);
  ASSERT_TRUE(item) << "no item registered once the watcher appeared\n" << appLog();
  EXPECT_EQ(item->status(), "Active");
  EXPECT_TRUE(app_->alive());

  // From now on the icon toggles it: the open window closes, and opens again as the panel.
  ASSERT_TRUE(activate(*item, 640, 12));
  EXPECT_FALSE(waitForPopover(false, 10)) << "the window stayed open";
  windows_->warpPointer(640, 12);
  ASSERT_TRUE(activate(*item, 640, 12));
  const auto panel = waitForPopover(true, 10);
  ASSERT_TRUE(panel) << appLog();
  EXPECT_TRUE(panel->frameless);
}

TEST_F(CompanionAppTest, RegistersWithTheWatcherAndPublishesIconToolTipAndMenu) {
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();
  EXPECT_EQ(item->status(), "Active");

  // 18 points at 1x and 2x, whole ARGB32 images.
  const auto pixmaps = item->iconPixmaps();
  std::vector<std::pair<int, int>> sizes;
  for (const auto &pixmap : pixmaps) {
    sizes.emplace_back(pixmap.width, pixmap.height);
    EXPECT_EQ(pixmap.bytes, pixmap.width * pixmap.height * 4);
  }
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair(18, 18)), sizes.end());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair(36, 36)), sizes.end());

  // The tooltip names the application and follows the puck: the simulated, unadopted puck is
  // found and connected shortly after start.
  std::string toolTip;
  const bool ready = waitUntil(
      [&] {
        const auto tip = item->toolTip();
        toolTip = tip.title + "\n" + tip.text;
        return toolTip.find("Ready to Adopt") != std::string::npos;
      },
      15);
  EXPECT_TRUE(ready) << toolTip;
  EXPECT_NE(toolTip.find("Zerin TX \u2014 Dialgrove Companion"), std::string::npos) << toolTip;

  std::vector<std::string> labels;
  for (const auto &entry : item->menu()) {
    if (entry.visible && !entry.label.empty())
      labels.push_back(entry.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Show Dialgrove Companion", "Quit"}));

  // With a tray the popover waits for a click.
  EXPECT_FALSE(windows_->findMapped(windowTitle));
}

TEST_F(CompanionAppTest, ActivateShowsThePanelAtThePointerAndASecondActivateHidesIt) {
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();

  // Where a top-bar icon would be clicked; the host's coordinates are not trusted, the pointer is.
  constexpr int pointerX = 900;
  constexpr int pointerY = 12;
  windows_->warpPointer(pointerX, pointerY);
  ASSERT_TRUE(activate(*item, pointerX, pointerY));
  const auto panel = waitForPopover(true, 10);
  ASSERT_TRUE(panel) << appLog();
  expectPanelAtThePointer(*panel, pointerX, pointerY);

  ASSERT_TRUE(activate(*item, pointerX, pointerY));
  EXPECT_FALSE(waitForPopover(false, 10)) << "a second click left the panel open";

  // Near the screen's right edge the panel is kept on the screen.
  const int edgeX = windows_->screenWidth() - 3;
  windows_->warpPointer(edgeX, pointerY);
  ASSERT_TRUE(activate(*item, edgeX, pointerY));
  const auto atEdge = waitForPopover(true, 10);
  ASSERT_TRUE(atEdge);
  EXPECT_LE(atEdge->x + atEdge->width, windows_->screenWidth());
  EXPECT_GE(atEdge->x, 0);
}

// The panel closes when the focus goes elsewhere, as a menu-bar popover does. A click on the
// icon takes the focus from the panel first: that click closes it and must not open it again.
TEST_F(CompanionAppTest, FocusElsewhereClosesThePanelAndTheIconClickThatTookItDoesNotReopenIt) {
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();
  X11TestConnection other(*xvfb_->display());
  const xcb_window_t elsewhere = other.createWindow(100, 400, 200, 100);
  other.map(elsewhere);
  const auto focus = [&other](xcb_window_t window) {
    xcb_set_input_focus(other.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    other.sync();
  };

  windows_->warpPointer(900, 12);
  ASSERT_TRUE(activate(*item, 900, 12));
  ASSERT_TRUE(waitForPopover(true, 10)) << appLog();
  // The panel asks for the focus as it opens, and again a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  focus(elsewhere);
  EXPECT_FALSE(waitForPopover(false, 10)) << "the panel stayed open with the focus elsewhere";

  // Much later, the icon opens it again.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(activate(*item, 900, 12));
  ASSERT_TRUE(waitForPopover(true, 10)) << appLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));

  // The press on the icon moves the focus to the tray, then the click arrives.
  focus(elsewhere);
  ASSERT_FALSE(waitForPopover(false, 10));
  ASSERT_TRUE(item->activate(900, 12));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(windows_->findMapped(windowTitle)) << "the click that closed the panel reopened it";
}

// Where a compositing manager runs (xcompmgr here) the panel is a translucent window, for its
// rounded corners and shadow; where none does it is opaque, with a border.
TEST_F(CompanionAppTest, ThePanelIsTranslucentOnlyWhereACompositorRuns) {
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();
  windows_->warpPointer(900, 12);
  ASSERT_TRUE(activate(*item, 900, 12));
  auto panel = waitForPopover(true, 10);
  ASSERT_TRUE(panel) << appLog();
  EXPECT_EQ(panel->depth, 24);
  ASSERT_TRUE(activate(*item, 900, 12));
  ASSERT_FALSE(waitForPopover(false, 10));
  app_->signal(SIGTERM);
  ASSERT_TRUE(app_->waitForExit(10));

  ChildProcess compositor("xcompmgr", environment(), home_.path() / "xcompmgr.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(compositor.alive()) << "xcompmgr did not start (scripts/setup installs it)\n"
                                  << compositor.log();
  const auto before = watcher_->items().size();
  startApp();
  ASSERT_TRUE(waitUntil([&] { return watcher_->items().size() > before; }, 15)) << appLog();
  const auto latest = watcher_->items().back();
  auto again = std::make_unique<StatusNotifierItemClient>(watcher_->connection(), latest.busName,
                                                          latest.objectPath);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(activate(*again, 900, 12));
  panel = waitForPopover(true, 10);
  ASSERT_TRUE(panel) << appLog();
  EXPECT_EQ(panel->depth, 32);
}

// A double click on the icon arrives as up to three activations (GTK's hosts send one for each
// press and one for the double click): the panel opens once and stays open.
TEST_F(CompanionAppTest, ADoubleClickOnTheIconOpensThePanelOnce) {
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();
  windows_->warpPointer(900, 12);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(item->activate(900, 12));
  ASSERT_TRUE(waitForPopover(true, 10)) << appLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(windows_->findMapped(windowTitle)) << "the double click closed the panel again";
}

TEST_F(CompanionAppTest, MenuShowsThePanelAndItsQuitEndsTheProcessWithStatusZero) {
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();
  int show = -1;
  int quit = -1;
  for (const auto &entry : item->menu()) {
    if (entry.label == "Show Dialgrove Companion")
      show = entry.id;
    if (entry.label == "Quit")
      quit = entry.id;
  }
  ASSERT_GE(show, 0);
  ASSERT_GE(quit, 0);

  ASSERT_TRUE(item->clickMenuEntry(show));
  EXPECT_TRUE(waitForPopover(true, 10)) << appLog();

  ASSERT_TRUE(item->clickMenuEntry(quit));
  const auto status = app_->waitForExit(10);
  ASSERT_TRUE(status) << "Quit did not end the process\n" << appLog();
  ASSERT_TRUE(WIFEXITED(*status)) << appLog();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << appLog();
}

// One companion per session: a second start opens the running one's popover and ends.
TEST_F(CompanionAppTest, ASecondStartOpensTheFirstOnesPopoverAndEndsWithStatusZero) {
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();
  ASSERT_FALSE(windows_->findMapped(windowTitle));
  windows_->warpPointer(900, 12);

  ChildProcess second(DIALGROVE_COMPANION, environment(), home_.path() / "second.log");
  const auto status = second.waitForExit(15);
  ASSERT_TRUE(status) << "the second start is still running\n" << second.log();
  ASSERT_TRUE(WIFEXITED(*status)) << second.log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << second.log();
  EXPECT_NE(second.log().find("already running"), std::string::npos) << second.log();

  EXPECT_TRUE(waitForPopover(true, 10)) << appLog();
  EXPECT_TRUE(app_->alive()) << appLog();
  EXPECT_EQ(watcher_->items().size(), 1U) << "the second start registered an icon of its own";
}

// Without a session bus the lock in the runtime folder keeps it to one: the second start ends.
TEST_F(CompanionAppTest, WithoutASessionBusASecondStartEndsWithStatusZeroToo) {
  auto session = environment();
  session["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_.path() / "no-bus").string();
  app_ =
      std::make_unique<ChildProcess>(DIALGROVE_COMPANION, session, home_.path() / "companion.log");
  ASSERT_TRUE(waitForPopover(true, 15)) << appLog(); // no tray: a window
  ChildProcess second(DIALGROVE_COMPANION, session, home_.path() / "second.log");
  const auto status = second.waitForExit(15);
  ASSERT_TRUE(status && WIFEXITED(*status)) << second.log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << second.log();
  EXPECT_NE(second.log().find("already running"), std::string::npos) << second.log();
  EXPECT_TRUE(app_->alive()) << appLog();
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "runtime/dialgrove-companion.socket"));
}

// The simulated puck is new and unadopted: with the popover closed, the desktop is told.
TEST_F(CompanionAppTest, ANewPuckReadyToAdoptReachesTheDesktopsNotifications) {
  NotificationServerStandIn server(*bus_.address());
  ASSERT_TRUE(server.ok());
  const auto item = startWithWatcher();
  ASSERT_TRUE(item) << appLog();
  ASSERT_TRUE(waitUntil([&] { return !server.received().empty(); }, 15)) << appLog();
  const auto received = server.received();
  EXPECT_EQ(received.front().appName, "Dialgrove Companion");
  EXPECT_EQ(received.front().desktopEntry, "dialgrove-companion");
  EXPECT_EQ(received.front().summary, "New Zerin TX Puck Found");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(server.received().size(), 1U);
}

// trayer, a real XEmbed tray that runs without a desktop: the icon sits in it, and a click on it
// opens the panel beside it from the geometry the tray gives.
TEST_F(CompanionAppTest, InAnXEmbedTrayAClickOpensThePanelBesideTheIcon) {
  startXEmbedTray();
  ASSERT_FALSE(HasFatalFailure());
  startApp();
  const auto icon = waitForXEmbedIcon();
  ASSERT_TRUE(icon) << "no icon in the tray\n" << appLog();
  // With a tray the popover waits for a click.
  EXPECT_FALSE(windows_->findMapped(windowTitle));

  const auto click = [&] { clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2); };
  click();
  const auto panel = waitForPopover(true, 10);
  ASSERT_TRUE(panel) << appLog();
  EXPECT_TRUE(panel->frameless);
  // Just below the icon, across its centre (or against the screen's edge), whole on the screen.
  const int iconBottom = icon->y + icon->height;
  EXPECT_GE(panel->y, iconBottom);
  EXPECT_LE(panel->y, iconBottom + 12);
  EXPECT_LE(panel->x, icon->x + icon->width / 2);
  EXPECT_GE(panel->x + panel->width,
            std::min(icon->x + icon->width / 2, windows_->screenWidth() - 4));
  EXPECT_LE(panel->x + panel->width, windows_->screenWidth());

  click();
  EXPECT_FALSE(waitForPopover(false, 10)) << "a second click left the panel open";
}

// A real StatusNotifierItem host: the watcher of status-notifier-item and gtk-sni-tray's bar,
// which paints the item's icon itself. It gives the item no geometry, so the panel opens at the
// pointer; the second click closes it, and it stays closed.
TEST_F(CompanionAppTest, InAStatusNotifierTrayAClickOpensThePanelAtThePointer) {
  startStatusNotifierTray();
  ASSERT_FALSE(HasFatalFailure());
  startApp();
  const auto icon = waitForBarIcon();
  ASSERT_TRUE(icon) << "no icon on the bar\n" << trayLogs();
  EXPECT_GE(icon->width, 12);
  EXPECT_GE(icon->height, 12);
  EXPECT_LE(icon->height, bar_->height);
  // With a tray the popover waits for a click.
  EXPECT_FALSE(windows_->findMapped(windowTitle));

  const int pointerX = icon->x + icon->width / 2;
  const int pointerY = icon->y + icon->height / 2;
  clickAt(pointerX, pointerY);
  const auto panel = waitForPopover(true, 10);
  ASSERT_TRUE(panel) << appLog() << trayLogs();
  expectPanelAtThePointer(*panel, pointerX, pointerY);

  // GTK sends Activate on every press, and again for a double click: clickAt keeps a user's
  // second click past the double-click time.
  clickAt(pointerX, pointerY);
  EXPECT_FALSE(waitForPopover(false, 10)) << "a second click left the panel open";
  // Well past the time in which a click's release could reopen it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(windows_->findMapped(windowTitle)) << "the click that closed the panel reopened it";
}

// The popover as a user sees it on a laptop's screen (1440 by 900 logical pixels), in each kind
// of tray and at scale 1 and 2: the real window read back from the screen at every state a user
// can reach with the simulated puck (the adoption card at first sight, the connected card after
// Adopt, the Wi-Fi panel opened from it). Each state: the panel is whole on the screen and no
// taller than it, the puck's picture is there, and the card's rows start at the picture's edge.
// The shots land in app-screenshots/ of the build folder.
struct OnScreenCase {
  const char *tray; // "sni", "xembed" or "none"
  int scale;
};

class PopoverOnScreen : public CompanionAppTest,
                        public ::testing::WithParamInterface<OnScreenCase> {
protected:
  std::pair<int, int> screenPoints() const override { return {1440, 900}; }
  int scale() const override { return GetParam().scale; }

  // The window's pixels, or a failure when it cannot be read (partly off the screen).
  struct Shot {
    X11TopLevel window;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const {
      return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(window.width) +
                 static_cast<std::size_t>(x)];
    }
  };

  static double luminance(std::uint32_t rgb) {
    const auto channel = [](std::uint32_t value) {
      const double x = value / 255.0;
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xff) + 0.7152 * channel((rgb >> 8) & 0xff) +
           0.0722 * channel(rgb & 0xff);
  }
  static double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  }

  // The panel once its size has held still for half a second, checked whole on the screen and
  // no taller than it, and saved as a PNG.
  std::optional<Shot> settledShot(const std::string &state) {
    std::optional<X11TopLevel> panel;
    std::optional<X11TopLevel> last;
    int still = 0;
    waitUntil(
        [&] {
          panel = windows_->findMapped(windowTitle);
          if (panel && last && panel->width == last->width && panel->height == last->height &&
              panel->x == last->x && panel->y == last->y)
            ++still;
          else
            still = 0;
          last = panel;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return still >= 10;
        },
        10);
    if (!panel) {
      ADD_FAILURE() << state << ": no panel on the screen\n" << appLog();
      return std::nullopt;
    }
    const int width = windows_->screenWidth();
    const int height = windows_->screenHeight();
    EXPECT_GE(panel->x, 0) << state;
    EXPECT_GE(panel->y, 0) << state;
    EXPECT_LE(panel->x + panel->width, width) << state << ": past the right edge";
    EXPECT_LE(panel->y + panel->height, height) << state << ": past the bottom";
    auto rgb = windows_->pixels(*panel);
    if (!rgb) {
      ADD_FAILURE() << state << ": the panel's pixels cannot be read (off the screen?)";
      return std::nullopt;
    }
    Shot shot{*panel, std::move(*rgb)};
    save(shot, state);
    return shot;
  }

  void save(const Shot &shot, const std::string &state) {
    QImage image(shot.window.width, shot.window.height, QImage::Format_RGB32);
    for (int y = 0; y < shot.window.height; ++y) {
      for (int x = 0; x < shot.window.width; ++x)
        image.setPixel(x, y, 0xff000000U | shot.at(x, y));
    }
    QDir().mkpath(DIALGROVE_APP_SCREENSHOTS);
    const std::string name = std::string(GetParam().tray) + "-" + state +
                             (scale() == 1 ? "" : "@" + std::to_string(scale()) + "x") + ".png";
    EXPECT_TRUE(
        image.save(QString::fromStdString(std::string(DIALGROVE_APP_SCREENSHOTS) + "/" + name)));
  }

  // The puck's picture: the only solid dark area of its size below the header (text is thin,
  // the header's logo sits above). The top-left corner of the first dark square found.
  std::optional<std::pair<int, int>> puckPicture(const Shot &shot) const {
    const int side = 20 * scale();
    const int header = 60 * scale();
    const auto dark = [&](int x, int y) { return luminance(shot.at(x, y)) < 0.06; };
    for (int y = header; y + side < shot.window.height; y += 2) {
      for (int x = 0; x + side < shot.window.width; x += 2) {
        bool solid = true;
        for (int dy = 0; solid && dy < side; dy += 2) {
          for (int dx = 0; solid && dx < side; dx += 2)
            solid = dark(x + dx, y + dy);
        }
        if (!solid)
          continue;
        // Walk out to the picture's dark left edge on its middle row.
        int left = x;
        while (left > 0 && luminance(shot.at(left - 1, y + side / 2)) < 0.2)
          --left;
        return std::pair(left, y);
      }
    }
    return std::nullopt;
  }

  // The left edge of what the card shows in rows [top, bottom): the first column, right of
  // `from`, with a pixel that stands out from the card's colour there, leaving out full-height
  // lines (borders).
  int contentLeft(const Shot &shot, int from, int top, int bottom) const {
    std::map<std::uint32_t, int> counts;
    for (int y = top; y < bottom; ++y) {
      for (int x = from; x < shot.window.width; ++x)
        ++counts[shot.at(x, y)];
    }
    const std::uint32_t card = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                                 return a.second < b.second;
                               })->first;
    for (int x = from; x < shot.window.width; ++x) {
      int ink = 0;
      for (int y = top; y < bottom; ++y)
        ink += contrast(shot.at(x, y), card) > 1.6 ? 1 : 0;
      if (ink > 0 && ink < (bottom - top) * 9 / 10)
        return x;
    }
    return -1;
  }

  // The picture there, and the rows below it starting where it starts.
  void expectPictureAndRowsAligned(const Shot &shot, const std::string &state) {
    const auto picture = puckPicture(shot);
    ASSERT_TRUE(picture) << state << ": no puck picture on the card";
    const int s = scale();
    // The rows under the picture: from its bottom (46 points tall) on for 30 points.
    const int top = picture->second + 40 * s;
    // The drawn puck's disc starts 24/256 of the 46-point picture in from its edge.
    const int pictureLeft = picture->first - static_cast<int>(std::lround(46.0 * 24 / 256 * s));
    const int left = contentLeft(shot, pictureLeft - 8 * s, top, top + 30 * s);
    EXPECT_NEAR(left, pictureLeft, 2 * s) << state << ": the rows under the picture start at "
                                          << left << ", the picture at " << pictureLeft;
  }

  // The centre of the widest run of the accent fill (a primary button), in screen coordinates.
  std::optional<std::pair<int, int>> primaryButton(const Shot &shot) const {
    const auto accent = [](std::uint32_t rgb) {
      const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
      return b > 110 && b - r > 70 && b - g > 25;
    };
    // A filled face, not a focus frame's line: accent at least 10 points down from the run.
    const auto face = [&](int x, int y) {
      int rows = 0;
      while (y + rows < shot.window.height && accent(shot.at(x, y + rows)))
        ++rows;
      return rows;
    };
    int best = 0, bestX = 0, bestY = 0;
    for (int y = 0; y < shot.window.height; ++y) {
      for (int x = 0, run = 0; x <= shot.window.width; ++x) {
        if (x < shot.window.width && accent(shot.at(x, y))) {
          ++run;
          continue;
        }
        // Measured near the face's left end, clear of its label.
        if (run > best && face(x - run + 3, y) >= 10 * scale()) {
          best = run;
          bestX = x - run / 2;
          bestY = y;
        }
        run = 0;
      }
    }
    if (best < 60 * scale())
      return std::nullopt;
    const int bottom = bestY + face(bestX - best / 2 + 3, bestY) - 1;
    return std::pair(shot.window.x + bestX, shot.window.y + (bestY + bottom) / 2);
  }

  // The row of the topmost red text on the card (Unadopt), in window coordinates.
  std::optional<int> topmostRedRow(const Shot &shot, int from) const {
    for (int y = from; y < shot.window.height; ++y) {
      for (int x = 0; x < shot.window.width; ++x) {
        const std::uint32_t rgb = shot.at(x, y);
        const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
        if (r > 140 && r - g > 70 && r - b > 60)
          return y;
      }
    }
    return std::nullopt;
  }

  // Whether the panel's height comes to satisfy `wanted` within 10 s (its content changed).
  bool panelHeightBecomes(const std::function<bool(int)> &wanted) {
    return waitUntil(
        [&] {
          const auto panel = windows_->findMapped(windowTitle);
          return panel && wanted(panel->height);
        },
        10);
  }

  // Opens the panel as this case's desktop does: the tray's icon clicked, or the window opened
  // at start when there is no tray.
  void openPanel() {
    const std::string tray = GetParam().tray;
    if (tray == "none") {
      startApp();
      waitForThePuck();
    } else {
      if (tray == "xembed")
        startXEmbedTray();
      else
        startStatusNotifierTray();
      ASSERT_FALSE(HasFatalFailure());
      startApp();
      std::optional<X11Rectangle> icon;
      if (tray == "xembed") {
        if (const auto embedded = waitForXEmbedIcon())
          icon = X11Rectangle{embedded->x, embedded->y, embedded->width, embedded->height};
      } else {
        icon = waitForBarIcon();
      }
      ASSERT_TRUE(icon) << "no icon in the tray\n" << appLog() << trayLogs();
      waitForThePuck();
      clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
    }
    ASSERT_TRUE(waitForPopover(true, 15)) << appLog();
  }

  // The simulated puck is found and reports itself a moment after the start (its model number
  // is logged as it connects, its device information follows at once); its card is what the
  // panel shows first when it opens.
  void waitForThePuck() {
    EXPECT_TRUE(
        waitUntil([&] { return appLog().find("DIS Model Number") != std::string::npos; }, 15))
        << appLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
};

TEST_P(PopoverOnScreen, EveryStateIsWholeOnTheScreenWithItsPictureAndAlignedRows) {
  openPanel();
  ASSERT_FALSE(HasFatalFailure());
  const int s = scale();
  const int screenHeight = windows_->screenHeight();

  // The adoption card, the first time it is shown.
  auto adoption = settledShot("1-adoption");
  ASSERT_TRUE(adoption);
  expectPictureAndRowsAligned(*adoption, "adoption");
  const auto adopt = primaryButton(*adoption);
  ASSERT_TRUE(adopt) << "no Adopt button on the adoption card";

  // Adopted: the connected card.
  clickAt(adopt->first, adopt->second);
  ASSERT_TRUE(panelHeightBecomes([&](int height) { return height != adoption->window.height; }))
      << "the card did not change after Adopt\n"
      << appLog();
  auto connected = settledShot("2-connected");
  ASSERT_TRUE(connected);
  expectPictureAndRowsAligned(*connected, "connected");

  // "Wi-Fi & Updates…" sits left of Unadopt, the card's first red text, on the same row.
  const auto unadoptRow = topmostRedRow(*connected, 100 * s);
  ASSERT_TRUE(unadoptRow);
  const auto picture = puckPicture(*connected);
  ASSERT_TRUE(picture);
  clickAt(connected->window.x + picture->first + 40 * s, connected->window.y + *unadoptRow);
  ASSERT_TRUE(panelHeightBecomes([&](int height) {
    return height > connected->window.height + 100 * s;
  })) << "the Wi-Fi panel did not open\n"
      << appLog();
  auto wifi = settledShot("3-wifi-panel");
  ASSERT_TRUE(wifi);

  // The fallback section opened too: taller than the screen, so the panel is cut to the screen
  // (its margins kept) and scrolls. Its disclosure row sits two rows under the update-mode
  // picker, whose chosen segment is the panel's widest accent.
  const auto mode = primaryButton(*wifi);
  ASSERT_TRUE(mode);
  clickAt(wifi->window.x + picture->first + 60 * s, mode->second + 60 * s);
  // It opened when the panel grew; a panel already cut to the screen cannot, and the section
  // shows instead in the pixels under the picker's rows.
  const int below = mode->second - wifi->window.y + 80 * s;
  const auto changedBelowPicker = [&] {
    const auto panel = windows_->findMapped(windowTitle);
    if (!panel)
      return false;
    if (panel->height > wifi->window.height + 20 * s)
      return true;
    if (panel->height != wifi->window.height || panel->width != wifi->window.width ||
        below >= panel->height)
      return false;
    const auto rgb = windows_->pixels(*panel);
    if (!rgb)
      return false;
    const auto from = static_cast<std::ptrdiff_t>(below) * panel->width;
    return !std::equal(rgb->begin() + from, rgb->end(), wifi->rgb.begin() + from);
  };
  ASSERT_TRUE(waitUntil(changedBelowPicker, 10)) << "the fallback section did not open\n"
                                                 << appLog();
  auto fallback = settledShot("4-wifi-panel-fallback");
  ASSERT_TRUE(fallback);
  EXPECT_LE(fallback->window.y + fallback->window.height, screenHeight - 4 * s + 1);
  EXPECT_GE(fallback->window.height, screenHeight - 60 * s) << "cut shorter than the screen needs";

  // The firmware file dialog: the panel stays open under it, and has the focus back after it.
  // Its button is the section's last, under the host field. Qt adds the application's name to
  // the dialog's title.
  const std::string dialogTitle = "Choose Zerin TX Firmware (.bin) \u2014 Dialgrove Companion";
  clickAt(wifi->window.x + picture->first + 60 * s, mode->second + 184 * s);
  std::optional<X11TopLevel> dialog;
  ASSERT_TRUE(
      waitUntil([&] { return (dialog = windows_->findMapped(dialogTitle)).has_value(); }, 10))
      << "no file dialog\n"
      << appLog();
  // The focus goes to the dialog, as a window manager gives it.
  X11TestConnection focus(*xvfb_->display());
  xcb_set_input_focus(focus.get(), XCB_INPUT_FOCUS_POINTER_ROOT, dialog->id, XCB_CURRENT_TIME);
  focus.sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(windows_->findMapped(windowTitle)) << "the dialog closed the panel";
  press("Escape"); // the dialog's
  EXPECT_TRUE(waitUntil([&] { return !windows_->findMapped(dialogTitle); }, 10))
      << "Escape left the dialog open";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(windows_->findMapped(windowTitle)) << "the panel went with the dialog";

  // Escape closes the panel itself; the window of a desktop without a tray stays, as nothing
  // could open it again.
  press("Escape");
  if (std::string(GetParam().tray) == "none") {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(windows_->findMapped(windowTitle)) << "Escape closed the only window";
  } else {
    EXPECT_FALSE(waitForPopover(false, 10)) << "Escape left the panel open";
  }
}

INSTANTIATE_TEST_SUITE_P(Trays, PopoverOnScreen,
                         ::testing::Values(OnScreenCase{"sni", 1}, OnScreenCase{"xembed", 1},
                                           OnScreenCase{"none", 1}, OnScreenCase{"sni", 2},
                                           OnScreenCase{"xembed", 2}, OnScreenCase{"none", 2}),
                         [](const ::testing::TestParamInfo<OnScreenCase> &param) {
                           return std::string(param.param.tray) + "Scale" +
                                  std::to_string(param.param.scale);
                         });

// Any file whose name marks it as a writer's temporary copy, under `folder`.
std::vector<std::string> temporaryFiles(const std::filesystem::path &folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.find("tmp-") != std::string::npos ||
        name.ends_with("~"))
      found.push_back(entry.path().string());
  }
  return found;
}

TEST_F(CompanionAppTest, TerminationSignalsEndItWithStatusZeroAndLeaveNoTemporaryFiles) {
  publishWatcher();
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    const auto before = watcher_->items().size();
    startApp();
    // Up and running: the icon is registered and the puck has been found.
    ASSERT_TRUE(waitUntil([&] { return watcher_->items().size() > before; }, 15)) << appLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(app_->alive()) << appLog();

    app_->signal(signal);
    const auto status = app_->waitForExit(10);
    ASSERT_TRUE(status) << "still running 10 s after the signal\n" << appLog();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << appLog();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << appLog();

    for (const char *folder : {"config", "data", "state"})
      EXPECT_EQ(temporaryFiles(home_.path() / folder), std::vector<std::string>{});
    // What it stored is whole.
    const auto defaults = home_.path() / "config/halvorsine/DialgroveCompanion.json";
    if (std::filesystem::exists(defaults)) {
      const std::string content = readFile(defaults);
      EXPECT_TRUE(content.starts_with('{') && content.ends_with("}\n")) << content;
    }
  }
}

// No display to open (a start from a text console or a service without the session's
// variables): a one-line reason and status 1, not Qt's abort.
TEST_F(CompanionAppTest, WithoutADisplayItEndsWithAReasonAndStatusOne) {
  auto environment = this->environment();
  environment["DISPLAY"] = "";
  app_ = std::make_unique<ChildProcess>(DIALGROVE_COMPANION, environment,
                                        home_.path() / "companion.log");
  const auto status = app_->waitForExit(15);
  ASSERT_TRUE(status) << "still running without a display\n" << appLog();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << appLog();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << appLog();
  EXPECT_NE(appLog().find("dialgrove-companion: cannot open a window: no display"),
            std::string::npos)
      << appLog();
}

} // namespace
} // namespace dialgrove::testing
