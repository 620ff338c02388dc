#pragma once
// The server's end of Focusrite Control 2's encrypted stream: libsodium secretstream in each
// direction (a 24-byte header once, then records of a UInt16 length and ciphertext), the
// two-nonce handshake, and the OCP.1 plaintexts once it is complete.
//
// Pure byte handling, no I/O: `ingest` takes received bytes cut anywhere and returns what to
// send back and what arrived; `seal` encrypts one record. A record that fails authentication,
// or a handshake that goes wrong, puts the stream into the failed stage for good, and the owner
// closes the connection. Keys and states are wiped on destruction. Single-threaded.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dialgrove::fc2emulator {

class SecureStream {
public:
  using Key = std::array<std::uint8_t, crypto_kx_SESSIONKEYBYTES>;
  static constexpr std::size_t nonceSize = 32;
  // Records longer than this cannot be framed by the UInt16 length.
  static constexpr std::size_t maxRecordPlaintext =
      65535 - crypto_secretstream_xchacha20poly1305_ABYTES;

  enum class Stage {
    awaitingClientNonce,
    awaitingNonceEcho,
    established,
    failed,
  };

  enum class Failure {
    authenticationFailed,
    badClientNonce,    // the first record was not 32 bytes
    nonceEchoMismatch, // the client did not return the server nonce unchanged
    badHeader,         // libsodium refused the client's stream header
  };

  struct Output {
    std::vector<std::uint8_t> send;                    // bytes for the client, in order
    std::vector<std::vector<std::uint8_t>> plaintexts; // OCP.1 records after the handshake
    std::optional<Failure> failure;
    bool handshakeCompleted = false; // set by the ingest that completed it
  };

  // The key both directions use: the server's tx of crypto_kx, which is the client's rx.
  // nullopt when libsodium rejects the client's public key.
  static std::optional<Key> sessionKey(std::span<const std::uint8_t> serverPublicKey,
                                       std::span<const std::uint8_t> serverSecretKey,
                                       std::span<const std::uint8_t> clientPublicKey);

  explicit SecureStream(const Key &key);
  SecureStream(const SecureStream &) = delete;
  SecureStream &operator=(const SecureStream &) = delete;
  ~SecureStream();

  Output ingest(std::span<const std::uint8_t> bytes);

  // One record holding `plaintext` (at most maxRecordPlaintext bytes; longer input is cut), with
  // the stream header in front the first time.
  std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext);
  // A record like `seal` makes, with one ciphertext byte flipped so that it fails authentication.
  std::vector<std::uint8_t> sealCorrupt(std::span<const std::uint8_t> plaintext);

  Stage stage() const { return stage_; }

private:
  void fail(Output &out, Failure failure);
  void handleRecord(std::span<const std::uint8_t> plaintext, Output &out);

  Key key_{};
  crypto_secretstream_xchacha20poly1305_state pushState_{};
  crypto_secretstream_xchacha20poly1305_state pullState_{};
  std::array<std::uint8_t, crypto_secretstream_xchacha20poly1305_HEADERBYTES> pushHeader_{};
  bool sentHeader_ = false;
  bool pullInitialized_ = false;
  std::vector<std::uint8_t> rxBuffer_;
  std::array<std::uint8_t, nonceSize> clientNonce_{};
  std::array<std::uint8_t, nonceSize> serverNonce_{};
  Stage stage_ = Stage::awaitingClientNonce;
};

} // namespace dialgrove::fc2emulator
