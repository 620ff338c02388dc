#pragma once
// Notifications for tests: every one shown is kept, in order.

#include "platform/Notifications.h"

#include <vector>

namespace dialgrove::platform::fake {

class Notifications final : public platform::Notifications {
public:
  void show(const Notification &notification) override { shown.push_back(notification); }

  std::vector<Notification> shown;
};

} // namespace dialgrove::platform::fake
