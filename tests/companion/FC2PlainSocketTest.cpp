/*
 * Tests FC2PlainSocket over a fake connector and a virtual loop, with the test playing the server
 * through the connector's last peer. open() finishes only after the server has accepted the
 * connection and answered a ping. Messages then flow both ways until either side closes, and one
 * close is reported for each connection.
 */
#include "companion/FC2PlainSocket.h"

#include "platform/fake/WebSocket.h"
#include "runtime/VirtualLoop.h"

#include "TaskResult.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FC2PlainSocketTest : public ::testing::Test {
protected:
  FC2PlainSocketTest() {
    socket.onMessage = [this](std::span<const std::uint8_t> m) {
      messages.emplace_back(m.begin(), m.end());
    };
    socket.onClose = [this] { ++closes; };
  }

  runtime::VirtualLoop loop;
  platform::fake::WebSocketConnector connector{loop};
  FC2PlainSocket socket{loop, connector, "ws://127.0.0.1:58322/"};
  runtime::TaskScope scope{loop};
  std::vector<Bytes> messages;
  int closes = 0;
};

TEST_F(FC2PlainSocketTest, OpensOncePongedThenCarriesMessagesBothWays) {
  auto opened = testing::startTask(scope, socket.open());
  auto &peer = connector.last();
  EXPECT_EQ(peer.request().url, "ws://127.0.0.1:58322/");
  EXPECT_EQ(peer.request().origin, "capacitor://localhost");
  EXPECT_EQ(peer.pings(), 1u);
  peer.accept();
  loop.runUntilIdle();
  ASSERT_TRUE(opened->has_value());
  EXPECT_TRUE(opened->value().has_value());

  // The fake peer has the message as soon as send() returns, without a turn of the loop.
  socket.send(Bytes{0x3B, 0x00, 0x01});
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_TRUE(peer.received()[0].binary);
  peer.sendBinary(Bytes{1, 2});
  peer.sendText("ok");
  loop.runUntilIdle();
  // A text message arrives as its bytes, through the same callback as a binary one.
  EXPECT_EQ(messages, (std::vector<Bytes>{{1, 2}, {'o', 'k'}}));

  socket.close();
  // Sending after close() is ignored: the peer's count stays at one.
  socket.send(Bytes{1});
  loop.runUntilIdle();
  EXPECT_TRUE(peer.closedByClient());
  EXPECT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(closes, 1);
}

TEST_F(FC2PlainSocketTest, NoPongFailsOpenWithTheConnectionsError) {
  // Set before open(), because the peer is made during that call.
  connector.onConnect = [](platform::fake::WebSocketPeer &p) { p.answerPings = false; };
  auto opened = testing::startTask(scope, socket.open());
  auto &peer = connector.last();
  peer.accept();
  loop.runUntilIdle();
  // Accepted but not ponged, so open() is still waiting.
  EXPECT_FALSE(opened->has_value());
  peer.drop("Connection refused");
  loop.runUntilIdle();
  ASSERT_TRUE(opened->has_value());
  EXPECT_EQ(opened->value().error(), FC2Error::message("Connection refused"));
  EXPECT_EQ(closes, 1);
}

} // namespace
} // namespace dialgrove
