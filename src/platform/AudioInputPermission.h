#pragma once
// Whether the user lets this program read audio inputs, and the system's prompt that asks.
//
// Where the system has no such control (Linux), the status is always `authorized`. The
// requestAccess completion runs once, on the loop's thread, possibly before requestAccess returns;
// loop thread only.

#include <functional>

namespace dialgrove::platform {

enum class AudioInputAuthorization {
  notDetermined,
  restricted,
  denied,
  authorized,
};

class AudioInputPermission {
public:
  virtual ~AudioInputPermission() = default;

  virtual AudioInputAuthorization status() = 0;
  // Asks the user; `done(granted)` runs on the loop's thread once the user answered.
  virtual void requestAccess(std::function<void(bool granted)> done) = 0;
};

} // namespace dialgrove::platform
