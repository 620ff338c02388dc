/*
 * Wraps a QWebSocket in a Connection that opens on construction and reports through handlers run
 * from the loop. Signals from the socket land in small lambdas or in onConnected(), onError() and
 * onDisconnected(), which post events instead of calling handlers directly. Sends made before the
 * upgrade completes wait in a queue that onConnected() flushes in order. Refusal, time-out, an
 * early close() and disconnection all meet in finish(), which posts the closed event at most once.
 */
#include "platform/qt/WebSocket.h"

#include "runtime/Lifetime.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove::platform::qt {
namespace {

// Three flags carry the state, and none is ever reset: connected_ once the upgrade succeeds,
// closing_ once close() is accepted, and finished_ once the closure has been posted.
class Connection final : public platform::WebSocket {
public:
  Connection(runtime::Loop &loop, const WebSocketRequest &request, WebSocketEvents handlers)
      : loop_(loop), events_(std::move(handlers)),
        socket_(std::make_unique<QWebSocket>(QString::fromStdString(request.origin))) {
    QObject::connect(socket_.get(), &QWebSocket::connected, [this] { onConnected(); });
    QObject::connect(socket_.get(), &QWebSocket::disconnected, [this] { onDisconnected(); });
    QObject::connect(socket_.get(), &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray &message) {
                       // The message is copied because the signal's reference need not outlive the
                       // signal, while the event runs later.
                       post([bytes = std::vector<std::uint8_t>(message.begin(), message.end())](
                                WebSocketEvents &events) mutable {
                         // The handler is copied to a local before the call: it may destroy the
                         // connection, and events_ with it, while it is still running.
                         if (auto handler = events.binaryMessage) {
                           handler(std::move(bytes));
                         }
                       });
                     });
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived,
                     [this](const QString &message) {
                       post([text = message.toStdString()](WebSocketEvents &events) mutable {
                         if (auto handler = events.textMessage) {
                           handler(std::move(text));
                         }
                       });
                     });
    QObject::connect(socket_.get(), &QWebSocket::pong, [this](quint64, const QByteArray &) {
      post([](WebSocketEvents &events) {
        if (auto handler = events.pong) {
          handler();
        }
      });
    });
    QObject::connect(socket_.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { onError(); });

    // A zero, negative or NaN limit becomes 0, which makes the timer due on the event loop's next
    // pass.
    const double seconds = request.timeoutSeconds > 0 ? request.timeoutSeconds : 0.0;
    upgradeTimer_.setSingleShot(true);
    upgradeTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&upgradeTimer_, &QTimer::timeout, [this] {
      if (!connected_) {
        finish("The WebSocket upgrade timed out", std::nullopt);
      }
    });
    upgradeTimer_.start(
        std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000))));

    QNetworkRequest networkRequest(QUrl(QString::fromStdString(request.url)));
    socket_->open(networkRequest);
  }

  // Expiring the lifetime drops events already posted that would use this object. The signals are
  // disconnected before abort(), which could otherwise call back into an object being destroyed.
  ~Connection() override {
    lifetime_.expire();
    upgradeTimer_.stop();
    QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
    socket_->abort();
  }

  void sendBinary(std::span<const std::uint8_t> bytes) override {
    if (finished_) {
      return;
    }
    QByteArray message(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<qsizetype>(bytes.size()));
    if (connected_) {
      socket_->sendBinaryMessage(message);
    } else {
      // The queued QByteArray owns a copy, so the caller's span need only last for the call.
      queued_.push_back({Queued::Kind::binary, std::move(message)});
    }
  }

  void sendText(std::string_view text) override {
    if (finished_) {
      return;
    }
    QByteArray message(text.data(), static_cast<qsizetype>(text.size()));
    if (connected_) {
      socket_->sendTextMessage(QString::fromUtf8(message));
    } else {
      queued_.push_back({Queued::Kind::text, std::move(message)});
    }
  }

  void ping() override {
    if (finished_) {
      return;
    }
    if (connected_) {
      socket_->ping();
    } else {
      queued_.push_back({Queued::Kind::ping, {}});
    }
  }

  // On an open connection this starts the closing handshake, and the closure is reported when Qt
  // signals the disconnection. Before the upgrade there is no handshake to wait for, so the
  // closure is posted from here with an empty error.
  void close() override {
    if (finished_ || closing_) {
      return;
    }
    closing_ = true;
    if (connected_) {
      socket_->close(QWebSocketProtocol::CloseCodeNormal);
    } else {
      finish("", std::nullopt);
    }
  }

private:
  struct Queued {
    enum class Kind { binary, text, ping };
    Kind kind;
    QByteArray bytes;
  };

  // The guard ties the event to this object's lifetime: if the connection is destroyed before the
  // loop gets to it, the event is dropped and events_ is not touched.
  template <class F>
  void post(F event) {
    loop_.post(lifetime_.guard([this, event = std::move(event)]() mutable { event(events_); }));
  }

  void onConnected() {
    if (finished_) {
      return;
    }
    connected_ = true;
    upgradeTimer_.stop();
    // Posted before the queue is flushed, so the connected event is ahead of any event caused by
    // an answer to the queued messages.
    post([](WebSocketEvents &events) {
      if (auto handler = events.connected) {
        handler();
      }
    });
    auto queued = std::move(queued_);
    queued_.clear();
    for (Queued &item : queued) {
      switch (item.kind) {
      case Queued::Kind::binary:
        socket_->sendBinaryMessage(item.bytes);
        break;
      case Queued::Kind::text:
        socket_->sendTextMessage(QString::fromUtf8(item.bytes));
        break;
      case Queued::Kind::ping:
        socket_->ping();
        break;
      }
    }
  }

  void onError() {
    if (finished_) {
      return;
    }
    const std::string text = socket_->errorString().toStdString();
    if (!connected_) {
      // A refused upgrade: later errors (the remote host closing) overwrite this text.
      finish(text, WebSocketConnector::httpStatus(text));
      return;
    }
    // After the upgrade an error is only recorded, and the first one wins; onDisconnected()
    // reports it when the socket goes down.
    if (firstError_.empty()) {
      firstError_ = text;
    }
  }

  void onDisconnected() {
    if (finished_) {
      return;
    }
    std::string error = firstError_;
    // With no recorded error, a disconnection the caller did not ask for is explained by its close
    // code: 1001 gives "The connection was closed (code 1001)", while the normal code, 1000,
    // leaves the error empty.
    if (error.empty() && !closing_) {
      const auto code = socket_->closeCode();
      if (!connected_) {
        error = socket_->errorString().toStdString();
      } else if (code != QWebSocketProtocol::CloseCodeNormal) {
        error = "The connection was closed (code " + std::to_string(static_cast<int>(code)) + ")";
      }
    }
    finish(std::move(error), WebSocketConnector::httpStatus(error));
  }

  void finish(std::string error, std::optional<int> httpStatus) {
    if (finished_) {
      return;
    }
    finished_ = true;
    upgradeTimer_.stop();
    queued_.clear();
    if (!error.empty() && socket_->state() != QAbstractSocket::UnconnectedState) {
      // Signals from the abort would come back in here; finished_ already stops them.
      socket_->abort();
    }
    // connected_ stays true after a disconnection, so the closure tells a connection that was once
    // open from one that never opened.
    WebSocketClosure closure{std::move(error), httpStatus, connected_};
    post([closure = std::move(closure)](WebSocketEvents &events) {
      if (auto handler = events.closed) {
        handler(closure);
      }
    });
  }

  runtime::Loop &loop_;
  WebSocketEvents events_;
  std::unique_ptr<QWebSocket> socket_;
  QTimer upgradeTimer_;
  std::vector<Queued> queued_;
  std::string firstError_;
  bool connected_ = false;
  bool closing_ = false;
  bool finished_ = false;
  runtime::LifetimeToken lifetime_;
};

} // namespace

std::unique_ptr<platform::WebSocket> WebSocketConnector::connect(const WebSocketRequest &request,
                                                                 WebSocketEvents events) {
  return std::make_unique<Connection>(loop_, request, std::move(events));
}

// Reads at most three digits after the first marker, which also keeps the int from overflowing:
// "status code: 404 (Not Found)" builds 4, 40, 404. Text without the marker, or with no digit
// right after it, gives absent.
std::optional<int> WebSocketConnector::httpStatus(std::string_view errorText) {
  static constexpr std::string_view marker = "status code: ";
  const auto at = errorText.find(marker);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  int status = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + marker.size(); i < errorText.size() && digits < 3; ++i, ++digits) {
    const char c = errorText[i];
    if (c < '0' || c > '9') {
      break;
    }
    status = status * 10 + (c - '0');
  }
  if (digits == 0) {
    return std::nullopt;
  }
  return status;
}

} // namespace dialgrove::platform::qt
