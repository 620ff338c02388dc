/*
 * Connects a QWebSocket to a local server, proves both ends hold the same key, then sends commands
 * and sorts what comes back into responses, notifications and keep-alives. Incoming bytes go from
 * the socket's signals through ingest(), which cuts and opens records, to record(), which acts on
 * them by handshake stage. The public calls only wait on the flags and lists filled there, so
 * nothing arrives unless the event loop runs. connectAndHandshake() has to succeed before call()
 * or subscribe() is used.
 */
#pragma once
// The least client that can talk to Focusrite Control 2's secure socket, for testing the
// stand-in: crypto_kx client keys (rx for both directions), secretstream records, the two-nonce
// handshake, and OCP.1 commands built and read with the core's codec. Waits run the Qt event
// loop with a bound.

#include "EmulatorProcess.h"

#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dialgrove::testing {

struct ClientKeys {
  std::array<std::uint8_t, 32> publicKey{};
  std::array<std::uint8_t, 32> secretKey{};

  static ClientKeys make() {
    ClientKeys keys;
    crypto_kx_keypair(keys.publicKey.data(), keys.secretKey.data());
    return keys;
  }
  std::string publicHex() const { return hex(publicKey); }
};

// The 86 parameter bytes of a pairing request, as the companion builds them: the client key and a
// box of "Tessalumen" for FC2's key.
inline std::vector<std::uint8_t> pairingRequest(const ClientKeys &keys,
                                                std::span<const std::uint8_t> serverKey) {
  // Two length-prefixed fields: 2 + 32 bytes for the key, then 2 + 50 for nonce and box together,
  // 86 in all. The 50 are a 24-byte nonce and a 26-byte box, which is the 10-byte message plus a
  // 16-byte tag.
  std::vector<std::uint8_t> params{0, 32};
  params.insert(params.end(), keys.publicKey.begin(), keys.publicKey.end());
  params.insert(params.end(), {0, 50});
  std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  params.insert(params.end(), nonce.begin(), nonce.end());
  const std::string message = "Tessalumen";
  std::array<std::uint8_t, 26> box{};
  // The box is made with the client's secret key and the server's public key, so the server opens
  // it with the public key sent above and its own secret key. Only the data pointer of serverKey
  // is passed on, so the span must hold 32 bytes.
  EXPECT_EQ(crypto_box_easy(box.data(), reinterpret_cast<const std::uint8_t *>(message.data()),
                            message.size(), nonce.data(), serverKey.data(), keys.secretKey.data()),
            0);
  params.insert(params.end(), box.begin(), box.end());
  return params;
}

// Opens ws://127.0.0.1:port/ (the plain onboarding socket); true once connected.
inline bool openPlainSocket(QWebSocket &socket, int port) {
  socket.open(QUrl(QString("ws://127.0.0.1:%1/").arg(port)));
  return pumpUntil([&socket] { return socket.state() == QAbstractSocket::ConnectedState; }, 5.0);
}

class SecureTestClient {
public:
  SecureTestClient(const ClientKeys &keys, std::span<const std::uint8_t> serverPublicKey)
      : keys_(keys) {
    std::array<std::uint8_t, 32> tx{};
    // Only the receiving key is kept, as it seals and opens in both directions; tx is needed for
    // the call alone.
    keyOK_ = crypto_kx_client_session_keys(key_.data(), tx.data(), keys.publicKey.data(),
                                           keys.secretKey.data(), serverPublicKey.data()) == 0;
    // Text messages take the same path as binary ones, so messagesReceived_ counts both kinds. The
    // handlers capture this, and the object has to stay where it was built.
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray &bytes) { ingest(bytes); });
    QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                     [this](const QString &text) { ingest(text.toUtf8()); });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] { closed_ = true; });
    QObject::connect(&socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) {
                       // The text is stored before the abort, since connectAndHandshake() ends its
                       // wait on a non-empty errorText_.
                       errorText_ = socket_.errorString().toStdString();
                       socket_.abort();
                     });
  }

  // Opens ws://127.0.0.1:port/<key> and runs the handshake; true once it is complete.
  bool connectAndHandshake(int port, double seconds = 5.0) {
    // The public key is sent only here, in the path; no later message carries it.
    QNetworkRequest request(QUrl(
        QString("ws://127.0.0.1:%1/%2").arg(port).arg(QString::fromStdString(keys_.publicHex()))));
    request.setRawHeader("Origin", "capacitor://localhost");
    socket_.open(request);
    // The wait also ends on a close or an error, so a refused connection returns early. The state
    // is then checked again, because the end of the wait alone doesn't mean connected.
    if (!pumpUntil(
            [this] {
              return socket_.state() == QAbstractSocket::ConnectedState || closed_ ||
                     !errorText_.empty();
            },
            seconds) ||
        socket_.state() != QAbstractSocket::ConnectedState) {
      return false;
    }
    std::array<std::uint8_t, crypto_secretstream_xchacha20poly1305_HEADERBYTES> header{};
    // Starts the sending state, so it has to come before the first seal(). Header and nonce record
    // leave as one message: 24 + 2 + 32 + 17 = 75 bytes.
    crypto_secretstream_xchacha20poly1305_init_push(&push_, header.data(), key_.data());
    randombytes_buf(clientNonce_.data(), clientNonce_.size());
    std::vector<std::uint8_t> first(header.begin(), header.end());
    const auto record = seal(clientNonce_);
    first.insert(first.end(), record.begin(), record.end());
    firstMessageSize_ = first.size();
    send(first);
    // A wrong nonce from the server sets none of these flags, so unless the socket closes, false
    // comes only after the full time. This is a second wait of the same length: with the default,
    // the whole call can take about 10 seconds.
    return pumpUntil([this] { return established_ || closed_ || authenticationFailed_; },
                     seconds) &&
           established_;
  }

  // One command; its response, or nullopt when none comes within `seconds`.
  std::optional<OCP1::Response> call(std::uint32_t target, std::uint16_t level, std::uint16_t index,
                                     std::span<const std::uint8_t> params = {},
                                     std::optional<std::uint8_t> count = std::nullopt,
                                     double seconds = 5.0) {
    // Each command gets its own handle, starting at 1. Responses are kept and matched by it, so
    // late answers to earlier commands can't be taken for this one.
    const std::uint32_t handle = nextHandle_++;
    sendPlain(OCP1::command(handle, target, level, index, params, count));
    std::optional<OCP1::Response> found;
    pumpUntil(
        [&] {
          // The list is searched before closed_ is looked at, so a response that came just before
          // the close is still returned.
          for (const auto &response : responses_) {
            if (response.handle == handle) {
              found = response;
              return true;
            }
          }
          return closed_;
        },
        seconds);
    return found;
  }

  void sendPlain(std::span<const std::uint8_t> plaintext) { send(seal(plaintext)); }

  // Zero before the first command. With answered(), a test can ask later about a command whose
  // call() gave up waiting.
  std::uint32_t lastHandle() const { return nextHandle_ - 1; }
  bool answered(std::uint32_t handle) const {
    return std::any_of(responses_.begin(), responses_.end(),
                       [handle](const OCP1::Response &r) { return r.handle == handle; });
  }

  // AddSubscription of `emitter`'s property-changed event for subscriber 1055, as the companion
  // places it.
  std::optional<OCP1::Response> subscribe(std::uint32_t emitter) {
    // Five parameters in 21 bytes: the event (emitter, level, index), the subscriber's method
    // (object, level, index), an empty context, a one-byte delivery mode and an empty destination.
    // The bytes don't show where one parameter ends, so the count 5 is passed along.
    std::vector<std::uint8_t> params;
    OCP1::appendU32(emitter, params);
    OCP1::appendU16(1, params);
    OCP1::appendU16(1, params);
    OCP1::appendU32(1055, params);
    OCP1::appendU16(1, params);
    OCP1::appendU16(1, params);
    OCP1::appendU16(0, params);
    params.push_back(1);
    OCP1::appendU16(0, params);
    return call(4, 3, 1, params, 5);
  }

  const std::vector<OCP1::Notification> &notifications() const { return notifications_; }
  std::size_t keepAlives() const { return keepAlives_; }
  bool closed() const { return closed_; }
  bool authenticationFailed() const { return authenticationFailed_; }
  const std::string &errorText() const { return errorText_; }
  std::size_t firstMessageSize() const { return firstMessageSize_; }
  std::size_t messagesReceived() const { return messagesReceived_; }
  QWebSocket &socket() { return socket_; }

private:
  // Sealing advances push_, so the result has to be sent, once and in the order sealed, or the
  // server can't open what follows. The length has 16 bits, which limits a plaintext to 65518
  // bytes. For 300 bytes it is 317, stored as 1 and 61.
  std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> out(2 + plaintext.size() +
                                  crypto_secretstream_xchacha20poly1305_ABYTES);
    const std::size_t length = out.size() - 2;
    out[0] = static_cast<std::uint8_t>(length >> 8);
    out[1] = static_cast<std::uint8_t>(length);
    crypto_secretstream_xchacha20poly1305_push(&push_, out.data() + 2, nullptr, plaintext.data(),
                                               plaintext.size(), nullptr, 0, 0);
    return out;
  }

  void send(std::span<const std::uint8_t> bytes) {
    socket_.sendBinaryMessage(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                         static_cast<qsizetype>(bytes.size())));
  }

  // Messages needn't line up with records: everything is appended to rx_, and a partial header or
  // record waits there for the next message.
  void ingest(const QByteArray &bytes) {
    ++messagesReceived_;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    if (!pullReady_) {
      if (rx_.size() < crypto_secretstream_xchacha20poly1305_HEADERBYTES) {
        return;
      }
      crypto_secretstream_xchacha20poly1305_init_pull(&pull_, rx_.data(), key_.data());
      rx_.erase(rx_.begin(), rx_.begin() + crypto_secretstream_xchacha20poly1305_HEADERBYTES);
      pullReady_ = true;
    }
    while (rx_.size() >= 2) {
      const std::size_t length = (std::size_t{rx_[0]} << 8) | rx_[1];
      if (rx_.size() < 2 + length) {
        return;
      }
      std::vector<std::uint8_t> plain(length);
      unsigned long long plainLength = 0;
      // The length is checked first, as anything under 17 bytes can't be a sealed record. One bad
      // record ends reading and closes the socket.
      const bool ok =
          length >= crypto_secretstream_xchacha20poly1305_ABYTES &&
          crypto_secretstream_xchacha20poly1305_pull(&pull_, plain.data(), &plainLength, nullptr,
                                                     rx_.data() + 2, length, nullptr, 0) == 0;
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(2 + length));
      if (!ok) {
        authenticationFailed_ = true;
        socket_.close();
        return;
      }
      // The buffer was sized for the ciphertext, so the 17 extra bytes are cut off before the
      // content is used.
      plain.resize(static_cast<std::size_t>(plainLength));
      record(plain);
    }
  }

  void record(const std::vector<std::uint8_t> &plain) {
    // The first record is the server's nonce, sent back as it came, whatever its size.
    if (stage_ == 0) {
      serverNonceSize_ = plain.size();
      stage_ = 1;
      sendPlain(plain);
      return;
    }
    if (stage_ == 1) {
      // With both ends given, std::equal compares the sizes too, so a shortened nonce doesn't
      // pass. The stage moves on either way; established_ alone holds the result.
      established_ =
          std::equal(plain.begin(), plain.end(), clientNonce_.begin(), clientNonce_.end());
      stage_ = 2;
      return;
    }
    // One record may hold several messages. Kinds other than the three handled here are dropped.
    for (auto &pdu : OCP1::decode(plain)) {
      if (auto *response = std::get_if<OCP1::Response>(&pdu)) {
        responses_.push_back(*response);
      } else if (auto *notification = std::get_if<OCP1::Notification>(&pdu)) {
        notifications_.push_back(*notification);
      } else if (std::holds_alternative<OCP1::KeepAlive>(pdu)) {
        ++keepAlives_;
      }
    }
  }

  ClientKeys keys_;
  std::array<std::uint8_t, 32> key_{};
  bool keyOK_ = false;
  QWebSocket socket_{QStringLiteral("capacitor://localhost")};
  // Independent states for sending and receiving: each starts from its own side's header, though
  // both use key_.
  crypto_secretstream_xchacha20poly1305_state push_{};
  crypto_secretstream_xchacha20poly1305_state pull_{};
  bool pullReady_ = false;
  std::vector<std::uint8_t> rx_;
  std::array<std::uint8_t, 32> clientNonce_{};
  int stage_ = 0;
  std::size_t serverNonceSize_ = 0;
  bool established_ = false;
  bool closed_ = false;
  bool authenticationFailed_ = false;
  std::string errorText_;
  std::size_t firstMessageSize_ = 0;
  std::size_t messagesReceived_ = 0;
  std::uint32_t nextHandle_ = 1;
  std::vector<OCP1::Response> responses_;
  std::vector<OCP1::Notification> notifications_;
  std::size_t keepAlives_ = 0;
};

} // namespace dialgrove::testing
