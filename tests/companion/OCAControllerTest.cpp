#include "companion/OCAController.h"

#include "runtime/VirtualLoop.h"

#include "OCP1Frames.h"
#include "TaskResult.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace dialgrove {
namespace {

using testing::Bytes;
using testing::commands;
using testing::message;
using testing::notificationPDU;
using testing::response;
using testing::responsePDU;
using Result = OCAController::Result;

class OCAControllerTest : public ::testing::Test {
protected:
  std::shared_ptr<std::optional<Result>> call(std::uint32_t target, double timeout = 5.0) {
    return testing::startTask(scope, controller->call(target, 1, 5, {}, std::nullopt, timeout));
  }
  // Handle of the n-th command sent.
  std::uint32_t handle(std::size_t n) const { return commands(sent.at(n)).at(0).handle; }

  runtime::VirtualLoop loop;
  std::vector<Bytes> sent;
  std::shared_ptr<OCAController> controller = OCAController::create(
      loop, [this](std::span<const std::uint8_t> m) { sent.emplace_back(m.begin(), m.end()); });
  runtime::TaskScope scope{loop};
};

TEST_F(OCAControllerTest, NumbersCommandsFromOneAndMatchesResponsesByHandle) {
  auto first = testing::startTask(scope, controller->call(100, 3, 5));
  auto second = testing::startTask(scope, controller->call(4, 3, 1, {1, 2, 3}, 5));
  ASSERT_EQ(sent.size(), 2u);
  const auto c1 = commands(sent[0]).at(0);
  const auto c2 = commands(sent[1]).at(0);
  EXPECT_EQ(c1.handle, 1u);
  EXPECT_EQ(c1.target, 100u);
  EXPECT_EQ(c1.level, 3);
  EXPECT_EQ(c1.index, 5);
  EXPECT_EQ(c1.parameterCount, 0);
  EXPECT_EQ(c2.handle, 2u);
  EXPECT_EQ(c2.parameterCount, 5);
  EXPECT_EQ(c2.parameters, (Bytes{1, 2, 3}));
  EXPECT_EQ(controller->pendingCount(), 2u);

  // Both answers in one message, in wire order, with a notification between them and a response
  // nobody waits for.
  const Bytes answer = {9, 9};
  controller->receive(message(3, {responsePDU(2, 0, answer), responsePDU(77, 0, {})}));
  controller->receive(message(2, {notificationPDU(212, {0, 4, 0, 1, 0xC1, 0x40, 0, 0, 1})}));
  controller->receive(response(1));
  loop.runUntilIdle();
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ(first->value(), Result(Bytes{}));
  EXPECT_EQ(second->value(), Result(answer));
  EXPECT_EQ(controller->pendingCount(), 0u);
}

// Handles wrap from 4294967295 to 0 and go on; each answer still finds its own caller.
TEST_F(OCAControllerTest, HandlesWrapFromTheLargestToZero) {
  controller = OCAController::create(
      loop, [this](std::span<const std::uint8_t> m) { sent.emplace_back(m.begin(), m.end()); },
      4294967295u);
  auto last = call(10);
  auto zero = call(11);
  auto one = call(12);
  EXPECT_EQ(handle(0), 4294967295u);
  EXPECT_EQ(handle(1), 0u);
  EXPECT_EQ(handle(2), 1u);
  EXPECT_EQ(controller->nextHandle(), 2u);
  const Bytes a{1}, b{0}, c{255};
  controller->receive(
      message(3, {responsePDU(1, 0, a), responsePDU(0, 0, b), responsePDU(4294967295u, 0, c)}));
  loop.runUntilIdle();
  ASSERT_TRUE(last->has_value() && zero->has_value() && one->has_value());
  EXPECT_EQ(last->value(), Result(Bytes{255}));
  EXPECT_EQ(zero->value(), Result(Bytes{0}));
  EXPECT_EQ(one->value(), Result(Bytes{1}));
}

TEST_F(OCAControllerTest, ErrorStatusTimeOutAndFailAllEachEndACallOnce) {
  auto status = call(1);
  auto slow = call(2, 5.0);
  auto closed = call(3, 180.0);
  controller->receive(response(handle(0), 3));
  EXPECT_EQ(controller->pendingCount(), 2u);
  loop.advance(4.9);
  EXPECT_FALSE(slow->has_value());
  loop.advance(0.1);
  EXPECT_EQ(controller->pendingCount(), 1u); // the time-out took its entry out
  ASSERT_TRUE(status->has_value() && slow->has_value());
  EXPECT_EQ(status->value().error(), FC2Error::message("OCA status 3"));
  EXPECT_EQ(status->value().error().description(), "OCA status 3");
  EXPECT_EQ(slow->value().error(), FC2Error::timeout());
  // The late answer to the timed-out call is ignored.
  controller->receive(response(handle(1), 0, {1}));
  loop.runUntilIdle();
  EXPECT_EQ(slow->value().error(), FC2Error::timeout());
  EXPECT_FALSE(closed->has_value());

  controller->failAll();
  loop.runUntilIdle();
  ASSERT_TRUE(closed->has_value());
  EXPECT_EQ(closed->value().error(), FC2Error::closed());
  controller->receive(response(handle(2), 0, {1}));
  loop.advance(200);
  EXPECT_EQ(closed->value().error(), FC2Error::closed());

  // A call on a torn-down connection ends at once and sends nothing.
  auto after = call(5);
  loop.runUntilIdle();
  ASSERT_TRUE(after->has_value());
  EXPECT_EQ(after->value().error(), FC2Error::closed());
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(OCAControllerTest, FailAllWithNothingPendingAndGarbageInputChangeNothing) {
  controller->failAll();
  EXPECT_EQ(controller->pendingCount(), 0u);
  auto fresh = OCAController::create(loop, nullptr);
  auto waiting = testing::startTask(scope, fresh->call(1, 1, 1));
  for (const Bytes &junk : {Bytes{}, Bytes{0x3B}, Bytes{0x00, 0x01, 0x02}, Bytes(40, 0x3B)}) {
    fresh->receive(junk);
  }
  loop.runUntilIdle();
  EXPECT_FALSE(waiting->has_value());
  EXPECT_EQ(fresh->pendingCount(), 1u);
}

TEST_F(OCAControllerTest, ACallInFlightKeepsItsControllerAndEndsByItsTimeOut) {
  auto waiting = call(100);
  std::weak_ptr<OCAController> weak = controller;
  controller.reset();
  EXPECT_FALSE(weak.expired());
  loop.advance(5.0);
  ASSERT_TRUE(waiting->has_value());
  EXPECT_EQ(waiting->value().error(), FC2Error::timeout());
  EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace dialgrove
