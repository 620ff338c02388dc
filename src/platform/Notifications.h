#pragma once
// The desktop's notifications: a short message that reaches the user while the popover is
// closed. show() returns at once; a desktop that has no notification server shows nothing, and
// nothing fails towards the caller. Loop thread only.

#include <string>

namespace dialgrove::platform {

struct Notification {
  std::string summary; // one line
  std::string body;    // plain text, may be empty
  friend bool operator==(const Notification &, const Notification &) = default;
};

class Notifications {
public:
  virtual ~Notifications() = default;

  virtual void show(const Notification &notification) = 0;

protected:
  Notifications() = default;
  Notifications(const Notifications &) = delete;
  Notifications &operator=(const Notifications &) = delete;
};

} // namespace dialgrove::platform
