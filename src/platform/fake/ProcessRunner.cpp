#include "platform/fake/ProcessRunner.h"

namespace dialgrove::platform::fake {

std::optional<ProcessResult> ProcessRunner::run(const ProcessRequest &request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (auto it = answers_.find(request.executable); it != answers_.end()) {
      return it->second;
    }
    handler = handler_;
  }
  // Outside the lock, so a handler may block (to stand for a slow tool) or call back in.
  return handler ? handler(request) : std::nullopt;
}

void ProcessRunner::respond(const std::filesystem::path &executable,
                            std::optional<ProcessResult> result) {
  std::lock_guard lock(mutex_);
  answers_[executable] = std::move(result);
}

void ProcessRunner::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<ProcessRequest> ProcessRunner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ProcessRunner::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

} // namespace dialgrove::platform::fake
