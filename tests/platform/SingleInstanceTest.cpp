#include "platform/linux/SingleInstance.h"

#include "SecretServiceStandIn.h"
#include "TempFolder.h"
#include "TestApplication.h"
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {
namespace {

using Claim = platform::SingleInstance::Claim;
using dialgrove::testing::PrivateBus;
using dialgrove::testing::TempFolder;

// The two ways a session is guarded: its bus, or the lock in its runtime folder.
struct Route {
  const char *name;
  bool bus;
};
constexpr Route routes[] = {{"session bus", true}, {"runtime folder", false}};

class SingleInstanceTest : public ::testing::TestWithParam<Route> {
protected:
  void SetUp() override {
    if (GetParam().bus && !PrivateBus::installed()) {
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    if (GetParam().bus) {
      bus_.emplace();
      ASSERT_FALSE(bus_->address().empty());
    }
  }

  SingleInstance::Options options() const {
    SingleInstance::Options o;
    o.useBus = GetParam().bus;
    if (bus_) {
      o.busAddress = bus_->address();
    }
    o.runtimeDir = runtime_.path();
    o.answerTimeout = std::chrono::milliseconds(500);
    return o;
  }

  // A later start's claim, made on a thread of its own while the loop serves the first one.
  SingleInstance::ClaimResult secondStart(testing::TestApplication &app) {
    auto second = std::async(std::launch::async, [this] {
      SingleInstance later(options());
      return later.claim();
    });
    while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    (void)app;
    return second.get();
  }

  std::optional<PrivateBus> bus_;
  TempFolder runtime_;
};

TEST_P(SingleInstanceTest, ALaterStartHandsOverToTheFirstWhichIsAskedToShowItself) {
  testing::TestApplication app{"singleinstancetest"};
  qt::QtLoop loop;
  SingleInstance first(options());
  ASSERT_EQ(first.claim(), Claim::first) << first.description();
  int handOvers = 0;
  const auto serving = first.serve(loop, [&] { ++handOvers; });

  EXPECT_EQ(secondStart(app), Claim::handedOver);
  EXPECT_EQ(secondStart(app), Claim::handedOver);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(handOvers, 2);
}

TEST_P(SingleInstanceTest, AFirstStartThatDoesNotAnswerIsAnErrorNotASecondInstance) {
  testing::TestApplication app{"singleinstancetest"};
  SingleInstance first(options());
  ASSERT_EQ(first.claim(), Claim::first);
  // Never served: it holds the claim but answers nothing, like a hung process.
  const auto second = secondStart(app);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("another dialgrove-companion"), std::string::npos)
      << second.error();
  EXPECT_NE(second.error().find("did not answer"), std::string::npos) << second.error();
}

TEST_P(SingleInstanceTest, TheClaimGoesWithTheFirstStart) {
  testing::TestApplication app{"singleinstancetest"};
  {
    SingleInstance first(options());
    ASSERT_EQ(first.claim(), Claim::first);
  }
  SingleInstance next(options());
  EXPECT_EQ(next.claim(), Claim::first) << next.description();
}

INSTANTIATE_TEST_SUITE_P(Routes, SingleInstanceTest, ::testing::ValuesIn(routes),
                         [](const auto &param) { return param.param.bus ? "Bus" : "Lock"; });

// A first start with `options` is guarded by the lock in their runtime folder, and a later start
// hands over to it once, through the socket beside the lock.
void expectTheLockGuardsAndHandsOver(const SingleInstance::Options &options) {
  testing::TestApplication app{"singleinstancetest"};
  qt::QtLoop loop;
  SingleInstance first(options);
  ASSERT_EQ(first.claim(), Claim::first);
  EXPECT_EQ(first.description(),
            "lock " + (*options.runtimeDir / "dialgrove-companion.lock").string());
  int handOvers = 0;
  const auto serving = first.serve(loop, [&] { ++handOvers; });
  auto second = std::async(std::launch::async, [&] { return SingleInstance(options).claim(); });
  while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(second.get(), Claim::handedOver);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(handOvers, 1);
}

TEST(SingleInstanceLockTest, ASocketLeftByADeadStartDoesNotStopTheNext) {
  TempFolder runtime;
  // A start that was killed leaves its socket (the lock goes with the process).
  const auto stale = runtime.path() / "dialgrove-companion.socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  ::close(fd);

  SingleInstance::Options options;
  options.useBus = false;
  options.runtimeDir = runtime.path();
  expectTheLockGuardsAndHandsOver(options);
}

// A session bus whose policy keeps the name from this user guards nothing: the lock in the
// runtime folder does, and a later start on the same bus hands over through its socket.
TEST(SingleInstanceLockTest, ABusThatRefusesTheNameFallsBackToTheLock) {
  if (!PrivateBus::installed()) {
    GTEST_SKIP() << "dbus-daemon is not installed";
  }
  PrivateBus bus(std::string("<deny own=\"") + SingleInstance::busName + "\"/>");
  ASSERT_FALSE(bus.address().empty());
  TempFolder runtime;
  SingleInstance::Options options;
  options.busAddress = bus.address();
  options.runtimeDir = runtime.path();
  options.answerTimeout = std::chrono::milliseconds(500);
  expectTheLockGuardsAndHandsOver(options);
}

TEST(SingleInstanceLockTest, WithNeitherBusNorRuntimeFolderEveryStartIsTheFirst) {
  SingleInstance::Options options;
  options.useBus = false;
  options.runtimeDir = std::filesystem::path("/nonexistent/dialgrove-runtime");
  SingleInstance first(options);
  SingleInstance second(options);
  EXPECT_EQ(first.claim(), Claim::first);
  EXPECT_EQ(second.claim(), Claim::first);
  EXPECT_NE(second.description().find("nothing"), std::string::npos) << second.description();
}

} // namespace
} // namespace dialgrove::platform::linux
