#pragma once
// A login item in memory; `failure` makes the next changes fail with that text, as a desktop
// without a writable start-up folder would.

#include "platform/LoginItem.h"

#include <optional>
#include <string>

namespace dialgrove::platform::fake {

class LoginItem final : public platform::LoginItem {
public:
  bool isEnabled() const override { return enabled; }
  Result setEnabled(bool value) override {
    ++changes;
    if (failure)
      return Unexpected(*failure);
    enabled = value;
    return {};
  }

  bool enabled = false;
  std::optional<std::string> failure;
  int changes = 0;
};

} // namespace dialgrove::platform::fake
