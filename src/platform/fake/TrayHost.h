#pragma once
// A tray that is there while `shown` is true; `queries` counts the questions asked.

#include "platform/TrayHost.h"

namespace dialgrove::platform::fake {

class TrayHost final : public platform::TrayHost {
public:
  bool present() override {
    ++queries;
    return shown;
  }

  bool shown = false;
  int queries = 0;
};

} // namespace dialgrove::platform::fake
