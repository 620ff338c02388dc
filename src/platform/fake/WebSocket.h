#pragma once
// In-memory WebSocket connections for tests. Every connect() creates a WebSocketPeer: the far end,
// which the test (or a small scripted server installed with onConnect) drives: accept or refuse
// the upgrade, send messages, drop the connection, and read what the client sent.
//
// Events reach the client through the loop, as from a real backend: posted, in order, never
// inside the call that caused them. The peer outlives the client's connection, so a test can
// inspect it after the client is gone.

#include "platform/WebSocket.h"
#include "runtime/Loop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform::fake {

class WebSocketPeer {
public:
  struct Message {
    bool binary = true;
    std::vector<std::uint8_t> bytes; // a text message's UTF-8 bytes
  };

  WebSocketPeer(runtime::Loop &loop, WebSocketRequest request, WebSocketEvents events);
  WebSocketPeer(const WebSocketPeer &) = delete;
  WebSocketPeer &operator=(const WebSocketPeer &) = delete;

  const WebSocketRequest &request() const { return request_; }

  // The upgrade succeeds: the client gets `connected`.
  void accept();
  // The upgrade is answered with an HTTP status other than 101: the client gets `closed` with it.
  void refuse(int httpStatus);
  void sendBinary(std::span<const std::uint8_t> bytes);
  void sendText(std::string_view text);
  // The connection ends from this side (a dropped link or a server that quits).
  void drop(std::string error = "The remote host closed the connection");

  // Called (through the loop) with each message the client sends; a scripted server answers here.
  std::function<void(WebSocketPeer &, const Message &)> onMessage;
  // Pings are answered with a pong unless this is cleared.
  bool answerPings = true;

  const std::vector<Message> &received() const { return received_; }
  std::size_t pings() const { return pings_; }
  bool accepted() const { return accepted_; }
  bool closedByClient() const { return closedByClient_; }
  // The connection has ended, from either side, or the client's handle is gone.
  bool ended() const { return ended_; }

private:
  friend class Connection;

  // Client side, called by the client's connection object.
  void clientSend(Message message);
  void clientPing();
  void clientClose();
  void clientGone();

  void deliver(std::function<void(WebSocketEvents &)> event);
  void end(WebSocketClosure closure);

  runtime::Loop &loop_;
  WebSocketRequest request_;
  WebSocketEvents events_;
  std::vector<Message> received_;
  std::size_t pings_ = 0;
  bool accepted_ = false;
  bool closedByClient_ = false;
  bool ended_ = false;
  bool clientPresent_ = true;
  // Handed to posted events so that they do nothing once this peer is destroyed.
  std::shared_ptr<char> alive_ = std::make_shared<char>('\0');
};

class WebSocketConnector final : public platform::WebSocketConnector {
public:
  explicit WebSocketConnector(runtime::Loop &loop) : loop_(loop) {}

  std::unique_ptr<platform::WebSocket> connect(const WebSocketRequest &request,
                                               WebSocketEvents events) override;

  // Called at once with every new peer; a scripted server accepts or refuses there.
  std::function<void(WebSocketPeer &)> onConnect;

  const std::vector<std::shared_ptr<WebSocketPeer>> &peers() const { return peers_; }
  // The most recent connection; a test error (std::logic_error) when there is none.
  WebSocketPeer &last() const;

private:
  runtime::Loop &loop_;
  std::vector<std::shared_ptr<WebSocketPeer>> peers_;
};

} // namespace dialgrove::platform::fake
