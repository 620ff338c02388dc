#pragma once
// A WebSocket client connection: connect to a URL with an Origin header and a request time-out,
// send binary and text messages and pings, close with code 1000, and be told what arrives.
//
// Events are delivered on the loop's thread, one at a time and never from inside a call made on
// the connection (a handler may destroy the connection). Destroying a WebSocket closes it and
// delivers nothing more. `closed` comes exactly once, last, also after close(). Handlers must
// not throw. Owners that can go away before their connection guard their handlers with their
// own LifetimeToken.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform {

struct WebSocketRequest {
  std::string url;    // ws://host:port/path
  std::string origin; // sent as the Origin header when not empty
  // The upgrade must complete within this time, or the connection closes with an error.
  double timeoutSeconds = 60.0;
};

// Why a connection ended.
struct WebSocketClosure {
  // Empty for an orderly close; otherwise the backend's description of the failure.
  std::string error;
  // The HTTP status of a refused upgrade (404 and so on), when the server sent one.
  std::optional<int> httpStatus;
  // True when the connection had been established before it ended.
  bool wasConnected = false;
};

struct WebSocketEvents {
  std::function<void()> connected;
  std::function<void(std::vector<std::uint8_t>)> binaryMessage;
  std::function<void(std::string)> textMessage;
  std::function<void()> pong;
  std::function<void(const WebSocketClosure &)> closed;
};

class WebSocket {
public:
  virtual ~WebSocket() = default;

  // Each does nothing once the connection has ended. Messages sent before `connected` are
  // queued by the backend and go out once the upgrade is done.
  virtual void sendBinary(std::span<const std::uint8_t> bytes) = 0;
  virtual void sendText(std::string_view text) = 0;
  virtual void ping() = 0;
  // Closes with code 1000 and no reason; `closed` follows.
  virtual void close() = 0;

protected:
  WebSocket() = default;
  WebSocket(const WebSocket &) = delete;
  WebSocket &operator=(const WebSocket &) = delete;
};

// Opens connections; a component holds one and makes a new connection for every attempt.
class WebSocketConnector {
public:
  virtual ~WebSocketConnector() = default;

  // Starts connecting at once; the outcome arrives as `connected` or `closed`.
  virtual std::unique_ptr<WebSocket> connect(const WebSocketRequest &request,
                                             WebSocketEvents events) = 0;
};

} // namespace dialgrove::platform
