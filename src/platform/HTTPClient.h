#pragma once
// Plain HTTP requests with upload progress: a GET of a small JSON document, a POST of a firmware
// image. One request is one exchange; there is no cookie store, cache or credential handling.
//
// send() is called on the loop's thread and returns at once. `done` is called exactly once, on
// the loop's thread, unless the client is destroyed first (pending requests are then abandoned
// and their callbacks dropped). `progress` may be called on any thread, so receivers hand its
// values to the loop themselves.

#include "core/Expected.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove::platform {

struct HTTPRequest {
  std::string method = "GET";
  std::string url; // absolute http:// or https:// URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  // The request fails when no data moves for this long...
  double idleTimeoutSeconds = 30.0;
  // ...or when the whole exchange takes longer than this.
  double totalTimeoutSeconds = 180.0;
};

// Any answer the server gave, whatever its status code.
struct HTTPResponse {
  int statusCode = 0;
  std::vector<std::uint8_t> body;
};

// No answer: the request could not be sent or the connection failed or timed out. The
// description is the network library's own text.
struct HTTPError {
  std::string description;
};

class HTTPClient {
public:
  using Result = Expected<HTTPResponse, HTTPError>;
  using Done = std::function<void(Result)>;
  // Bytes of the body sent so far and in total; the total is below 1 when unknown.
  using Progress = std::function<void(std::int64_t sent, std::int64_t total)>;

  virtual ~HTTPClient() = default;

  virtual void send(HTTPRequest request, Done done, Progress progress = {}) = 0;
};

} // namespace dialgrove::platform
