#pragma once
// The encrypted WebSocket to Focusrite Control 2's secure port: one libsodium secretstream per
// direction (the same key for both), framed as a 24-byte header and then length-prefixed records,
// and a two-nonce handshake before any OCP.1 travels. The owner sends and receives whole
// plaintext units; framing, chunking (1,283 bytes per record) and reassembly across WebSocket
// messages stay inside.
//
// Loop thread only. A socket is used for one connection attempt and never reopened. onPlain and
// onClose are called from the loop, never from inside a call made by the owner; either may
// destroy the socket. Records that fail authentication close the connection and nothing after
// them is delivered. Lines go to the system log only.

#include "companion/FC2SecureStream.h"
#include "core/Expected.h"
#include "core/FC2Error.h"
#include "platform/SystemLog.h"
#include "platform/WebSocket.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Task.h"
#include "runtime/Waiter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dialgrove {

class FC2SecureSocket {
public:
  using Key = FC2SecureStream::Key;

  static constexpr const char *origin = "capacitor://localhost";
  static constexpr double requestTimeoutSeconds = 60.0;
  static constexpr double handshakeTimeoutSeconds = 6.0;
  // Plaintext bytes per record; with the 17 bytes of the stream a record is at most 1,300.
  static constexpr std::size_t maxChunkBytes = FC2SecureStream::maxChunkBytes;
  static constexpr std::size_t nonceBytes = 32;

  // `url` is ws://127.0.0.1:<secure port>/<client public key in hex>; `key` serves both streams.
  FC2SecureSocket(runtime::Loop &loop, platform::WebSocketConnector &connector,
                  platform::SystemLog &systemLog, std::string url, const Key &key);
  ~FC2SecureSocket();
  FC2SecureSocket(const FC2SecureSocket &) = delete;
  FC2SecureSocket &operator=(const FC2SecureSocket &) = delete;

  // Connects and runs the handshake; done once the server has confirmed the client nonce.
  // Fails with notRecognized for an HTTP 404, timeout after 6 s (the socket stays open: the
  // owner closes it), or the text of what went wrong. Call once.
  runtime::Task<Expected<void, FC2Error>> openAndHandshake();

  // Encrypts and sends one WebSocket message: the stream header the first time, then one record
  // per 1,283-byte chunk (an empty plaintext gives one empty record). Silent once closed.
  void sendPlain(std::span<const std::uint8_t> plaintext);
  // Closes with code 1000; onClose follows from the loop.
  void close();

  // Each decrypted record after the handshake, as one unit.
  std::function<void(std::span<const std::uint8_t>)> onPlain;
  // Once, when the connection has ended.
  std::function<void()> onClose;

  int handshakeStage() const noexcept { return handshakeStage_; }
  bool closed() const noexcept { return closed_; }
  const std::string &url() const noexcept { return url_; }

private:
  void ingest(std::span<const std::uint8_t> bytes);
  // One record's plaintext; false when the connection was closed because of it (or the socket
  // went away).
  bool handleRecord(std::span<const std::uint8_t> plain);
  void handleClose(const platform::WebSocketClosure &closure);
  void failHandshake(FC2Error error);

  runtime::Loop &loop_;
  platform::WebSocketConnector &connector_;
  platform::SystemLog &systemLog_;
  std::string url_;
  FC2SecureStream stream_;
  std::array<std::uint8_t, nonceBytes> localNonce_{};
  int handshakeStage_ = 0;
  bool closed_ = false;
  std::optional<runtime::Waiter<void, FC2Error>> handshakeContinuation_;
  std::unique_ptr<platform::WebSocket> socket_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
