#pragma once
// A stand-in for the puck's web server on its update-mode access point: GET /info and POST /ota
// on 127.0.0.1 only. Each endpoint is scripted to answer (any status, any body), stall, close
// the connection early or reset it; /ota can check the uploaded bytes against an expected image.
// Every request is recorded. One thread accepts, one thread serves each connection; stop() (or
// the destructor) ends them all, stalled ones included.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove::tools {

struct PuckAPBehaviour {
  enum class Kind {
    answer,     // status and body below
    stall,      // read the request, then say nothing until the client or the server gives up
    closeEarly, // close after reading `closeAfterBodyBytes` of the body, without an answer
    reset,      // as closeEarly, but with a TCP reset
  };
  Kind kind = Kind::answer;
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::size_t closeAfterBodyBytes = 0;
};

struct PuckAPRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers; // names lower-cased
  std::string body;
  bool complete = false; // the whole body announced by Content-Length arrived
};

class PuckAPServer {
public:
  // A valid /info record of a puck in update mode.
  static constexpr const char *defaultInfoJSON =
      R"({"adopted":true,"hw":"ZTX-BATV2","model":"4i4","product":"Zerin TX","slot":"ota_0",)"
      R"("version":"0.3.0"})";

  PuckAPServer();
  ~PuckAPServer();
  PuckAPServer(const PuckAPServer &) = delete;
  PuckAPServer &operator=(const PuckAPServer &) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port). False with `error` set when that fails.
  bool start(std::uint16_t port, std::string &error);
  void stop();
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the host to give the uploader.
  std::string host() const;

  void setInfoBehaviour(PuckAPBehaviour behaviour);
  void setOTABehaviour(PuckAPBehaviour behaviour);
  // With an expected image, an upload that differs gets 400 and a body saying how.
  void expectImage(std::optional<std::string> image);

  std::vector<PuckAPRequest> requests() const;
  // Waits until at least `count` requests have been read (fully or as far as their behaviour
  // goes); false after `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
  void acceptLoop();
  void serve(int fd);
  // Reads until `done` or the peer or stop() ends it; false when it ended.
  bool readMore(int fd, std::string &buffer);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  PuckAPBehaviour info_;
  PuckAPBehaviour ota_;
  std::optional<std::string> expectedImage_;
  std::vector<PuckAPRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> servers_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool stopping_ = false;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

} // namespace dialgrove::tools
