/*
 * Encrypts and decrypts a byte stream with libsodium's secretstream, keeping a separate state per
 * direction under a single key. The constructor sets up the push side and its random header, which
 * the first seal() puts ahead of its records. The pull side is set up when open() meets the peer's
 * header, so that header must come before the first record. Both states move on with each record,
 * so records have to be opened in the order they were sealed.
 */
#include "companion/FC2SecureStream.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace dialgrove {

// The shared constants must equal libsodium's sizes; a mismatch stops the build instead of
// misframing records.
static_assert(FC2RecordReader::headerSize == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(FC2SecureStream::recordOverhead == crypto_secretstream_xchacha20poly1305_ABYTES);

struct FC2SecureStream::States {
  Key key{};
  crypto_secretstream_xchacha20poly1305_state push{};
  crypto_secretstream_xchacha20poly1305_state pull{};
  std::array<std::uint8_t, crypto_secretstream_xchacha20poly1305_HEADERBYTES> pushHeader{};

  // sodium_memzero is not optimised away, as a plain memset on a dying object may be.
  ~States() { sodium_memzero(this, sizeof(*this)); }
};

FC2SecureStream::FC2SecureStream(const Key &key) : states_(std::make_unique<States>()) {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium could not be initialised");
  }
  states_->key = key;
  crypto_secretstream_xchacha20poly1305_init_push(&states_->push, states_->pushHeader.data(),
                                                  states_->key.data());
}

FC2SecureStream::~FC2SecureStream() {
  if (!plain_.empty()) {
    sodium_memzero(plain_.data(), plain_.size());
  }
}

void FC2SecureStream::seal(std::span<const std::uint8_t> plaintext,
                           std::vector<std::uint8_t> &message) {
  // Rounds up: 3,000 bytes give (3,000 + 1,282) / 1,283 = 3 chunks, of 1,283, 1,283 and 434 bytes.
  // Empty input computes 0, which max raises to 1.
  const std::size_t chunks =
      std::max<std::size_t>(1, (plaintext.size() + maxChunkBytes - 1) / maxChunkBytes);
  message.reserve(message.size() + (sentHeader_ ? 0 : states_->pushHeader.size()) +
                  plaintext.size() + chunks * (2 + recordOverhead));
  if (!sentHeader_) {
    message.insert(message.end(), states_->pushHeader.begin(), states_->pushHeader.end());
    sentHeader_ = true;
  }
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    const std::size_t from = std::min(chunk * maxChunkBytes, plaintext.size());
    const auto piece = plaintext.subspan(from, std::min(maxChunkBytes, plaintext.size() - from));
    const std::size_t length = piece.size() + recordOverhead;
    const std::size_t at = message.size();
    message.resize(at + 2 + length);
    // The length counts the ciphertext with its overhead but not these two bytes: a full chunk
    // gives 1,283 + 17 = 1,300, written as 5 and 20 (5 * 256 + 20).
    message[at] = static_cast<std::uint8_t>(length >> 8);
    message[at + 1] = static_cast<std::uint8_t>(length & 0xff);
    crypto_secretstream_xchacha20poly1305_push(&states_->push, message.data() + at + 2, nullptr,
                                               piece.data(), piece.size(), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  }
}

bool FC2SecureStream::open(std::span<const std::uint8_t> bytes, const RecordHandler &onRecord) {
  if (failed_) {
    return false;
  }
  reader_.append(bytes);
  while (auto item = reader_.next()) {
    if (item->kind == FC2RecordReader::Item::Kind::header) {
      if (crypto_secretstream_xchacha20poly1305_init_pull(&states_->pull, item->bytes.data(),
                                                          states_->key.data()) != 0) {
        failed_ = true;
        return false;
      }
      continue;
    }
    const auto record = item->bytes;
    // Without this check the subtraction below would wrap around for a record of, say, 16 bytes.
    if (record.size() < recordOverhead) {
      continue;
    }
    plain_.resize(record.size() - recordOverhead);
    unsigned long long length = 0;
    unsigned char tag = 0; // not looked at: FC2's tags carry no meaning here
    if (crypto_secretstream_xchacha20poly1305_pull(&states_->pull, plain_.data(), &length, &tag,
                                                   record.data(), record.size(), nullptr, 0) != 0) {
      failed_ = true;
      return false;
    }
    // The span points into plain_, which the next record overwrites, so a handler must copy what
    // it keeps. A false return ends the loop without setting failed_, and open() still returns
    // true.
    if (!onRecord(std::span<const std::uint8_t>(plain_.data(), static_cast<std::size_t>(length)))) {
      break;
    }
  }
  return true;
}

void FC2SecureStream::randomBytes(std::span<std::uint8_t> bytes) {
  randombytes_buf(bytes.data(), bytes.size());
}

} // namespace dialgrove
