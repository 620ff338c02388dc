// dialgrove_app_harness: the tray application's speed targets, measured on the built
// dialgrove-companion started several times under a private Xvfb, a private session bus and a
// fake StatusNotifierWatcher, each time with a fresh home and the simulated puck:
//   start-up to tray icon shown  exec until the item's RegisterStatusNotifierItem arrives
//   popover open                 Activate until the popover's first frame is on the screen
//   idle CPU                     utime + stime from /proc over a sample, the popover closed
// Each is reported as median and worst of the runs beside its target. A missed target is
// reported, not failed: the exit status is non-zero only when something could not be measured.
// --quick: fewer runs and a shorter idle sample, for CI.

#include "ChildProcess.h"
#include "DesktopSession.h"
#include "FakeStatusNotifierWatcher.h"
#include "SessionBus.h"
#include "StatusNotifierItemClient.h"
#include "TempFolder.h"
#include "X11TopLevels.h"
#include "XvfbServer.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dialgrove::testing;
using Clock = std::chrono::steady_clock;

constexpr double startTargetMilliseconds = 500;
constexpr double openTargetMilliseconds = 100;
constexpr double idleTargetPercent = 1.0;

struct Options {
  int runs = 5;
  double idleSeconds = 10;
};

struct Run {
  double startMilliseconds = 0;
  double openMilliseconds = 0;
  double idlePercent = 0;
};

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

bool waitUntil(const std::function<bool()> &done, double seconds, int pollMilliseconds = 5) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() >= deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
  }
  return true;
}

void pause(double seconds) {
  waitUntil([] { return false; }, seconds, 20);
}

class Harness {
public:
  Harness(const XvfbServer &xvfb, const SessionBus &bus, FakeStatusNotifierWatcher &watcher)
      : display_(*xvfb.display()), bus_(*bus.address()), watcher_(watcher), windows_(display_) {}

  // One start of the application; an error text when something could not be measured.
  std::optional<std::string> measure(const Options &options, Run &run) {
    TempFolder home;
    const std::size_t itemsBefore = watcher_.items().size();
    ChildProcess app(DIALGROVE_COMPANION, desktopSession(display_, bus_, home.path()),
                     home.path() / "companion.log");
    const auto failed = [&](const std::string &what) -> std::optional<std::string> {
      return what + "\n--- the application's output ---\n" + app.log();
    };

    if (!waitUntil([&] { return watcher_.items().size() > itemsBefore || !app.alive(); }, 20, 1))
      return failed("the tray item did not register within 20 s");
    if (watcher_.items().size() <= itemsBefore)
      return failed("the application ended before its tray item registered");
    const auto item = watcher_.items().back();
    run.startMilliseconds = milliseconds(item.registeredAt - app.startedAt());
    StatusNotifierItemClient client(watcher_.connection(), item.busName, item.objectPath);

    // Let start-up's work (the puck found, the first snapshots) settle before the click.
    pause(1.0);
    windows_.warpPointer(900, 12);
    if (windows_.findMapped("Dialgrove Companion"))
      return failed("the popover was open before any click");
    const auto clicked = Clock::now();
    if (!client.activate(900, 12))
      return failed("Activate was not answered");
    if (!waitUntil([&] { return popoverDrawn(); }, 10, 0))
      return failed("the popover did not open within 10 s of Activate");
    run.openMilliseconds = milliseconds(Clock::now() - clicked);

    // A click of its own, after the double-click time: one sooner is taken as the same click.
    pause(0.6);
    if (!client.activate(900, 12) ||
        !waitUntil([&] { return !windows_.findMapped("Dialgrove Companion"); }, 5))
      return failed("a second Activate did not close the popover");
    pause(1.0);

    const auto ticksBefore = app.cpuTicks();
    const auto sampleStart = Clock::now();
    pause(options.idleSeconds);
    const auto ticksAfter = app.cpuTicks();
    const double sampleSeconds = std::chrono::duration<double>(Clock::now() - sampleStart).count();
    if (!ticksBefore || !ticksAfter)
      return failed("cannot read /proc/" + std::to_string(app.pid()) + "/stat");
    const double cpuSeconds = static_cast<double>(*ticksAfter - *ticksBefore) /
                              static_cast<double>(::sysconf(_SC_CLK_TCK));
    run.idlePercent = 100.0 * cpuSeconds / sampleSeconds;

    app.signal(SIGTERM);
    if (!app.waitForExit(5))
      return failed("the application did not end within 5 s of SIGTERM");
    return std::nullopt;
  }

private:
  // Mapped and drawn: Xvfb shows what is beneath a window (its root's weave) until the
  // application draws, and the popover's first frame fills its bottom margin with one colour.
  bool popoverDrawn() {
    const auto window = windows_.findMapped("Dialgrove Companion");
    if (!window || window->width < 40 || window->height < 10)
      return false;
    const auto row = windows_.row(*window, window->height - 3);
    if (!row)
      return false;
    const auto first = row->begin() + 4;
    return (*first & 0xffffff) != 0 &&
           std::all_of(first, first + 32, [&](std::uint32_t c) { return c == *first; });
  }

  std::string display_;
  std::string bus_;
  FakeStatusNotifierWatcher &watcher_;
  X11TopLevels windows_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double> &values) {
  return *std::max_element(values.begin(), values.end());
}

void report(const char *what, const std::vector<double> &values, double target, const char *unit,
            int decimals) {
  const double m = median(values);
  const double w = worst(values);
  std::printf("%-30s %9.*f %s %9.*f %s   < %g %s   %s\n", what, decimals, m, unit, decimals, w,
              unit, target, unit, w < target ? "met" : (m < target ? "met (median)" : "MISSED"));
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      options.runs = 3;
      options.idleSeconds = 3;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      options.runs = std::clamp(std::atoi(argv[++i]), 1, 50);
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) {
      options.idleSeconds = std::clamp(std::atof(argv[++i]), 1.0, 120.0);
    } else {
      std::fprintf(stderr,
                   "usage: dialgrove_app_harness [--quick] [--runs N] [--idle-seconds S]\n");
      return 2;
    }
  }
  int qtArgc = 1;
  QCoreApplication application(qtArgc, argv);

  XvfbServer xvfb;
  if (!xvfb.display()) {
    std::fprintf(stderr, "dialgrove_app_harness: %s\n", xvfb.error().c_str());
    return 1;
  }
  SessionBus bus;
  if (!bus.address()) {
    std::fprintf(stderr, "dialgrove_app_harness: %s\n", bus.error().c_str());
    return 1;
  }
  FakeStatusNotifierWatcher watcher(*bus.address());
  if (!watcher.publish()) {
    std::fprintf(stderr, "dialgrove_app_harness: %s\n", watcher.error().c_str());
    return 1;
  }
  Harness harness(xvfb, bus, watcher);
  std::vector<double> starts;
  std::vector<double> opens;
  std::vector<double> idles;
  for (int i = 0; i < options.runs; ++i) {
    Run run;
    if (const auto error = harness.measure(options, run)) {
      std::fprintf(stderr, "dialgrove_app_harness: run %d: %s\n", i + 1, error->c_str());
      return 1;
    }
    starts.push_back(run.startMilliseconds);
    opens.push_back(run.openMilliseconds);
    idles.push_back(run.idlePercent);
  }
  std::printf("dialgrove-companion under Xvfb: %d runs, idle sampled over %.0f s each\n",
              options.runs, options.idleSeconds);
  std::printf("%-30s %12s %12s   %s\n", "", "median", "worst", "target");
  report("start-up to tray icon shown", starts, startTargetMilliseconds, "ms", 0);
  report("popover open", opens, openTargetMilliseconds, "ms", 1);
  report("idle CPU, popover closed", idles, idleTargetPercent, "% ", 2);
  return 0;
}
