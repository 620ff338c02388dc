#pragma once
// Reassembles one direction of Focusrite Control 2's secure stream from WebSocket messages cut
// anywhere: first the 24-byte stream header, then records of a UInt16 big-endian length L and L
// bytes of ciphertext. Pure framing, no cryptography: the secure socket decrypts what comes out.
//
// Bytes go in with append(); next() hands out the header once, then every complete record, in
// order, and nothing for a partial one. The spans it returns stay valid until the next append().
// Input of any shape is fine: a record can never be longer than 65,535 bytes, so what is buffered
// stays below one record plus the last message appended.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dialgrove {

class FC2RecordReader {
public:
  // crypto_secretstream_xchacha20poly1305_HEADERBYTES, fixed by the stream format.
  static constexpr std::size_t headerSize = 24;
  static constexpr std::size_t lengthSize = 2;

  struct Item {
    enum class Kind { header, record };
    Kind kind = Kind::record;
    std::span<const std::uint8_t> bytes;
  };

  void append(std::span<const std::uint8_t> bytes);
  // The header (once), then each complete record; nullopt while more bytes are needed.
  std::optional<Item> next();

  bool headerSeen() const noexcept { return headerSeen_; }
  // Bytes received and not yet handed out.
  std::size_t buffered() const noexcept { return buffer_.size() - readOffset_; }

private:
  std::vector<std::uint8_t> buffer_;
  std::size_t readOffset_ = 0;
  bool headerSeen_ = false;
};

} // namespace dialgrove
