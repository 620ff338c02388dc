#pragma once
// The unencrypted WebSocket to Focusrite Control 2's onboarding port, used while pairing. OCP.1
// messages travel as they are: the owner sends binary messages and gets each received message's
// bytes (binary, or a text message's UTF-8 bytes).
//
// Loop thread only; used for one connection. onMessage and onClose are called from the loop,
// never from inside a call made by the owner; either may destroy the socket.

#include "core/Expected.h"
#include "core/FC2Error.h"
#include "platform/WebSocket.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Task.h"
#include "runtime/Waiter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace dialgrove {

class FC2PlainSocket {
public:
  static constexpr const char *origin = "capacitor://localhost";
  static constexpr double requestTimeoutSeconds = 60.0;

  // `url` is ws://127.0.0.1:<onboarding port>/.
  FC2PlainSocket(runtime::Loop &loop, platform::WebSocketConnector &connector, std::string url);
  ~FC2PlainSocket();
  FC2PlainSocket(const FC2PlainSocket &) = delete;
  FC2PlainSocket &operator=(const FC2PlainSocket &) = delete;

  // Connects, sends a ping and waits for its pong; fails with the connection's error when the
  // connection ends first. Call once.
  runtime::Task<Expected<void, FC2Error>> open();
  // One binary message; silent once the connection has ended.
  void send(std::span<const std::uint8_t> bytes);
  // Closes with code 1000; onClose follows from the loop.
  void close();

  std::function<void(std::span<const std::uint8_t>)> onMessage;
  // Once, when the connection has ended.
  std::function<void()> onClose;

  bool closed() const noexcept { return closed_; }

private:
  void deliver(std::span<const std::uint8_t> bytes);
  void handleClose(const platform::WebSocketClosure &closure);

  runtime::Loop &loop_;
  platform::WebSocketConnector &connector_;
  std::string url_;
  bool closed_ = false;
  std::optional<runtime::Waiter<void, FC2Error>> pong_;
  std::unique_ptr<platform::WebSocket> socket_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
