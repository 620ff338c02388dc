#pragma once
// An HTTP client for tests: keeps every request and lets the test answer it, report upload
// progress for it, or leave it hanging. Loop thread only, like the callbacks it holds.

#include "platform/HTTPClient.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace dialgrove::platform::fake {

class HTTPClient final : public platform::HTTPClient {
public:
  struct Sent {
    HTTPRequest request;
    Done done;
    Progress progress;
    bool answered = false;
  };

  void send(HTTPRequest request, Done done, Progress progress) override {
    sent_.push_back(Sent{std::move(request), std::move(done), std::move(progress), false});
  }

  const std::vector<Sent> &sent() const { return sent_; }
  const HTTPRequest &request(std::size_t index) const { return at(index).request; }

  // Delivers the answer of request `index` (the last one by default); each is answered once.
  void answer(Result result) { answer(sent_.size() - 1, std::move(result)); }
  void answer(std::size_t index, Result result) {
    Sent &entry = at(index);
    if (entry.answered) {
      throw std::logic_error("request answered twice");
    }
    entry.answered = true;
    Done done = std::move(entry.done);
    if (done) {
      done(std::move(result));
    }
  }
  void respond(int statusCode, std::string_view body) {
    HTTPResponse response;
    response.statusCode = statusCode;
    response.body.assign(body.begin(), body.end());
    answer(std::move(response));
  }
  void reportProgress(std::int64_t sent, std::int64_t total) {
    Sent &entry = at(sent_.size() - 1);
    if (entry.progress) {
      entry.progress(sent, total);
    }
  }

private:
  Sent &at(std::size_t index) {
    if (index >= sent_.size()) {
      throw std::logic_error("no such request");
    }
    return sent_[index];
  }
  const Sent &at(std::size_t index) const {
    if (index >= sent_.size()) {
      throw std::logic_error("no such request");
    }
    return sent_[index];
  }

  std::vector<Sent> sent_;
};

} // namespace dialgrove::platform::fake
