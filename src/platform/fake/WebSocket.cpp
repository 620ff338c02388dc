/*
 * Joins the two ends of a pretend connection: Connection forwards the client's calls to a shared
 * WebSocketPeer, and the peer's answers go back as events through deliver(), which posts them to
 * the loop. A peer moves one way, from waiting to accepted to ended or straight to ended, and the
 * guards on ended_ and accepted_ drop calls that come in the wrong state. The connector keeps a
 * shared reference to each peer it makes.
 */
#include "platform/fake/WebSocket.h"

#include <stdexcept>
#include <utility>

namespace dialgrove::platform::fake {

// The client's handle on a peer.
class Connection final : public platform::WebSocket {
public:
  explicit Connection(std::shared_ptr<WebSocketPeer> peer) : peer_(std::move(peer)) {}
  // Destroying the handle raises no `closed` event, and events still queued for this client are
  // dropped.
  ~Connection() override { peer_->clientGone(); }

  void sendBinary(std::span<const std::uint8_t> bytes) override {
    peer_->clientSend({true, {bytes.begin(), bytes.end()}});
  }
  void sendText(std::string_view text) override {
    peer_->clientSend({false, {text.begin(), text.end()}});
  }
  void ping() override { peer_->clientPing(); }
  void close() override { peer_->clientClose(); }

private:
  std::shared_ptr<WebSocketPeer> peer_;
};

WebSocketPeer::WebSocketPeer(runtime::Loop &loop, WebSocketRequest request, WebSocketEvents events)
    : loop_(loop), request_(std::move(request)), events_(std::move(events)) {}

void WebSocketPeer::deliver(std::function<void(WebSocketEvents &)> event) {
  loop_.post([this, alive = std::weak_ptr<char>(alive_), event = std::move(event)] {
    // Tested when the loop runs the task, not when it is posted. `alive` comes first because
    // clientPresent_ is a member of a peer that may be gone.
    if (!alive.expired() && clientPresent_) {
      event(events_);
    }
  });
}

void WebSocketPeer::end(WebSocketClosure closure) {
  if (ended_) {
    return;
  }
  // Set before the event is posted, so the first ending wins and a later one adds no second
  // `closed`.
  ended_ = true;
  closure.wasConnected = accepted_;
  deliver([closure = std::move(closure)](WebSocketEvents &events) {
    // The handler is copied before the call, so it stays alive even if it brings about the end of
    // the peer that holds events_.
    if (auto handler = events.closed) {
      handler(closure);
    }
  });
}

void WebSocketPeer::accept() {
  if (ended_ || accepted_) {
    return;
  }
  accepted_ = true;
  deliver([](WebSocketEvents &events) {
    if (auto handler = events.connected) {
      handler();
    }
  });
}

void WebSocketPeer::refuse(int httpStatus) {
  if (ended_ || accepted_) {
    return;
  }
  end({"Unhandled http status code: " + std::to_string(httpStatus), httpStatus, false});
}

void WebSocketPeer::sendBinary(std::span<const std::uint8_t> bytes) {
  if (ended_ || !accepted_) {
    return;
  }
  deliver([bytes = std::vector<std::uint8_t>(bytes.begin(), bytes.end())](
              WebSocketEvents &events) mutable {
    if (auto handler = events.binaryMessage) {
      handler(std::move(bytes));
    }
  });
}

void WebSocketPeer::sendText(std::string_view text) {
  if (ended_ || !accepted_) {
    return;
  }
  deliver([text = std::string(text)](WebSocketEvents &events) mutable {
    if (auto handler = events.textMessage) {
      handler(std::move(text));
    }
  });
}

void WebSocketPeer::drop(std::string error) {
  end({std::move(error), std::nullopt, false});
}

void WebSocketPeer::clientSend(Message message) {
  if (ended_) {
    return;
  }
  // Recorded at once, even before accept(); only the call to onMessage waits for the loop. If the
  // connection ends in between, the message stays in received_ but onMessage is not called.
  received_.push_back(message);
  if (onMessage) {
    loop_.post([this, alive = std::weak_ptr<char>(alive_), message = std::move(message)] {
      if (!alive.expired() && !ended_ && onMessage) {
        onMessage(*this, message);
      }
    });
  }
}

void WebSocketPeer::clientPing() {
  if (ended_) {
    return;
  }
  ++pings_;
  if (answerPings) {
    deliver([](WebSocketEvents &events) {
      if (auto handler = events.pong) {
        handler();
      }
    });
  }
}

void WebSocketPeer::clientClose() {
  if (ended_) {
    return;
  }
  closedByClient_ = true;
  end({});
}

void WebSocketPeer::clientGone() {
  clientPresent_ = false;
  ended_ = true;
}

std::unique_ptr<platform::WebSocket> WebSocketConnector::connect(const WebSocketRequest &request,
                                                                 WebSocketEvents events) {
  auto peer = std::make_shared<WebSocketPeer>(loop_, request, std::move(events));
  peers_.push_back(peer);
  // Runs before the client has its handle. Accepting or refusing here works because the resulting
  // event is only posted.
  if (onConnect) {
    onConnect(*peer);
  }
  return std::make_unique<Connection>(peer);
}

WebSocketPeer &WebSocketConnector::last() const {
  if (peers_.empty()) {
    throw std::logic_error("no WebSocket connection was made");
  }
  return *peers_.back();
}

} // namespace dialgrove::platform::fake
