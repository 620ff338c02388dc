/*
 * Runs one encrypted connection from connect to close. Incoming messages go through ingest to the
 * stream, which hands each decrypted record to handleRecord; there the handshake stage decides
 * whether it is the server's nonce, the echo of ours, or data for onPlain. Outgoing data takes
 * sendPlain, during the handshake too. The closed flag stops both directions.
 */
#include "companion/FC2SecureSocket.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace dialgrove {

FC2SecureSocket::FC2SecureSocket(runtime::Loop &loop, platform::WebSocketConnector &connector,
                                 platform::SystemLog &systemLog, std::string url, const Key &key)
    : loop_(loop), connector_(connector), systemLog_(systemLog), url_(std::move(url)),
      stream_(key) {}

FC2SecureSocket::~FC2SecureSocket() {
  // Expiring first keeps the guarded socket callbacks from reaching this object while its members
  // are being torn down.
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

  FC2SecureStream::randomBytes(localNonce_);
  // The waiter is stored before the nonce goes out, so whatever ends the handshake finds it in
  // place.
  handshakeContinuation_ = outcome;
  sendPlain(localNonce_);
  outcome.failAfter(handshakeTimeoutSeconds, FC2Error::timeout());
  co_return co_await outcome;
}

void FC2SecureSocket::sendPlain(std::span<const std::uint8_t> plaintext) {
  if (closed_ || !socket_) {
    return;
  }
  std::vector<std::uint8_t> message;
  // Sealing advances the stream's state, so messages must be sent in the order they were sealed.
  stream_.seal(plaintext, message);
  socket_->sendBinary(message);
}

void FC2SecureSocket::close() {
  // Set before the socket closes, so messages still arriving are dropped. handleClose does not
  // test the flag, so onClose still runs.
  closed_ = true;
  if (socket_) {
    socket_->close();
  }
}

void FC2SecureSocket::ingest(std::span<const std::uint8_t> bytes) {
  if (closed_) {
    return;
  }
  if (!stream_.open(bytes,
                    [this](std::span<const std::uint8_t> plain) { return handleRecord(plain); })) {
    systemLog_.error("Tessalumen FC2: record authentication failed");
    close();
  }
}

bool FC2SecureSocket::handleRecord(std::span<const std::uint8_t> plain) {
  switch (handshakeStage_) {
  case 0:
    if (plain.size() == nonceBytes) {
      systemLog_.log("Tessalumen FC2: handshake stage 0 ok (echoing 32-byte server nonce)");
      handshakeStage_ = 1;
      sendPlain(plain);
      return true;
    }
    systemLog_.error("Tessalumen FC2: handshake stage 0 invalid server nonce length=" +
                     std::to_string(plain.size()));
    failHandshake(FC2Error::message("Invalid server session nonce"));
    close();
    return false;
  case 1:
    // With both end iterators given, equal compares lengths too: a 31-byte record that matches so
    // far is refused.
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
    systemLog_.error("Tessalumen FC2: handshake stage 1 client nonce mismatch (len=" +
                     std::to_string(plain.size()) + ")");
    failHandshake(FC2Error::message("Server did not confirm client nonce"));
    close();
    return false;
  default:
    if (auto handler = onPlain) {
      // The handler may destroy this socket, so the token is taken beforehand and tested before
      // closed_ is read. The handler itself runs from a local copy for the same reason.
      const auto alive = lifetime_.weak();
      handler(plain);
      return alive.alive() && !closed_;
    }
    return true;
  }
}

void FC2SecureSocket::failHandshake(FC2Error error) {
  // Only the first failure reaches the waiter. After a bad nonce, the close that follows comes
  // here again, finds the member empty and leaves the earlier error standing.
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
  // Comes last because the handler may destroy this object; nothing after it touches a member.
  if (auto handler = onClose) {
    handler();
  }
}

} // namespace dialgrove
