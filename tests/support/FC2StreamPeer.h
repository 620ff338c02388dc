#pragma once
// The server's end of Focusrite Control 2's encrypted stream, for tests: seals records the way
// the server does (its header first, then UInt16-length records) and opens what the client sent.
// Built on libsodium directly, independently of the client's code, so a framing fault on either
// side shows.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace dialgrove::testing {

class FC2StreamPeer {
public:
  using Bytes = std::vector<std::uint8_t>;
  using Key = std::array<std::uint8_t, crypto_secretstream_xchacha20poly1305_KEYBYTES>;

  explicit FC2StreamPeer(const Key &key) : key_(key) {
    if (sodium_init() < 0) {
      throw std::runtime_error("libsodium could not be initialised");
    }
    crypto_secretstream_xchacha20poly1305_init_push(&push_, header_.data(), key_.data());
  }

  static Key randomKey() {
    Key key;
    randombytes_buf(key.data(), key.size());
    return key;
  }

  // The stream header (on the first call only) followed by one record of `plain`.
  Bytes seal(std::span<const std::uint8_t> plain) {
    Bytes out;
    if (!sentHeader_) {
      out.assign(header_.begin(), header_.end());
      sentHeader_ = true;
    }
    appendRecord(plain, out);
    return out;
  }
  // One record without the header, whatever has been sent before.
  Bytes record(std::span<const std::uint8_t> plain) {
    Bytes out;
    appendRecord(plain, out);
    return out;
  }

  // Takes the client's stream bytes (any cut) and returns the plaintexts of its complete records;
  // nullopt once a record fails to authenticate.
  std::optional<std::vector<Bytes>> open(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::vector<Bytes> plains;
    std::size_t at = 0;
    if (!pullReady_) {
      if (buffer_.size() < header_.size()) {
        return plains;
      }
      crypto_secretstream_xchacha20poly1305_init_pull(&pull_, buffer_.data(), key_.data());
      pullReady_ = true;
      at = header_.size();
    }
    while (buffer_.size() - at >= 2) {
      const std::size_t length = static_cast<std::size_t>(buffer_[at]) << 8 | buffer_[at + 1];
      if (buffer_.size() - at - 2 < length) {
        break;
      }
      lengths.push_back(length);
      Bytes plain(length >= crypto_secretstream_xchacha20poly1305_ABYTES
                      ? length - crypto_secretstream_xchacha20poly1305_ABYTES
                      : 0);
      unsigned long long plainLength = 0;
      unsigned char tag = 0;
      if (crypto_secretstream_xchacha20poly1305_pull(&pull_, plain.data(), &plainLength, &tag,
                                                     buffer_.data() + at + 2, length, nullptr,
                                                     0) != 0) {
        return std::nullopt;
      }
      tags.push_back(tag);
      plain.resize(static_cast<std::size_t>(plainLength));
      plains.push_back(std::move(plain));
      at += 2 + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    return plains;
  }

  // Ciphertext lengths and tags of every record opened so far.
  std::vector<std::size_t> lengths;
  std::vector<unsigned char> tags;

private:
  void appendRecord(std::span<const std::uint8_t> plain, Bytes &out) {
    const std::size_t length = plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES;
    const std::size_t at = out.size();
    out.resize(at + 2 + length);
    out[at] = static_cast<std::uint8_t>(length >> 8);
    out[at + 1] = static_cast<std::uint8_t>(length);
    crypto_secretstream_xchacha20poly1305_push(&push_, out.data() + at + 2, nullptr, plain.data(),
                                               plain.size(), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  }

  Key key_;
  crypto_secretstream_xchacha20poly1305_state push_{};
  crypto_secretstream_xchacha20poly1305_state pull_{};
  std::array<std::uint8_t, crypto_secretstream_xchacha20poly1305_HEADERBYTES> header_{};
  bool sentHeader_ = false;
  bool pullReady_ = false;
  Bytes buffer_;
};

} // namespace dialgrove::testing
