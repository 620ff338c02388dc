#include "companion/FC2PlainSocket.h"

#include <utility>
#include <vector>

namespace dialgrove {

FC2PlainSocket::FC2PlainSocket(runtime::Loop &loop, platform::WebSocketConnector &connector,
                               std::string url)
    : loop_(loop), connector_(connector), url_(std::move(url)) {}

FC2PlainSocket::~FC2PlainSocket() {
  lifetime_.expire();
  socket_.reset();
}

runtime::Task<Expected<void, FC2Error>> FC2PlainSocket::open() {
  runtime::Waiter<void, FC2Error> pong(loop_);
  if (socket_ || closed_) {
    co_return Unexpected(FC2Error::message("The onboarding socket was already used"));
  }
  platform::WebSocketEvents events;
  events.binaryMessage =
      lifetime_.guard([this](std::vector<std::uint8_t> bytes) { deliver(bytes); });
  events.textMessage = lifetime_.guard([this](std::string text) {
    deliver({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
  });
  events.pong = lifetime_.guard([this] {
    if (pong_) {
      auto waiter = std::move(*pong_);
      pong_.reset();
      waiter.complete();
    }
  });
  events.closed =
      lifetime_.guard([this](const platform::WebSocketClosure &closure) { handleClose(closure); });
  pong_ = pong;
  socket_ = connector_.connect({url_, origin, requestTimeoutSeconds}, std::move(events));
  socket_->ping();
  co_return co_await pong;
}

void FC2PlainSocket::send(std::span<const std::uint8_t> bytes) {
  if (!closed_ && socket_) {
    socket_->sendBinary(bytes);
  }
}

void FC2PlainSocket::close() {
  closed_ = true;
  if (socket_) {
    socket_->close();
  }
}

void FC2PlainSocket::deliver(std::span<const std::uint8_t> bytes) {
  if (closed_) {
    return;
  }
  if (auto handler = onMessage) {
    handler(bytes);
  }
}

void FC2PlainSocket::handleClose(const platform::WebSocketClosure &closure) {
  closed_ = true;
  if (pong_) {
    auto waiter = std::move(*pong_);
    pong_.reset();
    waiter.fail(closure.error.empty() ? FC2Error::closed() : FC2Error::message(closure.error));
  }
  if (auto handler = onClose) {
    handler();
  }
}

} // namespace dialgrove
