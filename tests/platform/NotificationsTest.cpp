/*
 * Sends desktop notifications over a private D-Bus session and checks what arrives at a server on
 * that bus, what is logged when no server is there, and what happens when the bus address leads
 * nowhere. The sender gets its bus address as a constructor argument, so a test decides which bus
 * it talks to. Answers come back through the event loop, so the application object and the loop
 * are built before the sender and the tests keep the loop turning while they wait. The two tests
 * that need a bus skip themselves when dbus-daemon is not installed.
 */
#include "platform/linux/Notifications.h"

#include "NotificationServerStandIn.h"
#include "QtEventLoop.h"
#include "SecretServiceStandIn.h"
#include "TestApplication.h"
#include "platform/fake/SystemLog.h"
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

namespace dialgrove::platform::linux {
namespace {

using dialgrove::testing::NotificationServerStandIn;
using dialgrove::testing::PrivateBus;

using dialgrove::testing::spinFor;
using dialgrove::testing::spinUntil;

TEST(NotificationsTest, ReachTheDesktopsNotificationServerAsTheCompanion) {
  if (!PrivateBus::installed())
    GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  NotificationServerStandIn server(bus.address());
  ASSERT_TRUE(server.ok());
  testing::TestApplication app{"notificationstest"};
  qt::QtLoop loop;
  fake::SystemLog log;
  Notifications notifications(loop, log, bus.address());
  ASSERT_EQ(notifications.error(), std::nullopt);

  notifications.show({"Paired with Focusrite Control 2", "Zerin TX follows its mixer."});
  notifications.show({"Firmware update failed", ""});
  // show() hands back no result, so arrival can only be seen at the server; waiting for both also
  // makes the indexing of received below valid.
  ASSERT_TRUE(spinUntil([&] { return server.received().size() == 2; }));
  const auto received = server.received();
  EXPECT_EQ(received[0].appName, "Dialgrove Companion");
  EXPECT_EQ(received[0].appIcon, "dialgrove-companion");
  EXPECT_EQ(received[0].desktopEntry, "dialgrove-companion");
  EXPECT_EQ(received[0].summary, "Paired with Focusrite Control 2");
  EXPECT_EQ(received[0].body, "Zerin TX follows its mixer.");
  EXPECT_EQ(received[1].summary, "Firmware update failed");
  EXPECT_TRUE(log.lines().empty());
}

TEST(NotificationsTest, WithoutANotificationServerNothingIsShownAndItIsLoggedOnce) {
  if (!PrivateBus::installed())
    GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  testing::TestApplication app{"notificationstest"};
  qt::QtLoop loop;
  fake::SystemLog log;
  Notifications notifications(loop, log, bus.address());
  // Three failures against one expected log line: a sender that logged each failure would leave
  // three.
  for (int i = 0; i < 3; ++i)
    notifications.show({"New Zerin TX Puck Found", "Open Dialgrove Companion to adopt it."});
  ASSERT_TRUE(spinUntil([&] { return !log.lines().empty(); }));
  spinFor(std::chrono::milliseconds(200)); // the other two answers
  // An ASSERT, because the checks after it index the first line.
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_NE(log.lines()[0].find("Tessalumen Notifications: not shown"), std::string::npos)
      << log.lines()[0];
  // The bus has no server to start for it.
  EXPECT_NE(log.lines()[0].find("ServiceUnknown"), std::string::npos) << log.lines()[0];
}

TEST(NotificationsTest, WithoutASessionBusShowDoesNothing) {
  testing::TestApplication app{"notificationstest"};
  qt::QtLoop loop;
  fake::SystemLog log;
  Notifications notifications(loop, log, "unix:path=/nonexistent/dialgrove-test-bus");
  ASSERT_TRUE(notifications.error().has_value());
  notifications.show({"Firmware v0.5.0 installed", ""});
  // Turns the loop for at most 20 ms so that a queued failure would have a chance to log before
  // the check.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace dialgrove::platform::linux
