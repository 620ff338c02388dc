/*
 * Runs the Qt WebSocket client against servers on the loopback address, all within one thread and
 * one event loop. Callbacks append to a shared log and list of closures, and a closure quits the
 * loop, so each test starts a connection, calls exec() and then inspects what was recorded. The
 * cases cover a full exchange, a refused upgrade, a port without a listener and a server that
 * never answers. The reading of a status from error text is checked separately, without a
 * connection.
 */
#include "platform/qt/WebSocket.h"

#include "platform/qt/QtLoop.h"

#include "TestApplication.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::WebSocketClosure;
using platform::WebSocketEvents;

class QtWebSocketTest : public ::testing::Test {
protected:
  // Runs the event loop until quit() or a safety bound, so a fault cannot hang ctest.
  void exec() {
    QTimer::singleShot(15000, &app, [this] {
      timedOut = true;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
    ASSERT_FALSE(timedOut) << "the event loop was never told to quit";
  }

  // The callbacks capture the fixture, so they must not run after it is gone. Only closed quits
  // the loop; the others just record, and a test may replace one before connecting.
  WebSocketEvents recordingEvents() {
    WebSocketEvents events;
    events.connected = [this] { log.push_back("connected"); };
    events.binaryMessage = [this](std::vector<std::uint8_t> bytes) {
      log.push_back("binary " + std::string(bytes.begin(), bytes.end()));
    };
    events.textMessage = [this](std::string text) { log.push_back("text " + text); };
    events.pong = [this] { log.push_back("pong"); };
    events.closed = [this](const WebSocketClosure &c) {
      closures.push_back(c);
      QCoreApplication::quit();
    };
    return events;
  }

  // The order of these members matters: the application must exist before the loop, and the
  // connector holds on to the loop. They are destroyed in reverse.
  testing::TestApplication app{"websockettest"};
  platform::qt::QtLoop loop;
  platform::qt::WebSocketConnector connector{loop};
  std::vector<std::string> log;
  std::vector<WebSocketClosure> closures;
  bool timedOut = false;
};

TEST_F(QtWebSocketTest, TalksToALoopbackServerAndClosesWithCode1000) {
  QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // Declared after the server so that it is destroyed first; the server is the Qt parent of its
  // pending connections.
  std::unique_ptr<QWebSocket> serverSide;
  QString origin, path;
  std::optional<int> closeCode;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    serverSide.reset(server.nextPendingConnection());
    origin = serverSide->origin();
    path = serverSide->requestUrl().path();
    QObject::connect(serverSide.get(), &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray &m) { serverSide->sendBinaryMessage("re:" + m); });
    QObject::connect(serverSide.get(), &QWebSocket::textMessageReceived,
                     [&](const QString &m) { serverSide->sendTextMessage("re:" + m); });
    QObject::connect(serverSide.get(), &QWebSocket::disconnected,
                     [&] { closeCode = static_cast<int>(serverSide->closeCode()); });
  });

  auto events = recordingEvents();
  std::unique_ptr<platform::WebSocket> socket;
  // Captures the socket variable by reference because it is assigned only below. The handler runs
  // from the event loop, by which time it is set, and closes once the last expected reply is in.
  events.textMessage = [&](std::string text) {
    log.push_back("text " + text);
    socket->close();
  };
  socket = connector.connect({"ws://127.0.0.1:" + std::to_string(server.serverPort()) + "/abc",
                              "capacitor://localhost", 60.0},
                             events);
  // Sent before the upgrade completes: queued, and sent in order once it has.
  const std::string hello = "hello";
  socket->sendBinary({reinterpret_cast<const std::uint8_t *>(hello.data()), hello.size()});
  socket->ping();
  socket->sendText("ping-me");
  exec();

  EXPECT_EQ(origin, "capacitor://localhost");
  EXPECT_EQ(path, "/abc");
  // The pong sits between the two echoes, so the ping kept its place in the queue.
  EXPECT_EQ(log,
            (std::vector<std::string>{"connected", "binary re:hello", "pong", "text re:ping-me"}));
  ASSERT_EQ(closures.size(), 1u);
  EXPECT_EQ(closures[0].error, "");
  EXPECT_TRUE(closures[0].wasConnected);
  // The client's closure has ended the first loop, possibly before the server noticed the
  // disconnect. Another 200 ms of events lets it record the close code.
  QCoreApplication::processEvents();
  QTimer::singleShot(200, &app, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  EXPECT_EQ(closeCode, 1000);
}

TEST_F(QtWebSocketTest, ARefusedUpgradeReportsItsHTTPStatusEvenIfTheServerKeepsTheSocketOpen) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // Keeps the accepted connections open, so the client has to finish from the response alone and
  // cannot rely on a disconnect.
  std::vector<std::unique_ptr<QTcpSocket>> held;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    held.emplace_back(server.nextPendingConnection());
    QTcpSocket *s = held.back().get();
    QObject::connect(s, &QTcpSocket::readyRead, [s] {
      s->readAll();
      s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
  });
  auto socket = connector.connect(
      {"ws://127.0.0.1:" + std::to_string(server.serverPort()) + "/key", "o", 60.0},
      recordingEvents());
  exec();
  ASSERT_EQ(closures.size(), 1u);
  EXPECT_EQ(closures[0].httpStatus, 404);
  EXPECT_FALSE(closures[0].wasConnected);
  EXPECT_NE(closures[0].error, "");
  // The connected callback must not fire for a refused upgrade.
  EXPECT_TRUE(log.empty());
}

TEST_F(QtWebSocketTest, NoServerOrNoAnswerEndsWithAnError) {
  // A port nobody listens on: take one and close it again.
  quint16 freePort = 0;
  {
    // Port 0 lets the system choose a free port. The probe closes at the end of the block, which
    // leaves that port without a listener.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    freePort = probe.serverPort();
  }
  auto refused = connector.connect({"ws://127.0.0.1:" + std::to_string(freePort) + "/", "", 60.0},
                                   recordingEvents());
  exec();
  ASSERT_EQ(closures.size(), 1u);
  EXPECT_NE(closures[0].error, "");
  EXPECT_EQ(closures[0].httpStatus, std::nullopt);

  // A server that accepts the connection and never answers the upgrade: our own time-out.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  // The limit of 0.2 s is far below the 15 s bound in exec(), so the client's own time-out ends
  // the wait.
  auto stalled = connector.connect(
      {"ws://127.0.0.1:" + std::to_string(silent.serverPort()) + "/", "", 0.2}, recordingEvents());
  exec();
  // Closures add up within a test: the first belongs to the refused connection, the second to this
  // one.
  ASSERT_EQ(closures.size(), 2u);
  EXPECT_EQ(closures[1].error, "The WebSocket upgrade timed out");
}

TEST(QtWebSocketStatusTest, ReadsTheStatusFromQtsErrorText) {
  using platform::qt::WebSocketConnector;
  EXPECT_EQ(
      WebSocketConnector::httpStatus(
          "QWebSocketPrivate::processHandshake: Unhandled http status code: 404 (Not Found)."),
      404);
  EXPECT_EQ(WebSocketConnector::httpStatus("status code: 503"), 503);
  EXPECT_EQ(WebSocketConnector::httpStatus("Connection refused"), std::nullopt);
  // The marker without digits after it gives no status rather than 0.
  EXPECT_EQ(WebSocketConnector::httpStatus("status code: x"), std::nullopt);
}

} // namespace
} // namespace dialgrove
