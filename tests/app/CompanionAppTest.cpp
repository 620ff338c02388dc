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

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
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
    ASSERT_TRUE(xvfb_.display()) << xvfb_.error();
    ASSERT_TRUE(bus_.address()) << bus_.error();
    windows_ = std::make_unique<X11TopLevels>(*xvfb_.display());
  }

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
    auto session = desktopSession(*xvfb_.display(), *bus_.address(), home_.path());
    session["LSAN_OPTIONS"] = std::string(leakOptions ? leakOptions : "") + ":detect_leaks=0";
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

  void apartFromTheLastClick() {
    constexpr auto doubleClick = std::chrono::milliseconds(400); // Qt's default
    if (lastClick_)
      std::this_thread::sleep_until(*lastClick_ + doubleClick + std::chrono::milliseconds(100));
    lastClick_ = std::chrono::steady_clock::now();
  }

  std::optional<std::chrono::steady_clock::time_point> lastClick_;
  TempFolder home_;
  XvfbServer xvfb_;
  SessionBus bus_;
  std::unique_ptr<X11TopLevels> windows_;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher_;
  std::unique_ptr<ChildProcess> app_;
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
  X11TestConnection other(*xvfb_.display());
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
  ChildProcess trayer("trayer", environment(), home_.path() / "trayer.log",
                      {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--SetDockType", "true"});
  ASSERT_TRUE(
      waitUntil([&] { return windows_->findMapped("panel").has_value() || !trayer.alive(); }, 10))
      << "trayer did not come up (scripts/setup installs it)\n"
      << trayer.log();
  ASSERT_TRUE(trayer.alive()) << trayer.log();

  startApp();
  std::optional<X11TopLevel> icon;
  ASSERT_TRUE(
      waitUntil([&] { return (icon = windows_->findEmbedded(windowTitle)).has_value(); }, 15))
      << "no icon in the tray\n"
      << appLog();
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
  ChildProcess watcher("status-notifier-watcher", environment(), home_.path() / "watcher.log");
  StatusNotifierWatcherClient watcherClient(*bus_.address());
  ASSERT_TRUE(waitUntil([&] { return watcherClient.present() || !watcher.alive(); }, 10))
      << "the watcher did not take its name (scripts/setup installs it)\n"
      << watcher.log();
  ASSERT_TRUE(watcher.alive()) << watcher.log();

  // A bar a fifth of the screen wide, centred at the top, on a plain colour to find the icon on.
  constexpr std::uint32_t barColour = 0x204060;
  auto trayEnvironment = environment();
  trayEnvironment["NO_AT_BRIDGE"] = "1";
  trayEnvironment["GSETTINGS_BACKEND"] = "memory";
  trayEnvironment["GDK_BACKEND"] = "x11";
  ChildProcess tray("gtk-sni-tray-standalone", trayEnvironment, home_.path() / "tray.log",
                    {"--top", "--center", "--length", "1 % 5", "--color", "#204060"});
  std::optional<X11TopLevel> bar;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Up, painted (nothing on it yet but its colour) and registered as the host.
        bar = windows_->findMapped("gtk-sni-tray-standalone");
        return (bar && bar->width > 100 && !windows_->drawnBounds(*bar, barColour) &&
                watcherClient.hostRegistered()) ||
               !tray.alive();
      },
      10))
      << "the tray did not come up and register as a host (scripts/setup installs it)\n"
      << tray.log();
  ASSERT_TRUE(tray.alive()) << tray.log();

  startApp();
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto &entry : watcherClient.registeredItems()) {
          if (watcherClient.processOf(entry) == app_->pid())
            return true;
        }
        return false;
      },
      15))
      << "the item is not among the watcher's registered items\n"
      << appLog();
  // The bar fetches the item's pixmaps and paints them; read it until the icon is whole.
  std::optional<X11Rectangle> icon;
  waitUntil(
      [&] {
        icon = windows_->drawnBounds(*bar, barColour);
        return icon && icon->width >= 12 && icon->height >= 12;
      },
      10);
  ASSERT_TRUE(icon) << "no icon on the bar\n" << tray.log();
  EXPECT_GE(icon->width, 12);
  EXPECT_GE(icon->height, 12);
  EXPECT_LE(icon->height, bar->height);
  // With a tray the popover waits for a click.
  EXPECT_FALSE(windows_->findMapped(windowTitle));

  const int pointerX = icon->x + icon->width / 2;
  const int pointerY = icon->y + icon->height / 2;
  clickAt(pointerX, pointerY);
  const auto panel = waitForPopover(true, 10);
  ASSERT_TRUE(panel) << appLog() << tray.log();
  expectPanelAtThePointer(*panel, pointerX, pointerY);

  // GTK sends Activate on every press, and again for a double click: clickAt keeps a user's
  // second click past the double-click time.
  clickAt(pointerX, pointerY);
  EXPECT_FALSE(waitForPopover(false, 10)) << "a second click left the panel open";
  // Well past the time in which a click's release could reopen it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(windows_->findMapped(windowTitle)) << "the click that closed the panel reopened it";
}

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
