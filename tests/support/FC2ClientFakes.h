#pragma once
// What the FC2 remote client is built from in a component test or benchmark, on fakes: the
// in-memory WebSocket with the scripted FC2 server behind it (found through the fake tool
// runner), the inline background runner, the secret store, the QR reader on a fake screen, and a
// client identity. A mixin over the part that owns the loop and the user defaults, so that the
// puck side (PuckStack) can be that part and both share them; alone it takes LoopAndDefaults.
// Members are declared in the order they must be built, so a fixture may derive from it and name
// them directly; what it builds on them (the client) it declares after, so that goes first.

#include "companion/FC2Discovery.h"
#include "companion/FC2QRReader.h"
#include "platform/fake/ProcessRunner.h"
#include "platform/fake/QRCodeDecoder.h"
#include "platform/fake/ScreenCapture.h"
#include "platform/fake/SecretStore.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WebSocket.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/VirtualLoop.h"

#include "FC2ClientIdentity.h"
#include "ScriptedFC2Server.h"

#include <utility>

namespace dialgrove::testing {

struct LoopAndDefaults {
  runtime::VirtualLoop loop;
  platform::fake::UserDefaults defaults;
};

template <typename Base = LoopAndDefaults>
struct FC2ClientFakes : Base, FC2ClientIdentity {
  template <typename... Arguments>
  explicit FC2ClientFakes(Arguments &&...arguments) : Base(std::forward<Arguments>(arguments)...) {}

  // Discovery as the client runs it here: the scripted server's stand-in tool only.
  FC2Discovery discovery() { return FC2Discovery(runner, {ScriptedFC2Server::tool, ""}); }

  // The identity stored as a finished pairing leaves it, and approved by FC2.
  void pairWithFC2() {
    storePaired(secrets, this->defaults);
    server.approvedKeys.insert(publicHex());
  }

  platform::fake::WebSocketConnector connector{this->loop};
  platform::fake::ProcessRunner runner;
  runtime::InlineRunner background;
  platform::fake::SecretStore secrets;
  platform::fake::ScreenCapture screen;
  platform::fake::QRCodeDecoder decoder;
  FC2QRReader qrReader{this->loop, background, screen, decoder};
  ScriptedFC2Server server{connector, runner};
};

} // namespace dialgrove::testing
