#pragma once
// WebSocket connections through Qt WebSockets, on the thread of the QtLoop (the main thread).
//
// Qt 6.4 reports neither the HTTP status of a refused upgrade nor a handshake time-out: the
// status is read from the error text ("status code: 404"), the connection is aborted on the
// first error (a server that answers 404 and keeps the socket open would otherwise leave it
// connecting for ever), and a timer of our own bounds the upgrade. Qt's signals are turned into
// posted events, so a handler may destroy its connection.

#include "platform/WebSocket.h"
#include "runtime/Loop.h"

#include <memory>
#include <optional>
#include <string_view>

namespace dialgrove::platform::qt {

class WebSocketConnector final : public platform::WebSocketConnector {
public:
  explicit WebSocketConnector(runtime::Loop &loop) : loop_(loop) {}

  std::unique_ptr<platform::WebSocket> connect(const WebSocketRequest &request,
                                               WebSocketEvents events) override;

  // The HTTP status in one of Qt's error texts ("... status code: 404 (Not Found)."), if any.
  static std::optional<int> httpStatus(std::string_view errorText);

private:
  runtime::Loop &loop_;
};

} // namespace dialgrove::platform::qt
