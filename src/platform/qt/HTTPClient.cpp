/*
 * Sends HTTP requests through one QNetworkAccessManager and reports each outcome through the
 * caller's done callback. send() starts a reply, pairs it with an Exchange in State::running, and
 * wires the reply's signals and two timers to it. Completion and time-out both arrive as the
 * reply's finished() signal, so State::finish() is the one place that takes an exchange out of the
 * map, builds the result and calls done. A URL that is refused gets its error from a zero-delay
 * timer instead and has no map entry.
 */
#include "platform/qt/HTTPClient.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace dialgrove::platform::qt {

namespace {

// The negated test also catches NaN, so zero, negative and NaN limits all become 1 ms. Rounding up
// keeps a short limit from becoming 0: 0.0004 s gives 1 ms, and 1.2345 s gives 1235 ms. Infinity
// ends at the cap.
std::chrono::milliseconds toMilliseconds(double seconds) {
  if (!(seconds > 0)) {
    return std::chrono::milliseconds(1);
  }
  // QTimer takes an int of milliseconds; anything longer than that is as good as never.
  const double ms = std::ceil(seconds * 1000.0);
  const double cap = static_cast<double>(std::numeric_limits<int>::max());
  return std::chrono::milliseconds(static_cast<long long>(ms < cap ? ms : cap));
}

// Errors below the HTTP layer: no answer to read, whatever Qt left in the status attribute.
bool isTransportError(QNetworkReply::NetworkError error) {
  // Qt numbers network and proxy errors below 200 and content errors such as a 404 from 201 up, so
  // an HTTP error status still reaches the caller as a response.
  const int code = static_cast<int>(error);
  return code >= 1 && code < 200;
}

QByteArray toQByteArray(const std::string &text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// One running exchange; owned by State::running, keyed by its reply.
struct Exchange {
  QNetworkReply *reply = nullptr;
  HTTPClient::Done done;
  HTTPClient::Progress progress;
  // Children of the reply, so they go with it (never inside their own time-out signal).
  QTimer *idle = nullptr;
  QTimer *total = nullptr;
  bool timedOut = false;
};

struct HTTPClient::State {
  QNetworkAccessManager manager;
  std::map<QNetworkReply *, std::unique_ptr<Exchange>> running;

  // Taking the entry out of the map first makes a repeated call for the same reply return early,
  // and lets done start another send() without meeting this one.
  void finish(QNetworkReply *reply) {
    auto it = running.find(reply);
    if (it == running.end()) {
      return;
    }
    std::unique_ptr<Exchange> exchange = std::move(it->second);
    running.erase(it);
    // The reply and its timers live on until deleteLater() takes effect, but the exchange is freed
    // when this method returns. Stopping the timers and disconnecting the reply keeps their
    // lambdas from using the freed pointer.
    exchange->idle->stop();
    exchange->total->stop();
    reply->disconnect();
    reply->deleteLater();

    Result result = [&]() -> Result {
      // Checked before the reply's own error, because abort() leaves a cancellation error there
      // that would hide the time-out.
      if (exchange->timedOut) {
        return Unexpected(HTTPError{timedOutDescription});
      }
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (isTransportError(reply->error()) || !status.isValid()) {
        return Unexpected(HTTPError{reply->errorString().toStdString()});
      }
      HTTPResponse response;
      response.statusCode = status.toInt();
      const QByteArray body = reply->readAll();
      response.body.assign(body.begin(), body.end());
      return response;
    }();
    if (exchange->done) {
      exchange->done(std::move(result));
    }
  }
};

HTTPClient::HTTPClient() : state_(std::make_unique<State>()) {
  // Each exchange stands alone, as an ephemeral session's would.
  state_->manager.setCookieJar(nullptr);
}

HTTPClient::~HTTPClient() {
  auto running = std::move(state_->running);
  for (auto &[reply, exchange] : running) {
    // abort() emits finished() synchronously; disconnecting first keeps that signal from reaching
    // State::finish() and calling done.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  }
}

void HTTPClient::send(HTTPRequest request, Done done, Progress progress) {
  const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
    // Delivered as later work would be: never inside send().
    QTimer::singleShot(0, &state_->manager, [done = std::move(done)] {
      if (done) {
        done(Unexpected(HTTPError{"unsupported URL"}));
      }
    });
    return;
  }
  QNetworkRequest qRequest(url);
  qRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  qRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  for (const auto &[name, value] : request.headers) {
    qRequest.setRawHeader(toQByteArray(name), toQByteArray(value));
  }
  const QByteArray body(reinterpret_cast<const char *>(request.body.data()),
                        static_cast<qsizetype>(request.body.size()));

  QNetworkReply *reply = nullptr;
  if (request.method == "GET") {
    reply = state_->manager.get(qRequest);
  } else {
    reply = state_->manager.sendCustomRequest(qRequest, toQByteArray(request.method), body);
  }

  auto exchange = std::make_unique<Exchange>();
  exchange->reply = reply;
  exchange->done = std::move(done);
  exchange->progress = std::move(progress);
  exchange->idle = new QTimer(reply);
  exchange->total = new QTimer(reply);
  exchange->idle->setSingleShot(true);
  exchange->total->setSingleShot(true);
  exchange->idle->setTimerType(Qt::PreciseTimer);
  exchange->total->setTimerType(Qt::PreciseTimer);
  exchange->idle->setInterval(toMilliseconds(request.idleTimeoutSeconds));
  exchange->total->setInterval(toMilliseconds(request.totalTimeoutSeconds));

  // Moving the unique_ptr into the map does not move the Exchange, so this pointer holds until
  // finish() frees it.
  Exchange *raw = exchange.get();
  State *state = state_.get();
  auto timeOut = [raw] {
    // The flag must be set before abort(), which runs finish() and frees the exchange before it
    // returns; raw must not be touched after that.
    raw->timedOut = true;
    raw->reply->abort(); // emits finished(), which reports the time-out
  };
  QObject::connect(raw->idle, &QTimer::timeout, reply, timeOut);
  QObject::connect(raw->total, &QTimer::timeout, reply, timeOut);
  // start() on a running timer restarts it, so traffic in either direction extends the idle limit.
  // The total timer is started once and bounds the whole exchange.
  auto activity = [raw] { raw->idle->start(); };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, activity);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, activity);
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [raw](qint64 sent, qint64 total) {
    raw->idle->start();
    if (raw->progress) {
      raw->progress(sent, total);
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [state, reply] { state->finish(reply); });
  // The entry must exist before control returns to the event loop, since finish() ignores a reply
  // it cannot find and done would not be called.
  state_->running.emplace(reply, std::move(exchange));
  raw->idle->start();
  raw->total->start();
}

} // namespace dialgrove::platform::qt
