// The remote client on the production loop and WebSockets, against a scripted FC2 listening on
// 127.0.0.1: sync, values, a change notified, a poll, and a reconnect after a drop.

#include "companion/FC2RemoteClient.h"
#include "core/FC2LevelTaper.h"
#include "platform/fake/ProcessRunner.h"
#include "platform/fake/QRCodeDecoder.h"
#include "platform/fake/ScreenCapture.h"
#include "platform/fake/SecretStore.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WebSocket.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/WebSocket.h"
#include "runtime/BackgroundRunner.h"

#include "FC2ClientIdentity.h"
#include "ScriptedFC2Server.h"
#include "TestApplication.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace dialgrove {
namespace {

using testing::Bytes;

// Drives a real FC2RemoteClient over Qt WebSockets on localhost, with a ScriptedFC2Server
// answering at the other end. The constructor wires both ends: accept() turns each incoming socket
// into a server session, and the client's updates and status changes flow back into `updates` and
// check(). A test calls waitFor(), which spins the Qt event loop, and check() ends that loop once
// the stored `until` condition holds. Everything shares one fixture, so the order of the members
// also sets the order of teardown.
class FC2RemoteClientLoopbackTest : public ::testing::Test {
protected:
  FC2RemoteClientLoopbackTest() {
    // Port 0 makes the system pick a free port, so listening has to come before serverPort() is
    // read.
    EXPECT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    server.securePort = listener.serverPort();
    QObject::connect(&listener, &QWebSocketServer::newConnection, [this] { accept(); });

    const testing::FC2ClientIdentity identity;
    // The pairing goes into the stores before the client is built on them, and the server approves
    // the same public key, so no pairing step is needed in the test.
    identity.storePaired(secrets, defaults);
    server.approvedKeys.insert(identity.publicHex());

    client = std::make_unique<FC2RemoteClient>(
        loop, sockets, FC2Discovery(runner, {testing::ScriptedFC2Server::tool, ""}), background,
        secrets, defaults, log, qrReader);
    client->setValuesDumped(true);
    client->onUpdate = [this](const FC2StateUpdate &u) {
      updates.push_back(u);
      check();
    };
    statusWatch = client->status.subscribe([this](const FC2SyncStatus &) { check(); });
  }

  // Hands one connected socket to the scripted server. The session gets three closures over the
  // raw socket: send, drop and "is it closed"; `connections` keeps the socket alive for them until
  // the fixture ends.
  void accept() {
    QWebSocket *socket = listener.nextPendingConnection();
    connections.emplace_back(socket);
    // The key is the request path without its leading slash: "/ab12" gives "ab12".
    const std::string key = socket->requestUrl().path().mid(1).toStdString();
    auto *session = server.open(
        key,
        [socket](const Bytes &bytes) {
          socket->sendBinaryMessage(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<qsizetype>(bytes.size())));
        },
        [socket] { socket->abort(); },
        [socket] { return socket->state() != QAbstractSocket::ConnectedState; });
    // Without a session there is nothing to receive messages, so the socket is closed before any
    // handler is connected to it.
    if (!session) {
      socket->close();
      return;
    }
    QObject::connect(socket, &QWebSocket::binaryMessageReceived,
                     [this, session](const QByteArray &m) {
                       server.receive(*session, Bytes(m.begin(), m.end()));
                     });
  }

  // Runs the event loop until `condition` holds, within a bound so a fault cannot hang ctest.
  bool waitFor(std::function<bool()> condition, int milliseconds = 10000) {
    until = std::move(condition);
    // Tested before the loop starts, because a condition that already holds may cause no further
    // event, and then nothing would call check().
    if (until()) {
      return true;
    }
    bool bounded = false;
    QTimer::singleShot(milliseconds, &app, [&] {
      bounded = true;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
    const bool met = until();
    until = nullptr;
    // A condition that becomes true only after the bound has fired still counts as a failure.
    return met && !bounded;
  }
  // Conditions are looked at again only where this is called: on an update, on a status change, or
  // by a test's own callback.
  void check() {
    if (until && until()) {
      QCoreApplication::quit();
    }
  }
  bool synced() const { return client->status->kind() == FC2SyncStatus::Kind::synced; }

  testing::TestApplication app{"loopbacktest"};
  platform::qt::QtLoop loop;
  platform::qt::WebSocketConnector sockets{loop};
  QWebSocketServer listener{"fc2", QWebSocketServer::NonSecureMode};
  std::vector<std::unique_ptr<QWebSocket>> connections;
  // The scripted server's constructor takes a fake connector; the client is given `sockets`
  // instead, so its traffic crosses the listener.
  platform::fake::WebSocketConnector unusedFakeSockets{loop};
  platform::fake::ProcessRunner runner;
  testing::ScriptedFC2Server server{unusedFakeSockets, runner};
  platform::fake::SecretStore secrets;
  platform::fake::UserDefaults defaults;
  platform::fake::SystemLog log;
  std::vector<FC2StateUpdate> updates;
  std::function<bool()> until;
  runtime::ThreadRunner background;
  platform::fake::ScreenCapture screen;
  platform::fake::QRCodeDecoder decoder;
  FC2QRReader qrReader{loop, background, screen, decoder};
  // Declared after the loop, stores and reader it is built on, so it is destroyed before them;
  // `statusWatch` goes earlier still.
  std::unique_ptr<FC2RemoteClient> client;
  runtime::Subscription statusWatch;
};

TEST_F(FC2RemoteClientLoopbackTest, SyncsFollowsChangesAndReconnectsAfterADrop) {
  client->start();
  ASSERT_TRUE(waitFor([this] { return synced() && updates.size() >= 5; }));
  EXPECT_EQ(updates.front(), (FC2StateUpdate{28, 95}));

  updates.clear();
  server.setGain(232, -12.0f);
  ASSERT_TRUE(waitFor([this] { return !updates.empty(); }));
  EXPECT_EQ(updates.front(), (FC2StateUpdate{28, FC2LevelTaper::mixerCC(-12.0)}));

  // The first poll after connecting emits every polled value once.
  updates.clear();
  bool polled = false;
  client->pollState([&] {
    polled = true;
    // The end of a poll is neither an update nor a status change, so the callback has to wake
    // waitFor() itself.
    check();
  });
  ASSERT_TRUE(waitFor([&] { return polled; }));
  EXPECT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates.front(), (FC2StateUpdate{28, FC2LevelTaper::mixerCC(-12.0)}));

  server.dropAll();
  // Waits to see the client leave the synced state first; otherwise the next wait could succeed at
  // once on the old connection's status.
  ASSERT_TRUE(
      waitFor([this] { return client->status->kind() == FC2SyncStatus::Kind::connecting; }));
  ASSERT_TRUE(waitFor([this] { return synced(); }, 15000));
  // The first connection and the one after the drop.
  EXPECT_EQ(server.sessionCount(), 2u);
}

} // namespace
} // namespace dialgrove
