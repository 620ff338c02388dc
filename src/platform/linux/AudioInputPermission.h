#pragma once
// Linux has no per-program control of audio input: access is always granted.

#include "platform/AudioInputPermission.h"

#include <functional>

namespace dialgrove::platform::linux {

class AudioInputPermission final : public platform::AudioInputPermission {
public:
  AudioInputAuthorization status() override { return AudioInputAuthorization::authorized; }
  // Never asked, as status() is never notDetermined; answers yes should a caller ask anyway.
  void requestAccess(std::function<void(bool granted)> done) override {
    if (done) {
      done(true);
    }
  }
};

} // namespace dialgrove::platform::linux
