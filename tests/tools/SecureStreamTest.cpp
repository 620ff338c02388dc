/*
 * Drives SecureStream from the peer's side with real libsodium keys and checks the handshake, the
 * record framing and what happens after a failure. SetUp puts both ends on one shared key, and the
 * tests hand the bytes returned by one end straight to the other, with no socket between. Each end
 * keeps a running cipher state per direction, so records have to be opened in the order they were
 * sealed, and the stream header has to be read before the first of them.
 */
#include "tools/fc2-emulator/SecureStream.h"

#include "core/OCP1Codec.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

namespace dialgrove::fc2emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The companion's side of the stream, on the key it derives (its rx, for both directions).
class ClientSide {
public:
  explicit ClientSide(const SecureStream::Key &key) : key_(key) {
    // Fills header_ with the random header that the receiver needs to start its own state. It
    // travels only in first(), so first() has to come before any other record.
    crypto_secretstream_xchacha20poly1305_init_push(&push_, header_.data(), key_.data());
  }
  Bytes first(const Bytes &nonce) {
    Bytes out(header_.begin(), header_.end());
    const Bytes r = record(nonce);
    out.insert(out.end(), r.begin(), r.end());
    return out;
  }
  // A record is a two-byte big-endian length and then the ciphertext. The length counts the 17
  // bytes the cipher adds but not itself: a 32-byte nonce gives 49, stored as 0 and 49, so 51
  // bytes in all.
  Bytes record(const Bytes &plain) {
    Bytes out(2 + plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
    out[0] = static_cast<std::uint8_t>((out.size() - 2) >> 8);
    out[1] = static_cast<std::uint8_t>(out.size() - 2);
    crypto_secretstream_xchacha20poly1305_push(&push_, out.data() + 2, nullptr, plain.data(),
                                               plain.size(), nullptr, 0, 0);
    return out;
  }
  // The plaintexts of everything the server sent so far.
  std::vector<Bytes> read(const Bytes &bytes) {
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    std::vector<Bytes> out;
    // The 24-byte header has no length prefix. It is taken off once, before the loop below, or its
    // first two bytes would be read as a record length.
    if (!pullReady_ && rx_.size() >= 24) {
      crypto_secretstream_xchacha20poly1305_init_pull(&pull_, rx_.data(), key_.data());
      rx_.erase(rx_.begin(), rx_.begin() + 24);
      pullReady_ = true;
    }
    while (pullReady_ && rx_.size() >= 2) {
      const std::size_t length = (std::size_t{rx_[0]} << 8) | rx_[1];
      // An incomplete record stays in rx_ until a later call brings the rest.
      if (rx_.size() < 2 + length) {
        break;
      }
      Bytes plain(length - crypto_secretstream_xchacha20poly1305_ABYTES);
      EXPECT_EQ(crypto_secretstream_xchacha20poly1305_pull(&pull_, plain.data(), nullptr, nullptr,
                                                           rx_.data() + 2, length, nullptr, 0),
                0);
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(2 + length));
      out.push_back(plain);
    }
    return out;
  }

private:
  SecureStream::Key key_;
  std::array<std::uint8_t, 24> header_{};
  crypto_secretstream_xchacha20poly1305_state push_{};
  crypto_secretstream_xchacha20poly1305_state pull_{};
  bool pullReady_ = false;
  Bytes rx_;
};

class SecureStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> serverPK{}, serverSK{}, clientPK{}, clientSK{};
    crypto_kx_keypair(serverPK.data(), serverSK.data());
    crypto_kx_keypair(clientPK.data(), clientSK.data());
    SecureStream::Key clientRX{}, clientTX{};
    ASSERT_EQ(crypto_kx_client_session_keys(clientRX.data(), clientTX.data(), clientPK.data(),
                                            clientSK.data(), serverPK.data()),
              0);
    const auto key = SecureStream::sessionKey(serverPK, serverSK, clientPK);
    ASSERT_TRUE(key);
    ASSERT_EQ(*key, clientRX); // the client's rx is the server's tx, used both ways
    server.emplace(*key);
    client.emplace(clientRX);
  }

  // Runs the handshake; the server's nonce as the client saw it.
  Bytes handshake() {
    // The server's nonce has to be read from this first answer before it can be echoed; the answer
    // to the echo then carries the client's own nonce back.
    auto out = server->ingest(client->first(clientNonce));
    EXPECT_FALSE(out.failure);
    const auto serverNonce = client->read(out.send);
    EXPECT_EQ(serverNonce.size(), 1u);
    out = server->ingest(client->record(serverNonce.at(0)));
    EXPECT_TRUE(out.handshakeCompleted);
    EXPECT_EQ(client->read(out.send), std::vector<Bytes>{clientNonce});
    return serverNonce.at(0);
  }

  Bytes clientNonce = Bytes(32, 0x11);
  std::optional<SecureStream> server;
  std::optional<ClientSide> client;
};

TEST_F(SecureStreamTest, HandshakeFedOneByteAtATimeThenRecordsAsTheyCome) {
  const Bytes first = client->first(clientNonce);
  // 24 header bytes, 2 length bytes, 32 nonce bytes and the cipher's 17.
  ASSERT_EQ(first.size(), 75u);
  SecureStream::Output reply;
  for (const std::uint8_t byte : first) {
    auto out = server->ingest(std::span(&byte, 1));
    reply.send.insert(reply.send.end(), out.send.begin(), out.send.end());
  }
  // FC2's header and a record of its 32-byte nonce, in one piece.
  ASSERT_EQ(reply.send.size(), 75u);
  const auto serverNonce = client->read(reply.send);
  ASSERT_EQ(serverNonce.size(), 1u);
  EXPECT_EQ(serverNonce[0].size(), 32u);
  auto out = server->ingest(client->record(serverNonce[0]));
  EXPECT_EQ(server->stage(), SecureStream::Stage::established);
  EXPECT_EQ(client->read(out.send), std::vector<Bytes>{clientNonce});

  // Two records and the start of a third in one unit; a too-short record between them is skipped.
  const Bytes a{1, 2, 3}, b{4}, c{5, 6};
  Bytes unit = client->record(a);
  // Length 5 is below the 17 bytes that sealing alone adds, so this can't be a sealed record. The
  // client's cipher state took no step for it, which leaves a and b consecutive for the server.
  unit.insert(unit.end(), {0, 5, 9, 9, 9, 9, 9});
  const Bytes rb = client->record(b), rc = client->record(c);
  unit.insert(unit.end(), rb.begin(), rb.end());
  // Three bytes are the length prefix and one byte of ciphertext: the server can already tell the
  // length, 19, but has to hold the piece until the other 18 bytes arrive.
  unit.insert(unit.end(), rc.begin(), rc.begin() + 3);
  out = server->ingest(unit);
  EXPECT_EQ(out.plaintexts, (std::vector<Bytes>{a, b}));
  out = server->ingest(std::span(rc).subspan(3));
  EXPECT_EQ(out.plaintexts, std::vector<Bytes>{c});

  // Sealed records reach the client one message each.
  const auto keepAlive = OCP1::keepAlive(5);
  EXPECT_EQ(client->read(server->seal(keepAlive)), std::vector<Bytes>{keepAlive});
}

TEST_F(SecureStreamTest, FailuresEndTheStreamForGood) {
  struct Case {
    const char *name;
    SecureStream::Failure failure;
  };
  for (const Case c : {Case{"short nonce", SecureStream::Failure::badClientNonce},
                       Case{"wrong echo", SecureStream::Failure::nonceEchoMismatch},
                       Case{"tampered", SecureStream::Failure::authenticationFailed}}) {
    // gtest has already run SetUp once for this test. Running it again gives each case new keys
    // and new streams, as a failed server takes no further input.
    SetUp();
    SecureStream::Output out;
    if (c.failure == SecureStream::Failure::badClientNonce) {
      out = server->ingest(client->first(Bytes(31, 7)));
    } else if (c.failure == SecureStream::Failure::nonceEchoMismatch) {
      out = server->ingest(client->first(clientNonce));
      client->read(out.send);
      // This record opens correctly, so only the comparison with the server's nonce can reject it.
      out = server->ingest(client->record(Bytes(32, 0)));
    } else {
      handshake();
      Bytes record = client->record({1, 2, 3});
      // The last byte belongs to the authentication tag, so one flipped bit there keeps the whole
      // record from opening.
      record.back() ^= 1;
      out = server->ingest(record);
    }
    EXPECT_EQ(out.failure, c.failure) << c.name;
    EXPECT_TRUE(out.plaintexts.empty()) << c.name;
    EXPECT_EQ(server->stage(), SecureStream::Stage::failed) << c.name;
    // The failure is reported by the call that met it. A later record, though properly sealed,
    // yields no plaintext, no reply and no second failure.
    const auto after = server->ingest(client->record({1}));
    EXPECT_TRUE(after.plaintexts.empty() && after.send.empty() && !after.failure) << c.name;
  }
}

} // namespace
} // namespace dialgrove::fc2emulator
