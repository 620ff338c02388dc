#include "tools/fc2-emulator/Emulator.h"

#include "core/Hex.h"
#include "core/OCP1Codec.h"
#include "tools/fc2-emulator/OCP1ServerCodec.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>

namespace dialgrove::fc2emulator {

namespace {

using json = nlohmann::json;

// Longest request head the secure port reads before deciding about the client key.
constexpr qint64 maxRequestHead = 8192;
// How long a client of the secure port may take to send its request head before the socket is
// aborted.
constexpr int gateMilliseconds = 10000;
// Longest script line; anything longer is refused rather than buffered without end.
constexpr std::size_t maxLineLength = 65536;

// A view, not a copy: it is valid only while the QByteArray lives and is not changed.
std::span<const std::uint8_t> bytesOf(const QByteArray &bytes) {
  return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

QByteArray toQByteArray(std::span<const std::uint8_t> bytes) {
  return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

json reply(bool ok, std::string_view command, std::string_view error = {}) {
  json out{{"event", "reply"}, {"command", command}, {"ok", ok}};
  if (!ok) {
    out["error"] = error;
  }
  return out;
}

std::string describe(SecureStream::Failure failure) {
  switch (failure) {
  case SecureStream::Failure::authenticationFailed:
    return "record authentication failed";
  case SecureStream::Failure::badClientNonce:
    return "client nonce is not 32 bytes";
  case SecureStream::Failure::nonceEchoMismatch:
    return "client did not return the server nonce";
  case SecureStream::Failure::badHeader:
    return "bad stream header";
  }
  return "unknown failure";
}

// Single quotes keep the shell from expanding anything in a path. A quote inside has to close the
// string, add an escaped quote and open it again, so it's becomes 'it'\''s'.
std::string quotedForShell(const std::string &text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

} // namespace

// One accepted WebSocket client. Handlers, timers and held messages refer to it by id and look it
// up again when they run, because the entry may be gone by then; ids come from a counter and are
// not handed out twice.
struct Emulator::Connection {
  std::uint64_t id = 0;
  QWebSocket *socket = nullptr;
  bool secure = false;
  // Decoded from the request path of a secure connection and empty on an onboarding one. Revoking
  // a key compares against it to find the sessions to close.
  std::vector<std::uint8_t> clientKey;
  // Null on an onboarding connection, so code must test secure before using it.
  std::unique_ptr<SecureStream> stream;
  std::vector<Subscription> subscriptions;
  // Set by close and not cleared again. From then on incoming messages are ignored and outgoing
  // ones dropped, although the entry stays in connections_ until the socket reports its
  // disconnection.
  bool closing = false;
};

// Wires up the handlers; nothing listens until start. Both WebSocket servers are in non-secure
// mode because the secure port's encryption is done by SecureStream inside the messages, not by
// TLS. secureServer_ does not listen itself: secureListener_ takes the TCP connections, and gate
// hands over those that pass.
Emulator::Emulator(EmulatorOptions options)
    : options_(std::move(options)),
      onboardingServer_(QStringLiteral("Focusrite Control 2"), QWebSocketServer::NonSecureMode),
      secureServer_(QStringLiteral("Focusrite Control 2"), QWebSocketServer::NonSecureMode) {
  for (const auto &key : options_.approvedKeys) {
    approved_.insert(key);
  }
  connect(&onboardingServer_, &QWebSocketServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is emptied each time. The
    // other listeners do the same.
    while (QWebSocket *socket = onboardingServer_.nextPendingConnection()) {
      accept(socket, false);
    }
  });
  connect(&secureServer_, &QWebSocketServer::newConnection, this, [this] {
    while (QWebSocket *socket = secureServer_.nextPendingConnection()) {
      accept(socket, true);
    }
  });
  connect(&secureListener_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket *socket = secureListener_.nextPendingConnection()) {
      gate(socket);
    }
  });
  connect(&controlServer_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket *socket = controlServer_.nextPendingConnection()) {
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // Only complete lines are run, several in one go if they arrived together; an unfinished
        // one stays in the socket until the rest comes.
        while (socket->canReadLine()) {
          const QByteArray line = socket->readLine().trimmed();
          if (line.isEmpty()) {
            continue;
          }
          // Each command gets one line of JSON back. Replies can quote the command's own text, and
          // with the replace handler bytes that are not UTF-8 become a substitute character; by
          // default dump would throw on them.
          socket->write(QByteArray::fromStdString(
              run(line.toStdString()).dump(-1, ' ', false, json::error_handler_t::replace) + "\n"));
        }
        // Tested after the complete lines are taken, so only an unfinished line counts here.
        if (static_cast<std::size_t>(socket->bytesAvailable()) > maxLineLength) {
          socket->write(QByteArray::fromStdString(reply(false, "", "line too long").dump() + "\n"));
          socket->disconnectFromHost();
        }
      });
    }
  });
  connect(&keepAliveTimer_, &QTimer::timeout, this, [this] { sendKeepAlives(); });
}

// Withdraws what was announced, so that no client is sent to ports that are about to close, then
// wipes the secret key from memory.
Emulator::~Emulator() {
  publishThroughAvahi(false);
  if (announcementFile_) {
    std::error_code ignored;
    std::filesystem::remove(*announcementFile_, ignored);
  }
  sodium_memzero(secretKey_.data(), secretKey_.size());
}

// Writes one event as a line of JSON to standard output and flushes it, so that a script reading
// the pipe sees it at once. Text that is not UTF-8 is replaced rather than allowed to throw.
void Emulator::report(const json &event) {
  std::cout << event.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

// Fills in the key pair. Without an identity file the pair is new on each run; otherwise the
// file's secret key is read, or a new one is made and stored if the file cannot be opened for
// reading. Only the secret half is stored. Returns an error text, or nullopt on success.
std::optional<std::string> Emulator::loadIdentity() {
  if (!options_.identityFile) {
    crypto_kx_keypair(publicKey_.data(), secretKey_.data());
    return std::nullopt;
  }
  const std::filesystem::path &path = *options_.identityFile;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Line ends and spaces are stripped because the file is written with a newline after the key,
    // and only the digits are to be decoded.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    auto key = unhex(text);
    sodium_memzero(text.data(), text.size());
    if (!key || key->size() != secretKey_.size()) {
      // Kept as it is: it may be someone's key, and replacing it would lose the pairing.
      return "the identity file " + path.string() + " does not hold a 32-byte key in hexadecimal";
    }
    std::copy(key->begin(), key->end(), secretKey_.begin());
    sodium_memzero(key->data(), key->size());
    // The public key follows from the secret one, so a stored identity gives clients the same
    // public key on each run.
    crypto_scalarmult_base(publicKey_.data(), secretKey_.data());
    return std::nullopt;
  }
  crypto_kx_keypair(publicKey_.data(), secretKey_.data());
  // O_EXCL makes this fail if the file exists after all, for instance when it is there but
  // unreadable, so an existing key is not overwritten. The mode lets only the owner read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    return "cannot create the identity file " + path.string() + ": " + std::strerror(errno);
  }
  std::string text = hex(secretKey_) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  sodium_memzero(text.data(), text.size());
  ::close(fd);
  if (!written) {
    return "cannot write the identity file " + path.string();
  }
  return std::nullopt;
}

std::optional<std::string> Emulator::loadApprovedKeys() {
  if (!options_.approvedKeysFile) {
    return std::nullopt;
  }
  std::ifstream in(*options_.approvedKeysFile, std::ios::binary);
  // A file that cannot be opened counts as no approvals yet; approve creates it when the first key
  // is saved.
  if (!in) {
    return std::nullopt;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    auto key = unhex(line);
    if (!key || key->size() != 32) {
      // Left as it is, so that no approval in it is lost.
      return "line " + std::to_string(number) + " of " + options_.approvedKeysFile->string() +
             " is not a key of 64 hexadecimal digits";
    }
    approved_.insert(std::move(*key));
  }
  return std::nullopt;
}

// Updates the set in memory first and then writes the whole set out again. Without a file the
// change lasts only for this run. If the rename fails the change still holds in memory, and an
// error event is reported.
void Emulator::approve(const std::vector<std::uint8_t> &key, bool approved) {
  if (approved) {
    approved_.insert(key);
  } else {
    approved_.erase(key);
  }
  if (!options_.approvedKeysFile) {
    return;
  }
  std::filesystem::path temporary = *options_.approvedKeysFile;
  temporary += ".tmp";
  {
    // The inner block closes the stream, so its content is flushed before the rename puts the file
    // in place. The temporary lies in the same directory, which lets the rename replace the old
    // file in one step.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const auto &k : approved_) {
      out << hex(k) << "\n";
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, *options_.approvedKeysFile, error);
  if (error) {
    report({{"event", "error"}, {"error", "cannot save the approved keys: " + error.message()}});
  }
}

// Brings everything up in an order that matters: libsodium before any key is made, keys before
// they are announced, and ports before the announcement that names them. The first failure ends it
// with an error text, and what was already opened stays open until the object is destroyed.
std::optional<std::string> Emulator::start() {
  if (sodium_init() < 0) {
    return "libsodium cannot start";
  }
  if (auto error = loadIdentity()) {
    return error;
  }
  if (auto error = loadApprovedKeys()) {
    return error;
  }
  // A port of 0 lets the system choose one, so later code asks the servers for their serverPort
  // instead of using the options.
  if (!onboardingServer_.listen(QHostAddress::LocalHost, options_.onboardingPort)) {
    return "cannot listen on the onboarding port: " + onboardingServer_.errorString().toStdString();
  }
  if (!secureListener_.listen(QHostAddress::LocalHost, options_.securePort)) {
    return "cannot listen on the secure port: " + secureListener_.errorString().toStdString();
  }
  if (!controlServer_.listen(QHostAddress::LocalHost, options_.controlPort)) {
    return "cannot listen on the control port: " + controlServer_.errorString().toStdString();
  }
  if (options_.settingsHome) {
    settings_.emplace(SettingsFile::pathUnder(*options_.settingsHome));
    if (auto error = settings_->write()) {
      return error;
    }
  }
  if (options_.dnsSDTool) {
    const std::filesystem::path tool = *options_.dnsSDTool;
    announcementFile_ = tool;
    *announcementFile_ += ".announcement";
    std::error_code error;
    // The tool is a small shell script that runs this same executable with "dns-sd" as its first
    // argument, so the path of the running program is needed. /proc/self/exe is the Linux way to
    // get it.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      return "cannot find the emulator's own executable: " + error.message();
    }
    std::ofstream script(tool, std::ios::binary | std::ios::trunc);
    script << "#!/bin/sh\n# The DNS-SD tool as the FC2 stand-in answers it.\nexec "
           << quotedForShell(self.string()) << " dns-sd --announcement "
           << quotedForShell(announcementFile_->string()) << " \"$@\"\n";
    script.close();
    if (!script) {
      return "cannot write the dns-sd stand-in " + tool.string();
    }
    // The script has to be executable to be started as a tool, and a newly written file is not.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all, error);
    writeAnnouncement(true);
  }
  if (options_.avahi) {
    if (auto error = publishThroughAvahi(true)) {
      return error;
    }
  }
  // Standard input is made non-blocking because readStandardInput reads until nothing is left; a
  // blocking read there would stop the whole event loop.
  if (options_.readStandardInput) {
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    standardInput_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(standardInput_, &QSocketNotifier::activated, this, [this] { readStandardInput(); });
  }
  if (options_.keepAliveSeconds > 0) {
    keepAliveTimer_.start(static_cast<int>(options_.keepAliveSeconds * 1000));
  }
  // Reported last, so a script that waits for this event can connect to the ports and use the tool
  // straight away. It gives the ports actually in use.
  json event{{"event", "listening"},
             {"onboardingPort", onboardingServer_.serverPort()},
             {"securePort", secureListener_.serverPort()},
             {"controlPort", controlServer_.serverPort()},
             {"publicKey", hex(publicKey_)},
             {"pid", ::getpid()}};
  if (settings_) {
    event["settings"] = settings_->path().string();
  }
  if (options_.dnsSDTool) {
    event["dnsSDTool"] = options_.dnsSDTool->string();
  }
  report(event);
  return std::nullopt;
}

// Stops any running publisher first, even when switching on, so there is at most one and it
// carries the current ports and key. Switching off when none runs does nothing. Returns an error
// text if avahi-publish is missing or does not start.
std::optional<std::string> Emulator::publishThroughAvahi(bool on) {
  if (avahiPublisher_ != nullptr) {
    // Disconnected before it is stopped, so that avahiEnded is reported only when the publisher
    // ends by itself.
    avahiPublisher_->disconnect(this);
    avahiPublisher_->terminate();
    // Two seconds to end on its own, then it is killed. These waits block the event loop, as does
    // the one for starting.
    if (!avahiPublisher_->waitForFinished(2000)) {
      avahiPublisher_->kill();
      avahiPublisher_->waitForFinished(2000);
    }
    delete avahiPublisher_;
    avahiPublisher_ = nullptr;
  }
  if (!on) {
    return std::nullopt;
  }
  const QString program = QStandardPaths::findExecutable(QStringLiteral("avahi-publish"));
  if (program.isEmpty()) {
    return std::string("avahi-publish is not installed (Debian: avahi-utils)");
  }
  avahiPublisher_ = new QProcess(this);
  avahiPublisher_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  avahiPublisher_->setStandardOutputFile(QProcess::nullDevice());
  const QStringList arguments{
      QStringLiteral("-s"),
      QString::fromStdString(options_.instanceName),
      QStringLiteral("_ocaws._tcp"),
      QString::number(onboardingServer_.serverPort()),
      QStringLiteral("securePort=%1").arg(secureListener_.serverPort()),
      QStringLiteral("publicKey=%1").arg(QString::fromStdString(hex(publicKey_)))};
  connect(avahiPublisher_, &QProcess::finished, this, [this](int code) {
    report({{"event", "avahiEnded"}, {"exitCode", code}});
  });
  avahiPublisher_->start(program, arguments);
  if (!avahiPublisher_->waitForStarted(3000)) {
    return "cannot run " + program.toStdString();
  }
  report({{"event", "avahi"}, {"published", true}, {"pid", avahiPublisher_->processId()}});
  return std::nullopt;
}

// Switching off removes the file, which the running tool shows as the service going away. Does
// nothing unless start was given a tool path.
void Emulator::writeAnnouncement(bool on) {
  if (!announcementFile_) {
    return;
  }
  std::error_code error;
  if (!on) {
    std::filesystem::remove(*announcementFile_, error);
    return;
  }
  Announcement announcement;
  announcement.instanceName = options_.instanceName;
  announcement.onboardingPort = onboardingServer_.serverPort();
  announcement.securePort = secureListener_.serverPort();
  announcement.publicKey.assign(publicKey_.begin(), publicKey_.end());
  // Renamed into place so that the tool never reads half a file.
  std::filesystem::path temporary = *announcementFile_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << announcement.fileText();
  }
  std::filesystem::rename(temporary, *announcementFile_, error);
}

// Holds a new TCP connection until its request can be judged. gating_ lists the sockets still
// undecided, and whichever of the three comes first, a decision, a disconnection or the time
// limit, takes the socket out; the others then find it missing and leave it alone.
void Emulator::gate(QTcpSocket *socket) {
  gating_.insert(socket);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectUpgrade(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    if (gating_.erase(socket) != 0) {
      socket->deleteLater();
    }
  });
  // Tied to the socket, so that a later socket at the same address is not cut off by it.
  QTimer::singleShot(gateMilliseconds, socket, [this, socket] {
    if (gating_.erase(socket) != 0) {
      socket->abort();
      socket->deleteLater();
    }
  });
  // Data may have arrived before readyRead was connected, and no further signal need follow for
  // it.
  if (socket->bytesAvailable() > 0) {
    inspectUpgrade(socket);
  }
}

// Reads the request line without consuming it, so that the WebSocket server can still read the
// whole request once the key has passed.
void Emulator::inspectUpgrade(QTcpSocket *socket) {
  if (gating_.count(socket) == 0) {
    return;
  }
  const QByteArray head = socket->peek(maxRequestHead);
  // Waits for the blank line that ends the head, unless 8192 bytes have come without one. In that
  // case it decides on what is there, so a client cannot keep the socket waiting by sending more.
  if (head.indexOf("\r\n\r\n") < 0 && head.size() < maxRequestHead) {
    return;
  }
  const qsizetype lineEnd = head.indexOf("\r\n");
  // A request line has three parts, as in "GET /KEY HTTP/1.1". Anything else, or no line end at
  // all, leaves the path empty, and an empty path is refused below.
  const QList<QByteArray> requestLine = head.left(lineEnd < 0 ? 0 : lineEnd).split(' ');
  QByteArray path = requestLine.size() == 3 ? requestLine[1] : QByteArray();
  if (const qsizetype query = path.indexOf('?'); query >= 0) {
    path.truncate(query);
  }
  const auto key = path.startsWith('/') ? unhex(path.mid(1).toStdString()) : std::nullopt;
  const bool known = key && key->size() == 32 && approved_.count(*key) != 0;
  gating_.erase(socket);
  // Drops this object's handlers before the socket changes hands; otherwise inspectUpgrade would
  // go on being called for data that belongs to the WebSocket server. The time limit is not
  // removed by this, but finds the socket gone from gating_.
  disconnect(socket, nullptr, this, nullptr);
  if (known) {
    // The bytes were only peeked at, so the server reads the request from its beginning. It then
    // announces the connection as its own, which leads to accept.
    secureServer_.handleConnection(socket);
    return;
  }
  // The path comes from the client, so only its first 200 bytes are repeated in the event.
  report({{"event", "refused"}, {"status", 404}, {"path", path.left(200).toStdString()}});
  socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
                "Connection: close\r\n\r\nNot Found\n");
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  socket->disconnectFromHost();
}

// Registers a WebSocket client from either port. For a secure one it derives the session key and
// sets up the stream; if that fails, the socket is closed and no entry is made, so every secure
// entry in connections_ has a stream.
void Emulator::accept(QWebSocket *socket, bool secure) {
  auto connection = std::make_unique<Connection>();
  connection->id = nextConnectionID_++;
  connection->socket = socket;
  connection->secure = secure;
  socket->setParent(this);
  const std::uint64_t id = connection->id;
  json event{
      {"event", "connected"}, {"connection", id}, {"socket", secure ? "secure" : "onboarding"}};
  if (secure) {
    const QString path = socket->requestUrl().path();
    connection->clientKey = unhex(path.mid(1).toStdString()).value_or(std::vector<std::uint8_t>{});
    const auto key = SecureStream::sessionKey(publicKey_, secretKey_, connection->clientKey);
    event["key"] = hex(connection->clientKey);
    if (!key) {
      report({{"event", "handshakeFailed"}, {"connection", id}, {"reason", "key exchange failed"}});
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
      socket->deleteLater();
      return;
    }
    connection->stream = std::make_unique<SecureStream>(*key);
  }
  connections_.emplace(id, std::move(connection));
  report(event);

  // The handlers carry the id rather than a pointer to the Connection, so a late signal finds no
  // entry instead of a destroyed object.
  connect(socket, &QWebSocket::binaryMessageReceived, this,
          [this, id](const QByteArray &bytes) { receive(id, bytes); });
  // Text messages are taken as bytes too and go the same way as binary ones.
  connect(socket, &QWebSocket::textMessageReceived, this,
          [this, id](const QString &text) { receive(id, text.toUtf8()); });
  connect(socket, &QWebSocket::disconnected, this, [this, id] {
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
      return;
    }
    // A request whose client has gone can no longer be answered. Clearing it lets the next client
    // ask instead of being told "busy".
    if (pendingPairing_ && pendingPairing_->connection == id) {
      pendingPairing_.reset();
    }
    it->second->socket->deleteLater();
    connections_.erase(it);
    report({{"event", "closed"}, {"connection", id}});
  });
  if (secure) {
    // A secure client that has not finished the handshake in time is closed. The timer is not
    // cancelled on success; it looks the connection up by id and does nothing if it is gone or
    // established.
    QTimer::singleShot(static_cast<int>(options_.handshakeSeconds * 1000), this, [this, id] {
      const auto it = connections_.find(id);
      if (it != connections_.end() &&
          it->second->stream->stage() != SecureStream::Stage::established) {
        report({{"event", "handshakeFailed"}, {"connection", id}, {"reason", "timed out"}});
        close(*it->second, QWebSocketProtocol::CloseCodePolicyViolated, "handshake timed out");
      }
    });
  }
}

// A copy of the ids for loops that close connections, since closing can remove entries from
// connections_ while the loop runs.
std::vector<std::uint64_t> Emulator::connectionIDs() const {
  std::vector<std::uint64_t> ids;
  for (const auto &[id, connection] : connections_) {
    ids.push_back(id);
  }
  return ids;
}

// Whether application messages may be sent now: not while closing, and on a secure connection not
// before the handshake is complete.
bool Emulator::isReady(const Connection &connection) const {
  return !connection.closing &&
         (!connection.secure || connection.stream->stage() == SecureStream::Stage::established);
}

void Emulator::receive(std::uint64_t id, const QByteArray &bytes) {
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second->closing) {
    return;
  }
  Connection &connection = *it->second;
  if (!connection.secure) {
    handleOCP1(connection, bytesOf(bytes));
    return;
  }
  // One message may finish the handshake, hold several plaintexts, or end in a failure after some
  // good records. The parts are dealt with in that order: handshake bytes go out before any reply
  // that follows them, and plaintexts are handled before the failure closes the connection.
  SecureStream::Output out = connection.stream->ingest(bytesOf(bytes));
  if (!out.send.empty()) {
    transmit(connection, out.send);
  }
  if (out.handshakeCompleted) {
    report({{"event", "handshake"}, {"connection", id}});
  }
  for (const auto &plaintext : out.plaintexts) {
    handleOCP1(connection, plaintext);
    // Handling a command can end the connection, and then the reference above no longer refers to
    // anything. Only the id may be used to find out.
    if (connections_.count(id) == 0) {
      return;
    }
  }
  if (out.failure) {
    report({{"event", "handshakeFailed"}, {"connection", id}, {"reason", describe(*out.failure)}});
    close(connection, QWebSocketProtocol::CloseCodePolicyViolated,
          QString::fromStdString(describe(*out.failure)));
  }
}

void Emulator::handleOCP1(Connection &connection, std::span<const std::uint8_t> bytes) {
  const OCP1ServerCodec::Decoded decoded = OCP1ServerCodec::decodeCommands(bytes);
  if (decoded.malformed) {
    report({{"event", "malformed"}, {"connection", connection.id}, {"bytes", bytes.size()}});
  }
  // Commands decoded from a malformed message are still carried out; the malformed event is only a
  // report.
  for (const OCP1ServerCodec::Command &command : decoded.commands) {
    if (options_.logRequests) {
      report({{"event", "request"},
              {"connection", connection.id},
              {"handle", command.handle},
              {"target", command.target},
              {"method", std::to_string(command.level) + "." + std::to_string(command.index)}});
    }
    // Pairing is taken only on the onboarding port. The same methods on a secure connection go to
    // the object tree like any other command.
    if (!connection.secure && command.target == ObjectTree::authenticationAgentONo &&
        command.level == 3 && (command.index == 1 || command.index == 2)) {
      handlePairing(connection, command);
      continue;
    }
    Answer answer = tree_.answer(command);
    if (answer.subscribed) {
      auto &subscriptions = connection.subscriptions;
      // Subscribing again to the same target adds nothing, so a client does not get each change
      // twice. The event is reported all the same.
      const bool known =
          std::any_of(subscriptions.begin(), subscriptions.end(),
                      [&](const Subscription &s) { return s.sameTarget(*answer.subscribed); });
      if (!known) {
        subscriptions.push_back(*answer.subscribed);
      }
      report({{"event", "subscribed"},
              {"connection", connection.id},
              {"emitter", answer.subscribed->emitter},
              {"subscriber", answer.subscribed->subscriber}});
    }
    if (answer.unsubscribed) {
      std::erase_if(connection.subscriptions,
                    [&](const Subscription &s) { return s.sameTarget(*answer.unsubscribed); });
      report({{"event", "unsubscribed"},
              {"connection", connection.id},
              {"emitter", answer.unsubscribed->emitter}});
    }
    // The response goes out before the notifications it causes. A client that set a value and also
    // subscribed to it gets its answer first, then the change.
    if (command.responseRequired) {
      sendMessage(connection, OCP1ServerCodec::response(command.handle, answer.status,
                                                        answer.parameterCount, answer.parameters));
    }
    if (answer.changed) {
      notifyChange(*answer.changed);
    }
  }
}

// The pairing request (3.1) carries the client's key and "Tessalumen" boxed for the server; it is
// answered when the script decides, as FC2 answers once its user has. The QR answer (3.2) must
// bring back the payload shown for an approved request; that approves the key for good.
void Emulator::handlePairing(Connection &connection, const OCP1ServerCodec::Command &command) {
  const auto answerWith = [&](std::string_view word) {
    const auto text = OCP1::ocaString(
        std::span(reinterpret_cast<const std::uint8_t *>(word.data()), word.size()));
    sendMessage(connection,
                OCP1ServerCodec::response(command.handle, OCP1ServerCodec::Status::ok, 1, text));
  };
  const auto &p = command.parameters;
  if (command.index == 1) {
    // 86 bytes are two blobs, each after a two-byte length: 2 + 32 for the client's key and 2 + 50
    // for the box. The 50 are a 24-byte nonce at offset 36 and 26 boxed bytes at offset 60, which
    // are a 16-byte tag and the 10 letters of the expected word.
    constexpr std::size_t requestSize = 86;
    constexpr std::size_t boxSize = 26;
    if (p.size() != requestSize || p[0] != 0 || p[1] != 32 || p[34] != 0 || p[35] != 50) {
      sendMessage(connection, OCP1ServerCodec::response(command.handle,
                                                        OCP1ServerCodec::Status::badFormat, 0, {}));
      return;
    }
    std::vector<std::uint8_t> clientKey(p.begin() + 2, p.begin() + 34);
    std::array<std::uint8_t, boxSize - crypto_box_MACBYTES> message{};
    // Opens only if the box was made with the secret key belonging to clientKey and for this
    // emulator's public key, so a client cannot ask in the name of a key it does not hold.
    const bool opened = crypto_box_open_easy(message.data(), p.data() + 60, boxSize, p.data() + 36,
                                             clientKey.data(), secretKey_.data()) == 0;
    constexpr std::string_view expected = "Tessalumen";
    if (!opened || !std::equal(message.begin(), message.end(), expected.begin(), expected.end())) {
      report({{"event", "pairingRequest"}, {"key", hex(clientKey)}, {"valid", false}});
      answerWith("invalid");
      return;
    }
    if (pendingPairing_) {
      // One request at a time, as FC2 shows one approval at a time.
      answerWith("busy");
      return;
    }
    // No response is sent yet. The handle is kept so that decidePairing can answer this same
    // command later.
    pendingPairing_ = PendingPairing{connection.id, command.handle, clientKey};
    report({{"event", "pairingRequest"}, {"key", hex(clientKey)}, {"valid", true}});
    return;
  }
  // The length is big-endian, so the bytes 0 and 16 mean 16, and at least 18 bytes must be
  // present. If fewer came, the payload is left empty, and the loop below does not match an empty
  // one.
  const std::size_t length = p.size() >= 2 ? (std::size_t{p[0]} << 8) | p[1] : 0;
  const auto payload = p.size() >= 2 + length
                           ? std::vector<std::uint8_t>(
                                 p.begin() + 2, p.begin() + 2 + static_cast<std::ptrdiff_t>(length))
                           : std::vector<std::uint8_t>{};
  for (auto it = shownCodes_.begin(); it != shownCodes_.end(); ++it) {
    if (!payload.empty() && it->second == payload) {
      // The key approved is the one the code was made for, found by the payload alone; the
      // connection that brings it back need not be the one that asked.
      approve(it->first, true);
      report({{"event", "paired"}, {"key", hex(it->first)}});
      shownCodes_.erase(it);
      if (shownCodes_.empty()) {
        qrWindow_.hide();
      } else {
        // Other approved requests may still wait for their scan, so the window turns to a
        // remaining code, the last in map order.
        qrWindow_.show(hex(shownCodes_.rbegin()->second));
      }
      // Goes back to "ready" only from "scanning", so a state the script has set in the meantime
      // is kept.
      if (shownCodes_.empty() && tree_.onboardingState() == "scanning") {
        tree_.setOnboardingState("ready");
      }
      answerWith("approved");
      return;
    }
  }
  report({{"event", "qrAnswer"}, {"matched", false}});
  answerWith("invalid");
}

// Answers the waiting request with "approved" or with the script's own word. Approval here only
// creates and shows a code: the key joins the approved ones when the client brings that code back
// to handlePairing.
json Emulator::decidePairing(bool approve, const std::string &answer) {
  if (!pendingPairing_) {
    return reply(false, "pairing", "no pairing request is waiting");
  }
  const PendingPairing pending = *pendingPairing_;
  // Taken out before anything is sent, so each request is decided once and the next client can
  // ask.
  pendingPairing_.reset();
  const auto it = connections_.find(pending.connection);
  if (it == connections_.end()) {
    return reply(false, "pairing", "the requesting connection has closed");
  }
  const std::string word = approve ? "approved" : answer;
  if (approve) {
    // Sixteen fresh random bytes per approval. Approving the same client key again replaces its
    // earlier code, which then no longer matches.
    std::vector<std::uint8_t> code(16);
    randombytes_buf(code.data(), code.size());
    // Shown as hexadecimal text, which the companion turns back into these bytes.
    shownCodes_[pending.clientKey] = code;
    // While a code is on screen FC2 is scanning: a client that comes back goes straight to it.
    tree_.setOnboardingState("scanning");
    const auto window = qrWindow_.show(hex(code));
    json event{{"event", "qrShown"}, {"key", hex(pending.clientKey)}, {"payload", hex(code)}};
    // The window is optional: if none could be shown, the event says why and still carries the
    // payload, so a script can go on without a screen.
    if (window.window) {
      event["window"] = *window.window;
    } else {
      event["window"] = nullptr;
      event["windowError"] = window.error;
    }
    report(event);
  }
  const auto text =
      OCP1::ocaString(std::span(reinterpret_cast<const std::uint8_t *>(word.data()), word.size()));
  sendMessage(*it->second,
              OCP1ServerCodec::response(pending.handle, OCP1ServerCodec::Status::ok, 1, text));
  return reply(true, "pairing");
}

// While stalled, messages are kept unsealed with their connection's id. Sealing waits for deliver,
// so records on a secure stream are sealed in the order in which they are sent.
void Emulator::sendMessage(Connection &connection, std::vector<std::uint8_t> message) {
  if (stalled_) {
    stalledMessages_.emplace_back(connection.id, std::move(message));
    return;
  }
  deliver(connection, message);
}

void Emulator::deliver(Connection &connection, const std::vector<std::uint8_t> &message) {
  // Checked here and not when the message is queued, so a held message is dropped if its
  // connection has begun to close meanwhile.
  if (!isReady(connection)) {
    return;
  }
  if (connection.secure) {
    transmit(connection, connection.stream->seal(message));
  } else {
    transmit(connection, message);
  }
}

// The secure stream may be cut anywhere; `split` makes it so, to exercise a client's reassembly.
void Emulator::transmit(Connection &connection, const std::vector<std::uint8_t> &bytes) {
  // Onboarding messages are not cut, since there each WebSocket message is decoded by itself. With
  // split 4, ten bytes on a secure connection go out as 4, 4 and 2; 0 sends them whole.
  if (!connection.secure || splitBytes_ == 0) {
    connection.socket->sendBinaryMessage(toQByteArray(bytes));
    return;
  }
  for (std::size_t offset = 0; offset < bytes.size(); offset += splitBytes_) {
    const std::size_t length = std::min(splitBytes_, bytes.size() - offset);
    connection.socket->sendBinaryMessage(toQByteArray(std::span(bytes).subspan(offset, length)));
  }
}

// Closes a connection once; later calls are ignored, so the first code and reason stand. The entry
// is removed by the disconnected handler in accept, which may run before this returns, so callers
// should not use the connection afterwards.
void Emulator::close(Connection &connection, int code, const QString &reason) {
  if (connection.closing) {
    return;
  }
  connection.closing = true;
  connection.socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

// Tells each ready client that subscribed to the object's event 1.1 about its new state, using one
// copy of the event data for all. The object must already hold the new value. Returns the number
// of notifications, including those held back by a stall.
std::size_t Emulator::notifyChange(std::uint32_t ono) {
  const std::vector<std::uint8_t> eventData = tree_.propertyChangedEventData(ono);
  std::size_t sent = 0;
  for (auto &[id, connection] : connections_) {
    if (!isReady(*connection)) {
      continue;
    }
    for (const Subscription &subscription : connection->subscriptions) {
      if (subscription.emitter != ono || subscription.eventLevel != 1 ||
          subscription.eventIndex != 1) {
        continue;
      }
      OCP1ServerCodec::NotificationFields fields;
      fields.subscriber = subscription.subscriber;
      fields.subscriberLevel = subscription.subscriberLevel;
      fields.subscriberIndex = subscription.subscriberIndex;
      fields.context = subscription.context;
      fields.emitter = ono;
      fields.eventData = eventData;
      sendMessage(*connection, OCP1ServerCodec::notification(fields));
      ++sent;
    }
  }
  report({{"event", "changed"}, {"ono", ono}, {"notifications", sent}});
  return sent;
}

void Emulator::releaseStalled() {
  // The list is moved out first, so nothing that happens during sending can change what is being
  // walked through. Messages for connections that have gone are skipped.
  auto held = std::move(stalledMessages_);
  stalledMessages_.clear();
  for (auto &[id, message] : held) {
    const auto it = connections_.find(id);
    if (it != connections_.end()) {
      deliver(*it->second, message);
    }
  }
}

void Emulator::sendKeepAlives() {
  // The interval sent is a whole number of seconds and at least 1: with an interval of 0.2 s the
  // clients are told 1, with 2.6 s they are told 3.
  const auto seconds =
      static_cast<std::uint16_t>(std::max(1.0, std::round(options_.keepAliveSeconds)));
  for (auto &[id, connection] : connections_) {
    if (isReady(*connection)) {
      sendMessage(*connection, OCP1::keepAlive(seconds));
    }
  }
}

// Reads what is there, then runs the complete lines and keeps an unfinished one for the next call.
// Reading stops when the descriptor would block, which start arranged.
void Emulator::readStandardInput() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      standardInputBuffer_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      break;
    }
    // End of input: keep serving, the control socket still takes commands.
    standardInput_->setEnabled(false);
    break;
  }
  std::size_t newline = 0;
  while ((newline = standardInputBuffer_.find('\n')) != std::string::npos) {
    std::string line = standardInputBuffer_.substr(0, newline);
    standardInputBuffer_.erase(0, newline + 1);
    // Blank lines are skipped here because parse treats them as an error.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    report(run(line));
  }
  if (standardInputBuffer_.size() > maxLineLength) {
    standardInputBuffer_.clear();
    report(reply(false, "", "line too long"));
  }
}

json Emulator::status() const {
  json connections = json::array();
  for (const auto &[id, connection] : connections_) {
    connections.push_back({{"connection", id},
                           {"socket", connection->secure ? "secure" : "onboarding"},
                           {"ready", isReady(*connection)},
                           {"subscriptions", connection->subscriptions.size()}});
  }
  json keys = json::array();
  for (const auto &key : approved_) {
    keys.push_back(hex(key));
  }
  return {{"event", "status"},
          {"connections", connections},
          {"approvedKeys", keys},
          {"stalled", stalled_},
          {"heldMessages", stalledMessages_.size()}};
}

// Runs one script line and returns the reply as JSON, for the control socket and standard input
// alike; the caller sends it on. Commands that change an object set it in the tree first and then
// call notifyChange, so subscribers are told the new value.
json Emulator::run(std::string_view line) {
  auto parsed = ControlCommand::parse(line);
  if (!parsed) {
    return reply(false, "", parsed.error());
  }
  const ControlCommand &command = *parsed;
  using Kind = ControlCommand::Kind;
  switch (command.kind) {
  case Kind::gain: {
    // The target may be a number or a name, and the kind makes the same name lead to the gain here
    // and to the mute below. An unknown target changes nothing and notifies nobody.
    const auto ono = tree_.resolve(command.target, ObjectKind::gain);
    if (!ono || !tree_.setGain(*ono, command.decibels)) {
      return reply(false, "gain", "no gain object \"" + command.target + "\"");
    }
    notifyChange(*ono);
    return reply(true, "gain");
  }
  case Kind::mute: {
    const auto ono = tree_.resolve(command.target, ObjectKind::mute);
    if (!ono || !tree_.setOn(*ono, command.on)) {
      return reply(false, "mute", "no mute object \"" + command.target + "\"");
    }
    notifyChange(*ono);
    return reply(true, "mute");
  }
  case Kind::dim: {
    const auto ono = tree_.resolve("dim", ObjectKind::booleanSetting);
    if (!ono || !tree_.setOn(*ono, command.on)) {
      return reply(false, "dim", "no dim object");
    }
    notifyChange(*ono);
    return reply(true, "dim");
  }
  case Kind::name: {
    const auto ono = tree_.resolve(command.target, ObjectKind::name);
    if (!ono || !tree_.setText(*ono, command.text)) {
      return reply(false, "name", "no name object \"" + command.target + "\"");
    }
    notifyChange(*ono);
    return reply(true, "name");
  }
  case Kind::rename: {
    if (!settings_) {
      return reply(false, "rename", "no settings file (start with --home or HOME set)");
    }
    // The conversion cannot throw here, since parse has accepted only a whole number that fits 64
    // bits.
    settings_->rename(std::stoll(command.target), command.text);
    if (auto error = settings_->write()) {
      return reply(false, "rename", *error);
    }
    return reply(true, "rename");
  }
  case Kind::approve:
    approve(command.key, true);
    return reply(true, "approve");
  case Kind::revoke: {
    // The approval goes first, so a client that reconnects as soon as it is cut off is already
    // refused at the gate. Sessions still open under this key are then closed.
    approve(command.key, false);
    // Closing may end a connection at once, so the list is taken first.
    for (const std::uint64_t id : connectionIDs()) {
      const auto it = connections_.find(id);
      if (it != connections_.end() && it->second->secure && it->second->clientKey == command.key) {
        close(*it->second, QWebSocketProtocol::CloseCodePolicyViolated, "revoked");
      }
    }
    return reply(true, "revoke");
  }
  case Kind::onboarding:
    tree_.setOnboardingState(command.text);
    return reply(true, "onboarding");
  case Kind::drop: {
    for (const std::uint64_t id : connectionIDs()) {
      const auto it = connections_.find(id);
      if (it != connections_.end()) {
        close(*it->second, QWebSocketProtocol::CloseCodeGoingAway, "dropped");
      }
    }
    // Aborting can report the disconnection at once, which edits gating_; so it is emptied first.
    const std::set<QTcpSocket *> gating = std::exchange(gating_, {});
    for (QTcpSocket *socket : gating) {
      socket->abort();
      socket->deleteLater();
    }
    return reply(true, "drop");
  }
  case Kind::stall:
    stalled_ = command.on;
    if (!stalled_) {
      // Called after the flag is cleared, so replies made from now on go straight out rather than
      // into the held list.
      releaseStalled();
    }
    return reply(true, "stall");
  case Kind::corrupt: {
    std::size_t sent = 0;
    for (auto &[id, connection] : connections_) {
      if (connection->secure && isReady(*connection)) {
        // Sent directly through transmit, so a stall does not hold it back. Only established
        // secure sessions can get one; the command fails if there are none.
        transmit(*connection, connection->stream->sealCorrupt(OCP1::keepAlive(1)));
        ++sent;
      }
    }
    if (sent == 0) {
      return reply(false, "corrupt", "no secure session to corrupt");
    }
    return reply(true, "corrupt");
  }
  case Kind::split:
    // Applies to whatever is sent from now on, on all secure connections, handshake bytes
    // included.
    splitBytes_ = command.count;
    return reply(true, "split");
  case Kind::announce:
    if (!announcementFile_ && !options_.avahi) {
      return reply(false, "announce", "nothing announces (start with --dns-sd-tool or --avahi)");
    }
    writeAnnouncement(command.on);
    if (options_.avahi) {
      if (auto error = publishThroughAvahi(command.on)) {
        return reply(false, "announce", *error);
      }
    }
    return reply(true, "announce");
  case Kind::pairing:
    return decidePairing(command.on, command.text);
  case Kind::settings: {
    if (!settings_) {
      return reply(false, "settings", "no settings file (start with --home or HOME set)");
    }
    if (command.text == "remove") {
      if (auto error = settings_->remove()) {
        return reply(false, "settings", *error);
      }
      return reply(true, "settings");
    }
    // The mode is set before writing, so this write already uses it. Removing the file leaves the
    // mode unchanged.
    settings_->setWriteMode(command.text == "inplace" ? SettingsFile::WriteMode::inPlace
                                                      : SettingsFile::WriteMode::replace);
    if (auto error = settings_->write()) {
      return reply(false, "settings", *error);
    }
    return reply(true, "settings");
  }
  case Kind::status:
    return status();
  case Kind::quit:
    // Quitting waits for the next turn of the event loop, so the reply is returned to the caller
    // first.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return reply(true, "quit");
  }
  return reply(false, "", "unknown command");
}

} // namespace dialgrove::fc2emulator
