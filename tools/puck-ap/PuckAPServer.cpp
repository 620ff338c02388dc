/*
 * Serves scripted HTTP answers on loopback, one request per connection. start() opens a wake pipe
 * and a listening socket and starts the accept thread, which hands each connection to a thread
 * running serve(). That parses the request, copies the behaviour set for its path, reads the body,
 * records the request and acts as told. mutex_ guards what the threads share: behaviours, expected
 * image, records and thread list. stop() puts one byte in the pipe, which the poll calls watch
 * beside their socket, then joins the threads and closes the descriptors.
 */
#include "tools/puck-ap/PuckAPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dialgrove::tools {

namespace {

constexpr std::size_t maxHeaderBytes = 64 * 1024;
// Well above the 4 MiB the puck takes, so oversized uploads can still be seen arriving.
constexpr std::size_t maxBodyBytes = 8 * 1024 * 1024;

// Changes ASCII letters only, whatever the locale; header names need no more to be found under one
// spelling.
std::string lowercased(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string trimmed(const std::string &text) {
  const auto begin = text.find_first_not_of(" \t");
  // Text made of blanks alone must end here, since substr() throws when it starts at npos.
  if (begin == std::string::npos) {
    return {};
  }
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string reason(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 400:
    return "Bad Request";
  case 404:
    return "Not Found";
  case 411:
    return "Length Required";
  case 413:
    return "Payload Too Large";
  case 500:
    return "Internal Server Error";
  // Any status can be scripted, so a code without an entry, such as 503, still gets a well-formed
  // status line.
  default:
    return "Status";
  }
}

std::optional<std::size_t> parseLength(const std::string &text) {
  // Eighteen digits stay below 10^18, which a 64-bit size_t holds, so the sum below cannot
  // overflow. Signs, blanks and an empty value are refused as well.
  if (text.empty() || text.size() > 18) {
    return std::nullopt;
  }
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// Why `got` is not the expected image, or empty when it is.
std::string imageMismatch(const std::string &got, const std::string &expected) {
  if (got == expected) {
    return {};
  }
  std::size_t at = 0;
  // Stops at the first differing byte or at the end of the shorter text: "abcd" against "abXd"
  // gives 2, and "ab" against "abcd" also gives 2.
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
    ++at;
  }
  return "upload differs from the expected image: got " + std::to_string(got.size()) +
         " bytes, expected " + std::to_string(expected.size()) + ", first difference at byte " +
         std::to_string(at);
}

} // namespace

PuckAPServer::PuckAPServer() {
  info_.body = defaultInfoJSON;
  ota_.contentType = "text/plain";
  ota_.body = "OK";
}

PuckAPServer::~PuckAPServer() {
  stop();
}

// On failure the descriptors opened so far stay in the members, and stop() or the destructor
// closes them.
bool PuckAPServer::start(std::uint16_t port, std::string &error) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    error = std::string("bind 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  // With port 0 the kernel chooses the port in bind(), so the real number is read back for port()
  // and host().
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, so the thread finds the descriptors already in place.
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void PuckAPServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // A later call, such as the destructor's after an explicit stop(), returns here. The flag is
    // not cleared again, so one object serves for a single start and stop.
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  if (wakeWrite_ >= 0) {
    const char byte = 0;
    // Never read: the pipe stays readable, so every wait in every thread sees it.
    [[maybe_unused]] const auto ignored = ::write(wakeWrite_, &byte, 1);
  }
  // The accept thread goes first because it is the one that adds to servers_; after this join the
  // list can no longer grow.
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: a serving thread needs mutex_ to record its
    // request, so joining while holding it would deadlock.
    servers = std::move(servers_);
  }
  for (std::thread &server : servers) {
    server.join();
  }
  // Closed only after the joins, as the threads poll these descriptors until they end.
  for (int *fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
}

std::string PuckAPServer::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void PuckAPServer::setInfoBehaviour(PuckAPBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  info_ = std::move(behaviour);
}

void PuckAPServer::setOTABehaviour(PuckAPBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  ota_ = std::move(behaviour);
}

void PuckAPServer::expectImage(std::optional<std::string> image) {
  std::lock_guard lock(mutex_);
  expectedImage_ = std::move(image);
}

std::vector<PuckAPRequest> PuckAPServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool PuckAPServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `count` is the total recorded since the start, not the number of new requests, so the call
  // returns at once when that many are already there.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void PuckAPServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // The wake pipe is looked at first, so no connection is accepted once stop() has written to
    // it.
    if (fds[1].revents != 0) {
      return;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The client may have gone between poll and accept; the loop just waits for the next one.
    if (fd < 0) {
      continue;
    }
    std::lock_guard lock(mutex_);
    // A finished thread stays in the list until stop() joins it.
    servers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Appends what one recv yields, 1 to 65536 bytes, so callers loop until they have enough. Without
// a timeout, a silent client is waited for until it hangs up or stop() is called.
bool PuckAPServer::readMore(int fd, std::string &buffer) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (fds[1].revents != 0) {
      return false;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Owns `fd`: each way out closes it exactly once, directly or through finish().
void PuckAPServer::serve(int fd) {
  auto send = [&](const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        return;
      }
      if (fds[1].revents != 0) {
        return;
      }
      // The kernel may take only part of the bytes, hence the loop and `sent`. MSG_NOSIGNAL makes
      // a vanished client an error instead of a SIGPIPE, which by default would end the process.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return;
      }
      sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  };
  // Closes only the sending side, so the client sees the end of the answer while finish() can
  // still take in the rest of its upload.
  auto answer = [&](int status, const std::string &contentType, const std::string &body) {
    send("HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body);
    ::shutdown(fd, SHUT_WR);
  };
  // Called before the answer goes out, so a client that has its answer can count on finding its
  // request in requests().
  auto record = [&](PuckAPRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
  };
  auto finish = [&](bool reset) {
    if (reset) {
      // Lingering switched on with a time of zero makes close() drop the connection with a TCP
      // reset instead of the usual orderly end.
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
      // Let the client read the answer before the socket goes.
      std::string ignored;
      // Closing a socket with unread input makes TCP send a reset, which can cost the client the
      // answer. The draining ends when the client closes, stop() is called or 8 MiB have come in.
      while (ignored.size() < maxBodyBytes && readMore(fd, ignored)) {
      }
    }
    ::close(fd);
  };

  std::string buffer;
  std::size_t headerEnd = std::string::npos;
  // The header block may come in several pieces, and the last piece may already hold the start of
  // the body.
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    // The size is tested before each read, so the buffer can exceed the limit by one read.
    if (buffer.size() > maxHeaderBytes || !readMore(fd, buffer)) {
      ::close(fd);
      return;
    }
  }

  PuckAPRequest request;
  const std::string head = buffer.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto firstBlank = requestLine.find(' ');
  // Without any blank, firstBlank + 1 wraps round to 0; the test below still catches that case.
  const auto secondBlank = requestLine.find(' ', firstBlank + 1);
  if (firstBlank == std::string::npos || secondBlank == std::string::npos) {
    answer(400, "text/plain", "malformed request line");
    finish(false);
    return;
  }
  request.method = requestLine.substr(0, firstBlank);
  // "POST /ota HTTP/1.1" has its blanks at 4 and 9, so the path is the 4 characters from position
  // 5.
  request.path = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  // Each turn takes the line after the last line break found; the final header has none behind it
  // and ends the loop. A line without a colon is skipped, and of repeated headers the last value
  // stays.
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      request.headers[lowercased(trimmed(line.substr(0, colon)))] = trimmed(line.substr(colon + 1));
    }
  }

  PuckAPBehaviour behaviour;
  std::optional<std::string> expected;
  {
    // The behaviour is copied under the lock, so a change made during a slow upload affects later
    // requests only. Paths must match exactly, and the method plays no part.
    std::lock_guard lock(mutex_);
    if (request.path == "/info") {
      behaviour = info_;
    } else if (request.path == "/ota") {
      behaviour = ota_;
      expected = expectedImage_;
    } else {
      behaviour = PuckAPBehaviour{PuckAPBehaviour::Kind::answer, 404, "text/plain", "not found", 0};
    }
  }

  // Stays 0 without a Content-Length, so such a request has an empty body and counts as complete.
  std::size_t length = 0;
  if (request.headers.contains("transfer-encoding")) {
    record(request);
    answer(411, "text/plain", "chunked uploads are not taken");
    finish(false);
    return;
  }
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    const auto parsed = parseLength(it->second);
    if (!parsed || *parsed > maxBodyBytes) {
      // Recorded without a body and with `complete` false, because the body is not read for the
      // record.
      record(request);
      answer(413, "text/plain", "body too large");
      finish(false);
      return;
    }
    length = *parsed;
  }

  const bool cutShort = behaviour.kind == PuckAPBehaviour::Kind::closeEarly ||
                        behaviour.kind == PuckAPBehaviour::Kind::reset;
  // With closeAfterBodyBytes at 1000, a 5000-byte upload is read to 1000 and a 600-byte one to its
  // end. The other kinds read the whole body.
  const std::size_t wanted =
      cutShort && behaviour.closeAfterBodyBytes < length ? behaviour.closeAfterBodyBytes : length;
  request.body = buffer.substr(headerEnd + 4);
  // A single read can go past `wanted`, so the recorded body may be longer than
  // closeAfterBodyBytes.
  while (request.body.size() < wanted && readMore(fd, request.body)) {
  }
  // Bytes beyond the announced length do not belong to this request.
  if (request.body.size() > length) {
    request.body.resize(length);
  }
  request.complete = request.body.size() == length;

  switch (behaviour.kind) {
  case PuckAPBehaviour::Kind::answer: {
    int status = behaviour.status;
    std::string contentType = behaviour.contentType;
    std::string body = behaviour.body;
    // Only a scripted success is checked against the image; a scripted 500, say, goes out as it
    // is.
    if (expected && status >= 200 && status < 300) {
      std::string mismatch = imageMismatch(request.body, *expected);
      // A wrong type takes the place of the message about the bytes, so even a matching image is
      // refused.
      if (request.headers["content-type"] != "application/octet-stream") {
        mismatch = "Content-Type is \"" + request.headers["content-type"] +
                   "\", not application/octet-stream";
      }
      if (!mismatch.empty()) {
        status = 400;
        contentType = "text/plain";
        body = mismatch;
      }
    }
    record(std::move(request));
    answer(status, contentType, body);
    finish(false);
    return;
  }
  case PuckAPBehaviour::Kind::stall: {
    record(std::move(request));
    // Until the client hangs up or the server stops.
    std::string ignored;
    while (readMore(fd, ignored)) {
      // Dropped each turn, so a client that keeps sending does not fill the memory.
      ignored.clear();
    }
    ::close(fd);
    return;
  }
  case PuckAPBehaviour::Kind::closeEarly:
    record(std::move(request));
    ::close(fd);
    return;
  case PuckAPBehaviour::Kind::reset:
    record(std::move(request));
    finish(true);
    return;
  }
  ::close(fd);
}

} // namespace dialgrove::tools
