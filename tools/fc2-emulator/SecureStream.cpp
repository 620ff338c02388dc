/*
 * Runs the server side of an encrypted record stream over byte buffers. ingest() collects received
 * bytes, opens the client's header once, then decrypts each complete record and passes it to
 * handleRecord(), which advances stage_ through the nonce exchange and afterwards hands plaintexts
 * out. Replies come from seal(), which shares one push state with the owner's own calls, so
 * records must reach the client in the order they were sealed.
 */
#include "tools/fc2-emulator/SecureStream.h"

#include <algorithm>
#include <cassert>

namespace dialgrove::fc2emulator {

namespace {

constexpr std::size_t abytes = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t headerBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;

} // namespace

std::optional<SecureStream::Key>
SecureStream::sessionKey(std::span<const std::uint8_t> serverPublicKey,
                         std::span<const std::uint8_t> serverSecretKey,
                         std::span<const std::uint8_t> clientPublicKey) {
  // libsodium takes bare pointers and reads fixed sizes, so a span of the wrong length has to be
  // stopped here.
  if (serverPublicKey.size() != crypto_kx_PUBLICKEYBYTES ||
      serverSecretKey.size() != crypto_kx_SECRETKEYBYTES ||
      clientPublicKey.size() != crypto_kx_PUBLICKEYBYTES) {
    return std::nullopt;
  }
  Key rx{};
  Key tx{};
  const int result = crypto_kx_server_session_keys(rx.data(), tx.data(), serverPublicKey.data(),
                                                   serverSecretKey.data(), clientPublicKey.data());
  // The receive key is not used, as one key serves both directions, so it is wiped whatever the
  // result.
  sodium_memzero(rx.data(), rx.size());
  if (result != 0) {
    sodium_memzero(tx.data(), tx.size());
    return std::nullopt;
  }
  return tx;
}

SecureStream::SecureStream(const Key &key) : key_(key) {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure. The stream then starts out failed and ingest() ignores its input.
  if (sodium_init() < 0) {
    stage_ = Stage::failed;
    return;
  }
  crypto_secretstream_xchacha20poly1305_init_push(&pushState_, pushHeader_.data(), key_.data());
  randombytes_buf(serverNonce_.data(), serverNonce_.size());
}

SecureStream::~SecureStream() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(&pushState_, sizeof pushState_);
  sodium_memzero(&pullState_, sizeof pullState_);
}

// Output gathered from earlier records in the same call stays in out; only the unread input is
// dropped.
void SecureStream::fail(Output &out, Failure failure) {
  stage_ = Stage::failed;
  out.failure = failure;
  rxBuffer_.clear();
}

SecureStream::Output SecureStream::ingest(std::span<const std::uint8_t> bytes) {
  Output out;
  if (stage_ == Stage::failed) {
    return out;
  }
  rxBuffer_.insert(rxBuffer_.end(), bytes.begin(), bytes.end());
  std::size_t offset = 0;
  if (!pullInitialized_) {
    // A partial header stays in rxBuffer_ until later calls complete it.
    if (rxBuffer_.size() < headerBytes) {
      return out;
    }
    if (crypto_secretstream_xchacha20poly1305_init_pull(&pullState_, rxBuffer_.data(),
                                                        key_.data()) != 0) {
      fail(out, Failure::badHeader);
      return out;
    }
    pullInitialized_ = true;
    offset = headerBytes;
  }
  std::vector<std::uint8_t> plaintext;
  // offset never passes the end of the buffer here, so the unsigned subtraction cannot wrap.
  while (rxBuffer_.size() - offset >= 2) {
    const std::size_t length =
        (std::size_t{rxBuffer_[offset]} << 8) | std::size_t{rxBuffer_[offset + 1]};
    // The length bytes are not consumed yet, so the next call reads this record again from its
    // start. A 32-byte nonce has length 32 + 17 = 49, sent as 0x00 0x31, and needs 51 bytes in
    // all.
    if (rxBuffer_.size() - offset - 2 < length) {
      break;
    }
    const std::uint8_t *cipher = rxBuffer_.data() + offset + 2;
    offset += 2 + length;
    // Too short to hold a tag: not a record anyone could have sealed; skipped.
    if (length < abytes) {
      continue;
    }
    plaintext.resize(length - abytes);
    unsigned long long plainLength = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&pullState_, plaintext.data(), &plainLength,
                                                   &tag, cipher, length, nullptr, 0) != 0) {
      fail(out, Failure::authenticationFailed);
      return out;
    }
    plaintext.resize(static_cast<std::size_t>(plainLength));
    handleRecord(plaintext, out);
    // Must return before the loop condition runs again: fail() has emptied rxBuffer_, so size
    // minus offset would wrap to a huge number.
    if (stage_ == Stage::failed) {
      return out;
    }
  }
  // Drops what was consumed, header included, and keeps the tail of an unfinished record.
  rxBuffer_.erase(rxBuffer_.begin(), rxBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

void SecureStream::handleRecord(std::span<const std::uint8_t> plaintext, Output &out) {
  switch (stage_) {
  case Stage::awaitingClientNonce: {
    if (plaintext.size() != nonceSize) {
      fail(out, Failure::badClientNonce);
      return;
    }
    std::copy(plaintext.begin(), plaintext.end(), clientNonce_.begin());
    // If nothing was sealed earlier, this reply also carries the stream header, making it 24 + 2 +
    // 49 = 75 bytes.
    const auto reply = seal(serverNonce_);
    out.send.insert(out.send.end(), reply.begin(), reply.end());
    stage_ = Stage::awaitingNonceEcho;
    return;
  }
  case Stage::awaitingNonceEcho: {
    // The four-iterator form compares lengths too, so a shortened or extended echo is a mismatch.
    if (!std::equal(plaintext.begin(), plaintext.end(), serverNonce_.begin(), serverNonce_.end())) {
      fail(out, Failure::nonceEchoMismatch);
      return;
    }
    const auto reply = seal(clientNonce_);
    out.send.insert(out.send.end(), reply.begin(), reply.end());
    stage_ = Stage::established;
    out.handshakeCompleted = true;
    return;
  }
  case Stage::established:
    // One entry per record, so record boundaries survive and an empty record gives an empty entry.
    out.plaintexts.emplace_back(plaintext.begin(), plaintext.end());
    return;
  case Stage::failed:
    return;
  }
}

std::vector<std::uint8_t> SecureStream::seal(std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out;
  const std::span<const std::uint8_t> chunk =
      plaintext.first(std::min(plaintext.size(), maxRecordPlaintext));
  out.reserve(headerBytes + 2 + chunk.size() + abytes);
  // The header goes out with the first sealed record, whoever asks for it. Discarding that result
  // would leave the client unable to open anything that follows.
  if (!sentHeader_) {
    out.insert(out.end(), pushHeader_.begin(), pushHeader_.end());
    sentHeader_ = true;
  }
  // The cut above keeps this within 16 bits: at most 65518 + 17 = 65535, written high byte first.
  const std::size_t length = chunk.size() + abytes;
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  const std::size_t start = out.size();
  out.resize(start + length);
  unsigned long long written = 0;
  crypto_secretstream_xchacha20poly1305_push(&pushState_, out.data() + start, &written,
                                             chunk.data(), chunk.size(), nullptr, 0,
                                             crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  assert(written == length);
  return out;
}

std::vector<std::uint8_t> SecureStream::sealCorrupt(std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out = seal(plaintext);
  // The last byte is part of the authentication tag.
  out.back() ^= 0x5A;
  return out;
}

} // namespace dialgrove::fc2emulator
