#pragma once
// Both directions of Focusrite Control 2's encrypted byte stream, without the socket: libsodium's
// secretstream with one key for both directions, framed as the 24-byte header once and then
// records of a UInt16 big-endian length and the ciphertext. seal() frames outgoing plaintext
// (chunks of 1,283 bytes, the message tag, no additional data); open() reassembles incoming
// bytes cut anywhere and hands out each record's plaintext.
//
// Not thread-safe; the key and the stream states are wiped when the object goes.

#include "core/FC2RecordReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace dialgrove {

class FC2SecureStream {
public:
  using Key = std::array<std::uint8_t, 32>;
  // Receives one record's plaintext; returns false to stop reading (the rest stays unread).
  using RecordHandler = std::function<bool(std::span<const std::uint8_t>)>;

  static constexpr std::size_t maxChunkBytes = 1283;
  // crypto_secretstream_xchacha20poly1305_ABYTES: what a record adds to its plaintext.
  static constexpr std::size_t recordOverhead = 17;

  explicit FC2SecureStream(const Key &key);
  ~FC2SecureStream();
  FC2SecureStream(const FC2SecureStream &) = delete;
  FC2SecureStream &operator=(const FC2SecureStream &) = delete;

  // Appends to `message` the push header (the first time only), then one record per chunk of
  // `plaintext`; an empty plaintext gives one empty record.
  void seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t> &message);

  // Takes received bytes and calls `onRecord` for each complete record, in order. Records
  // shorter than 17 bytes are skipped. Returns false when a record fails authentication: the
  // stream is then unusable and nothing after that record is handed out.
  bool open(std::span<const std::uint8_t> bytes, const RecordHandler &onRecord);

  bool failed() const noexcept { return failed_; }

  // Fills `bytes` from libsodium's random source (the handshake nonces).
  static void randomBytes(std::span<std::uint8_t> bytes);

private:
  struct States;

  std::unique_ptr<States> states_;
  FC2RecordReader reader_;
  std::vector<std::uint8_t> plain_;
  bool sentHeader_ = false;
  bool failed_ = false;
};

} // namespace dialgrove
