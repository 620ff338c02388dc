/*
 * Checks that a resume signal from logind is reported as a wake-up, using a private message bus so
 * that the machine's own bus is not involved. Two raw connections send the same signal, and only
 * the one owning logind's name may count. A second test covers a bus that cannot be reached.
 */
#include "platform/linux/WakeMonitor.h"

#include "SecretServiceStandIn.h"
#include "platform/qt/QtLoop.h"
#include "runtime/VirtualLoop.h"

#include "TestApplication.h"

#include <systemd/sd-bus.h>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace dialgrove::platform::linux {
namespace {

using dialgrove::testing::PrivateBus;

// Returns a started connection that the caller must release, or null if a step fails. The
// bus-client setting makes it register with the daemon, which a name request needs.
sd_bus *connect(const std::string &address) {
  sd_bus *bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

void emitPrepareForSleep(sd_bus *bus, bool goingToSleep) {
  ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", "b", goingToSleep ? 1 : 0),
            0);
  // Emitting may only queue the signal; flushing sends it before the test goes on.
  sd_bus_flush(bus);
}

TEST(WakeMonitorTest, ResumeFromLogindIsAWakeUp) {
  if (!PrivateBus::installed()) {
    GTEST_SKIP() << "dbus-daemon is not installed";
  }
  PrivateBus privateBus;
  ASSERT_FALSE(privateBus.address().empty());
  testing::TestApplication app{"wakemonitortest"};
  qt::QtLoop loop;
  WakeMonitor monitor(loop, privateBus.address());
  ASSERT_EQ(monitor.error(), std::nullopt);
  int wakes = 0;
  auto sub = monitor.onWake([&] {
    if (++wakes == 2) {
      // Anything counted wrongly is on its way by now.
      QTimer::singleShot(50, &app, [] { QCoreApplication::quit(); });
    }
  });

  // Someone who is not logind says the same: ignored.
  sd_bus *impostor = connect(privateBus.address());
  ASSERT_NE(impostor, nullptr);
  // False means resuming, so without a check of the sender this would raise the count to 3.
  emitPrepareForSleep(impostor, false);

  sd_bus *logind = connect(privateBus.address());
  ASSERT_NE(logind, nullptr);
  // From here on this connection's signals come from the owner of the logind name.
  ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);
  emitPrepareForSleep(logind, true); // going to sleep: not a wake-up
  emitPrepareForSleep(logind, false);
  emitPrepareForSleep(logind, false);
  // Ends the loop if the two wake-ups never arrive.
  QTimer::singleShot(10000, &app, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  EXPECT_EQ(wakes, 2);
  sd_bus_flush_close_unref(impostor);
  sd_bus_flush_close_unref(logind);
}

TEST(WakeMonitorTest, WithoutABusItNamesTheFailedCallAndNeverFires) {
  runtime::VirtualLoop loop;
  WakeMonitor monitor(loop, "unix:path=/nonexistent/dialgrove-test-bus");
  ASSERT_TRUE(monitor.error().has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(monitor.error()->rfind("sd_bus_start failed: ", 0), 0U) << *monitor.error();
  int wakes = 0;
  auto sub = monitor.onWake([&] { ++wakes; });
  loop.runUntilIdle();
  EXPECT_EQ(wakes, 0);
}

} // namespace
} // namespace dialgrove::platform::linux
