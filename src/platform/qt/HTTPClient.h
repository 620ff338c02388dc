#pragma once
// The HTTP client on Qt Network. Create it on the loop's (Qt's main) thread after the
// application object; every callback, progress included, runs on that thread. Both time-outs
// are its own timers, so a stalled peer ends in "The request timed out." whatever Qt's version
// does on its transfer time-out. Destroying the client aborts what is still running without
// calling back.

#include "platform/HTTPClient.h"

#include <memory>

namespace dialgrove::platform::qt {

class HTTPClient final : public platform::HTTPClient {
public:
  HTTPClient();
  ~HTTPClient() override;
  HTTPClient(const HTTPClient &) = delete;
  HTTPClient &operator=(const HTTPClient &) = delete;

  void send(HTTPRequest request, Done done, Progress progress) override;

  static constexpr const char *timedOutDescription = "The request timed out.";

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace dialgrove::platform::qt
