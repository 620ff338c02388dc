/*
 * Drives FC2SecureSocket through its handshake, its record traffic and its ways of ending, all in
 * virtual time. The socket writes to a fake WebSocket, while a stream peer holding the same key
 * decrypts what arrived and builds the server's replies. The client sends its nonce first, the
 * server answers with its own, the client echoes that, and the server confirms by returning the
 * client's nonce. From then on decrypted records reach onPlain. The tests run the loop after the
 * server sends and before they check the outcome.
 */
#include "companion/FC2SecureSocket.h"

#include "platform/fake/SystemLog.h"
#include "platform/fake/WebSocket.h"
#include "runtime/VirtualLoop.h"

#include "FC2StreamPeer.h"
#include "TaskResult.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::fake::WebSocketPeer;
using testing::FC2StreamPeer;

// Byte i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15 and, at i = 37, 260 - 256 = 4. As 7 is
// odd the values repeat only after 256 bytes, so two swapped chunks of 1283 bytes would show in a
// comparison.
Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return bytes;
}

// A secure socket on a virtual loop, its fake connection and the server's end of the stream.
struct Rig {
  Rig() {
    socket->onPlain = [this](std::span<const std::uint8_t> plain) {
      delivered.emplace_back(plain.begin(), plain.end());
    };
    socket->onClose = [this] { ++closes; };
  }

  // Starts the handshake; the server accepts the upgrade and reads the client nonce.
  void open(bool accept = true) {
    // peer() is the connector's latest connection, so it can be used only after this line has
    // started the task and the socket has asked to connect.
    result = testing::startTask(scope, socket->openAndHandshake());
    if (accept) {
      peer().accept();
    }
    loop.runUntilIdle();
    // This must hold with accept false too: the first message is with the peer before the upgrade
    // is answered.
    ASSERT_EQ(peer().received().size(), 1u);
    auto records = server.open(peer().received()[0].bytes);
    ASSERT_TRUE(records && records->size() == 1);
    clientNonce = (*records)[0];
  }

  // Runs the whole handshake with a well-behaved server.
  void handshake() {
    open();
    // seal makes the server's first message, stream header included. Later ones come from record,
    // because the header goes out once per stream.
    peer().sendBinary(server.seal(serverNonce));
    loop.runUntilIdle();
    ASSERT_EQ(peer().received().size(), 2u);
    auto echo = server.open(peer().received()[1].bytes);
    ASSERT_TRUE(echo && echo->size() == 1);
    EXPECT_EQ((*echo)[0], serverNonce);
    peer().sendBinary(server.record(clientNonce));
    loop.runUntilIdle();
    ASSERT_TRUE(result->has_value());
    ASSERT_TRUE(result->value().has_value()) << result->value().error().description();
  }

  WebSocketPeer &peer() { return connector.last(); }

  // Declared first, and so destroyed last, because the connector, the socket and the scope are
  // built on it.
  runtime::VirtualLoop loop;
  platform::fake::WebSocketConnector connector{loop};
  platform::fake::SystemLog log;
  // Must stand before the server and the socket, whose initializers both read it.
  FC2StreamPeer::Key key = FC2StreamPeer::randomKey();
  FC2StreamPeer server{key};
  std::unique_ptr<FC2SecureSocket> socket = std::make_unique<FC2SecureSocket>(
      loop, connector, log, "ws://127.0.0.1:58323/" + std::string(64, 'a'), key);
  runtime::TaskScope scope{loop};
  // The outer optional is empty while the task runs; once it is filled, the Expected inside tells
  // success from failure.
  std::shared_ptr<std::optional<Expected<void, FC2Error>>> result;
  Bytes clientNonce;
  Bytes serverNonce = pattern(32, 9);
  std::vector<Bytes> delivered;
  int closes = 0;
};

// Rig is separate from the fixture so that the failure test can build a fresh one for each case.
class FC2SecureSocketTest : public ::testing::Test, protected Rig {};

TEST_F(FC2SecureSocketTest, HandshakeSendsSeventyFiveBytesThenEchoesTheServerNonce) {
  open();
  EXPECT_EQ(peer().request().url, "ws://127.0.0.1:58323/" + std::string(64, 'a'));
  EXPECT_EQ(peer().request().origin, "capacitor://localhost");
  EXPECT_EQ(peer().request().timeoutSeconds, 60.0);
  const Bytes &first = peer().received()[0].bytes;
  EXPECT_TRUE(peer().received()[0].binary);
  // 24 bytes of stream header, 2 of length and a 49-byte record. The length is big-endian, 0x0031
  // = 49, which is the 32-byte nonce plus 17 bytes of encryption overhead.
  ASSERT_EQ(first.size(), 75u);
  EXPECT_EQ(first[24], 0x00);
  EXPECT_EQ(first[25], 0x31);
  EXPECT_EQ(clientNonce.size(), 32u);
  EXPECT_EQ(server.tags, std::vector<unsigned char>{0});

  peer().sendBinary(server.seal(serverNonce));
  loop.runUntilIdle();
  // Stage 1 means the server's nonce was taken and echoed. The task stays open until the client's
  // own nonce comes back.
  EXPECT_EQ(socket->handshakeStage(), 1);
  EXPECT_FALSE(result->has_value());
  peer().sendBinary(server.record(clientNonce));
  loop.runUntilIdle();
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(result->value().has_value());
  EXPECT_EQ(socket->handshakeStage(), 2);
  EXPECT_TRUE(log.contains("Tessalumen FC2: handshake stage 0 ok (echoing 32-byte server nonce)"));
  EXPECT_TRUE(log.contains("Tessalumen FC2: secure handshake complete"));
}

TEST_F(FC2SecureSocketTest, LongPlaintextGoesOutAsOneMessageOfWholeChunks) {
  handshake();
  const Bytes big = pattern(3000);
  socket->sendPlain(big);
  socket->sendPlain({});
  ASSERT_EQ(peer().received().size(), 4u);
  // The handshake records are already in lengths, so the comparison below starts after them.
  const std::size_t before = server.lengths.size();
  auto records = server.open(peer().received()[2].bytes);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  // Each length includes the 17 bytes of overhead: 1283 + 1283 + 434 = 3000 bytes of plaintext.
  EXPECT_EQ(std::vector<std::size_t>(server.lengths.begin() + static_cast<long>(before),
                                     server.lengths.end()),
            (std::vector<std::size_t>{1300, 1300, 451}));
  Bytes joined;
  for (const Bytes &r : *records) {
    joined.insert(joined.end(), r.begin(), r.end());
  }
  EXPECT_EQ(joined, big);
  // An empty plaintext is not swallowed: it goes out as a message of its own with one record.
  auto empty = server.open(peer().received()[3].bytes);
  ASSERT_TRUE(empty && empty->size() == 1);
  EXPECT_TRUE((*empty)[0].empty());
}

TEST_F(FC2SecureSocketTest, ReassemblesTheServerStreamAcrossMessagesCutAnywhere) {
  result = testing::startTask(scope, socket->openAndHandshake());
  peer().accept();
  loop.runUntilIdle();
  clientNonce = (*server.open(peer().received()[0].bytes))[0];
  // Header and nonce record cut 10 / 14 / 3 / rest; the confirmation and two records of OCP.1 in
  // one text message, the last of them with its length split from its body.
  const Bytes first = server.seal(serverNonce);
  const auto cut = [&](std::size_t from, std::size_t to) {
    return Bytes(first.begin() + static_cast<long>(from), first.begin() + static_cast<long>(to));
  };
  peer().sendBinary(cut(0, 10));
  peer().sendBinary(cut(10, 24));
  // Both length bytes and a single byte of the body: the length is known, but the record must wait
  // for the remainder.
  peer().sendBinary(cut(24, 27));
  loop.runUntilIdle();
  EXPECT_EQ(socket->handshakeStage(), 0);
  peer().sendBinary(cut(27, first.size()));
  loop.runUntilIdle();
  EXPECT_EQ(socket->handshakeStage(), 1);

  Bytes rest = server.record(clientNonce);
  const Bytes a = server.record(pattern(5, 1));
  const Bytes b = server.record(pattern(7, 2));
  rest.insert(rest.end(), a.begin(), a.end());
  // Only the first of b's two length bytes goes along, so the socket has to keep half a length
  // until the next message.
  rest.insert(rest.end(), b.begin(), b.begin() + 1);
  peer().sendText(std::string(rest.begin(), rest.end()));
  loop.runUntilIdle();
  EXPECT_EQ(delivered, std::vector<Bytes>{pattern(5, 1)});
  peer().sendBinary(Bytes(b.begin() + 1, b.end()));
  loop.runUntilIdle();
  EXPECT_EQ(delivered, (std::vector<Bytes>{pattern(5, 1), pattern(7, 2)}));
  EXPECT_TRUE(result->has_value() && result->value().has_value());
}

TEST(FC2SecureSocketFailureTest, HandshakeFailuresEndOpenOnceWithTheirText) {
  struct Case {
    const char *name;
    void (*server)(Rig &);
    std::string description;
    bool closedByClient;
  };
  const Case cases[] = {
      {"upgrade refused with 404", [](Rig &r) { r.peer().refuse(404); },
       "Focusrite Control 2 does not recognize this client.", false},
      {"server nonce of 31 bytes", [](Rig &r) { r.peer().sendBinary(r.server.seal(pattern(31))); },
       "Invalid server session nonce", true},
      {"client nonce not confirmed",
       [](Rig &r) {
         r.peer().sendBinary(r.server.seal(r.serverNonce));
         r.peer().sendBinary(r.server.record(pattern(32, 77)));
       },
       "Server did not confirm client nonce", true},
      {"connection dropped", [](Rig &r) { r.peer().drop("Connection refused"); },
       "Connection refused", false},
      {"server closes cleanly", [](Rig &r) { r.peer().drop(""); }, "Connection closed.", false},
      {"record fails authentication",
       [](Rig &r) {
         Bytes bad = r.server.seal(r.serverNonce);
         // The flipped bit is in the last byte, so the length still fits and the record is read
         // whole before it fails.
         bad.back() ^= 0x01;
         r.peer().sendBinary(bad);
       },
       "Connection closed.", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The case's name decides whether the upgrade is accepted, so renaming that case changes what
    // it tests.
    const bool refuse = std::string(c.name).starts_with("upgrade refused");
    r.open(!refuse);
    c.server(r);
    r.loop.runUntilIdle();
    ASSERT_TRUE(r.result->has_value());
    ASSERT_FALSE(r.result->value().has_value());
    EXPECT_EQ(r.result->value().error().description(), c.description);
    // True where the client found the fault and ended the connection itself, false where the
    // server had refused or dropped it.
    EXPECT_EQ(r.peer().closedByClient(), c.closedByClient);
    EXPECT_EQ(r.closes, 1);
    EXPECT_TRUE(r.socket->closed());
    EXPECT_TRUE(r.delivered.empty());
  }
}

TEST_F(FC2SecureSocketTest, NoAnswerTimesOutAfterSixSecondsAndLeavesClosingToTheOwner) {
  open();
  loop.advance(5.9);
  EXPECT_FALSE(result->has_value());
  loop.advance(0.1);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().error(), FC2Error::timeout());
  // The time-out ends the task but not the connection, so a late server message can still arrive.
  EXPECT_FALSE(peer().ended());
  // A confirmation after the time-out changes nothing for the caller.
  peer().sendBinary(server.seal(serverNonce));
  loop.runUntilIdle();
  EXPECT_EQ(result->value().error(), FC2Error::timeout());
}

TEST_F(FC2SecureSocketTest, AfterTheHandshakeABadRecordClosesAndNothingAfterItIsDelivered) {
  handshake();
  Bytes message = server.record(pattern(4, 1));
  Bytes bad = server.record(pattern(4, 2));
  // Index 5 lies behind the two length bytes, so the record keeps its size and fails only on its
  // content.
  bad[5] ^= 0x40;
  const Bytes after = server.record(pattern(4, 3));
  // The length says 3, which is less than the 17 bytes of overhead, so this can't hold even an
  // empty plaintext.
  const Bytes tooShort = {0x00, 0x03, 0x01, 0x02, 0x03};
  message.insert(message.end(), tooShort.begin(), tooShort.end());
  message.insert(message.end(), bad.begin(), bad.end());
  message.insert(message.end(), after.begin(), after.end());
  peer().sendBinary(message);
  loop.runUntilIdle();
  EXPECT_EQ(delivered, std::vector<Bytes>{pattern(4, 1)}); // the short record is dropped silently
  EXPECT_TRUE(peer().closedByClient());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(log.contains("Tessalumen FC2: record authentication failed"));
  const std::size_t sent = peer().received().size();
  socket->sendPlain(pattern(3));
  EXPECT_EQ(peer().received().size(), sent);
}

TEST_F(FC2SecureSocketTest, SendPlainAfterCloseSendsNothing) {
  handshake();
  socket->close();
  socket->sendPlain(pattern(8));
  EXPECT_EQ(peer().received().size(), 2u);
  // closes is read after the loop has run, so the test doesn't demand that close() call onClose
  // inline.
  loop.runUntilIdle();
  EXPECT_EQ(closes, 1);
}

TEST_F(FC2SecureSocketTest, AHandlerMayDestroyTheSocket) {
  handshake();
  // The first record's handler destroys the socket while the second still waits in the same
  // message. After the callback returns, the socket must not touch its own members.
  socket->onPlain = [this](std::span<const std::uint8_t>) { socket.reset(); };
  Bytes two = server.record(pattern(3, 1));
  const Bytes second = server.record(pattern(3, 2));
  two.insert(two.end(), second.begin(), second.end());
  peer().sendBinary(two);
  loop.runUntilIdle();
  EXPECT_EQ(socket, nullptr);
  EXPECT_TRUE(peer().ended());
}

} // namespace
} // namespace dialgrove
