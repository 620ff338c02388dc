#include "platform/linux/Notifications.h"

#include "NotificationServerStandIn.h"
#include "SecretServiceStandIn.h"
#include "TestApplication.h"
#include "platform/fake/SystemLog.h"
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace dialgrove::platform::linux {
namespace {

using dialgrove::testing::NotificationServerStandIn;
using dialgrove::testing::PrivateBus;

bool runUntil(const std::function<bool()> &done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 2; }, 10));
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
  for (int i = 0; i < 3; ++i)
    notifications.show({"New Zerin TX Puck Found", "Open Dialgrove Companion to adopt it."});
  ASSERT_TRUE(runUntil([&] { return !log.lines().empty(); }, 10));
  runUntil([] { return false; }, 0.2); // the other two answers
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_NE(log.lines()[0].find("Tessalumen Notifications: not shown"), std::string::npos)
      << log.lines()[0];
  // Not started on demand: the bus says nobody owns the name.
  EXPECT_NE(log.lines()[0].find("NameHasNoOwner"), std::string::npos) << log.lines()[0];
}

TEST(NotificationsTest, WithoutASessionBusShowDoesNothing) {
  testing::TestApplication app{"notificationstest"};
  qt::QtLoop loop;
  fake::SystemLog log;
  Notifications notifications(loop, log, "unix:path=/nonexistent/dialgrove-test-bus");
  ASSERT_TRUE(notifications.error().has_value());
  notifications.show({"Firmware v0.5.0 installed", ""});
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace dialgrove::platform::linux
