#include "companion/FC2SecureSocket.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace dialgrove {

struct FC2SecureSocket::Streams {
  Key key{};
  crypto_secretstream_xchacha20poly1305_state push{};
  crypto_secretstream_xchacha20poly1305_state pull{};
  std::array<std::uint8_t, crypto_secretstream_xchacha20poly1305_HEADERBYTES> pushHeader{};

  ~Streams() { sodium_memzero(this, sizeof(*this)); }
};

static_assert(FC2RecordReader::headerSize == crypto_secretstream_xchacha20poly1305_HEADERBYTES);

FC2SecureSocket::FC2SecureSocket(runtime::Loop &loop, platform::WebSocketConnector &connector,
                                 platform::SystemLog &systemLog, std::string url, const Key &key)
    : loop_(loop), connector_(connector), systemLog_(systemLog), url_(std::move(url)),
      streams_(std::make_unique<Streams>()) {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium could not be initialised");
  }
  streams_->key = key;
}

FC2SecureSocket::~FC2SecureSocket() {
  lifetime_.expire();
  socket_.reset();
}

runtime::Task<Expected<void, FC2Error>> FC2SecureSocket::openAndHandshake() {
  runtime::Waiter<void, FC2Error> outcome(loop_);
  if (socket_ || closed_) {
    co_return Unexpected(FC2Error::message("The secure socket was already used"));
  }
  platform::WebSocketEvents events;
  events.binaryMessage =
      lifetime_.guard([this](std::vector<std::uint8_t> bytes) { ingest(bytes); });
  events.textMessage = lifetime_.guard([this](std::string text) {
    ingest({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
  });
  events.closed =
      lifetime_.guard([this](const platform::WebSocketClosure &closure) { handleClose(closure); });
  socket_ = connector_.connect({url_, origin, requestTimeoutSeconds}, std::move(events));

  crypto_secretstream_xchacha20poly1305_init_push(&streams_->push, streams_->pushHeader.data(),
                                                  streams_->key.data());
  randombytes_buf(localNonce_.data(), localNonce_.size());
  handshakeContinuation_ = outcome;
  sendPlain(localNonce_);
  outcome.failAfter(handshakeTimeoutSeconds, FC2Error::timeout());
  co_return co_await outcome;
}

void FC2SecureSocket::sendPlain(std::span<const std::uint8_t> plaintext) {
  if (closed_ || !socket_) {
    return;
  }
  const std::size_t chunks =
      std::max<std::size_t>(1, (plaintext.size() + maxChunkBytes - 1) / maxChunkBytes);
  std::vector<std::uint8_t> message;
  message.reserve((sentHeader_ ? 0 : streams_->pushHeader.size()) + plaintext.size() +
                  chunks * (2 + crypto_secretstream_xchacha20poly1305_ABYTES));
  if (!sentHeader_) {
    message.insert(message.end(), streams_->pushHeader.begin(), streams_->pushHeader.end());
    sentHeader_ = true;
  }
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    const auto piece =
        plaintext.subspan(std::min(chunk * maxChunkBytes, plaintext.size()),
                          std::min(maxChunkBytes, plaintext.size() - std::min(chunk * maxChunkBytes,
                                                                              plaintext.size())));
    const std::size_t length = piece.size() + crypto_secretstream_xchacha20poly1305_ABYTES;
    const std::size_t at = message.size();
    message.resize(at + 2 + length);
    message[at] = static_cast<std::uint8_t>(length >> 8);
    message[at + 1] = static_cast<std::uint8_t>(length & 0xff);
    unsigned long long written = 0;
    crypto_secretstream_xchacha20poly1305_push(&streams_->push, message.data() + at + 2, &written,
                                               piece.data(), piece.size(), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  }
  socket_->sendBinary(message);
}

void FC2SecureSocket::close() {
  closed_ = true;
  if (socket_) {
    socket_->close();
  }
}

void FC2SecureSocket::ingest(std::span<const std::uint8_t> bytes) {
  if (closed_) {
    return;
  }
  reader_.append(bytes);
  const auto alive = lifetime_.weak();
  while (auto item = reader_.next()) {
    if (item->kind == FC2RecordReader::Item::Kind::header) {
      if (crypto_secretstream_xchacha20poly1305_init_pull(&streams_->pull, item->bytes.data(),
                                                          streams_->key.data()) != 0) {
        systemLog_.log("Tessalumen FC2: record authentication failed");
        close();
        return;
      }
      continue;
    }
    if (!decrypt(item->bytes) || !alive || closed_) {
      return;
    }
  }
}

bool FC2SecureSocket::decrypt(std::span<const std::uint8_t> record) {
  if (record.size() < crypto_secretstream_xchacha20poly1305_ABYTES) {
    return true;
  }
  std::vector<std::uint8_t> plain(record.size() - crypto_secretstream_xchacha20poly1305_ABYTES);
  unsigned long long length = 0;
  unsigned char tag = 0;
  if (crypto_secretstream_xchacha20poly1305_pull(&streams_->pull, plain.data(), &length, &tag,
                                                 record.data(), record.size(), nullptr, 0) != 0) {
    systemLog_.log("Tessalumen FC2: record authentication failed");
    close();
    return false;
  }
  plain.resize(static_cast<std::size_t>(length));
  switch (handshakeStage_) {
  case 0:
    if (plain.size() == nonceBytes) {
      systemLog_.log("Tessalumen FC2: handshake stage 0 ok (echoing 32-byte server nonce)");
      handshakeStage_ = 1;
      sendPlain(plain);
      return true;
    }
    systemLog_.log("Tessalumen FC2: handshake stage 0 invalid server nonce length=" +
                   std::to_string(plain.size()));
    failHandshake(FC2Error::message("Invalid server session nonce"));
    close();
    return false;
  case 1:
    if (std::equal(plain.begin(), plain.end(), localNonce_.begin(), localNonce_.end())) {
      systemLog_.log("Tessalumen FC2: secure handshake complete");
      handshakeStage_ = 2;
      if (handshakeContinuation_) {
        auto waiter = std::move(*handshakeContinuation_);
        handshakeContinuation_.reset();
        waiter.complete();
      }
      return true;
    }
    systemLog_.log("Tessalumen FC2: handshake stage 1 client nonce mismatch (len=" +
                   std::to_string(plain.size()) + ")");
    failHandshake(FC2Error::message("Server did not confirm client nonce"));
    close();
    return false;
  default:
    if (auto handler = onPlain) {
      const auto alive = lifetime_.weak();
      handler(plain);
      return alive.alive();
    }
    return true;
  }
}

void FC2SecureSocket::failHandshake(FC2Error error) {
  if (handshakeContinuation_) {
    auto waiter = std::move(*handshakeContinuation_);
    handshakeContinuation_.reset();
    waiter.fail(std::move(error));
  }
}

void FC2SecureSocket::handleClose(const platform::WebSocketClosure &closure) {
  if (handshakeStage_ < 2) {
    if (closure.httpStatus == 404) {
      failHandshake(FC2Error::notRecognized());
    } else if (!closure.error.empty()) {
      failHandshake(FC2Error::message(closure.error));
    } else {
      failHandshake(FC2Error::closed());
    }
  }
  closed_ = true;
  if (auto handler = onClose) {
    handler();
  }
}

} // namespace dialgrove
