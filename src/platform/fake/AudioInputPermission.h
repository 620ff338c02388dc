#pragma once
// Audio-input permission for tests: the test sets the status and answers the prompt.

#include "platform/AudioInputPermission.h"

#include <functional>
#include <utility>
#include <vector>

namespace dialgrove::platform::fake {

class AudioInputPermission final : public platform::AudioInputPermission {
public:
  AudioInputAuthorization status() override { return authorization; }
  void requestAccess(std::function<void(bool granted)> done) override {
    ++requests;
    pending_.push_back(std::move(done));
  }

  // Answers every open prompt; a grant also makes the status authorized, a refusal denied.
  void answer(bool granted) {
    authorization = granted ? AudioInputAuthorization::authorized : AudioInputAuthorization::denied;
    auto pending = std::exchange(pending_, {});
    for (auto &done : pending) {
      if (done) {
        done(granted);
      }
    }
  }

  AudioInputAuthorization authorization = AudioInputAuthorization::authorized;
  int requests = 0;

private:
  std::vector<std::function<void(bool)>> pending_;
};

} // namespace dialgrove::platform::fake
