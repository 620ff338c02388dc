/*
 * Sets up a bus connection, then hands it to a worker thread that turns incoming calls into stored
 * records and replies. The constructor finishes the whole connection sequence before it starts the
 * thread, and starts none if a step failed, so a test checks ok() first. serve() pumps the bus and
 * dispatch() runs inside it. received_ is shared with the test's threads under mutex_, and
 * received() hands out a copy.
 */
#pragma once
// A desktop notification server for tests: owns org.freedesktop.Notifications on the given bus
// and keeps every Notify call it answers (application, summary, body, the desktop-entry hint),
// serving from its own thread until destroyed.

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove::testing {

class NotificationServerStandIn {
public:
  struct Received {
    std::string appName;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::string desktopEntry;
  };

  explicit NotificationServerStandIn(const std::string &address) {
    // The chain stops at the first failing step. With flags 0 the name request fails when another
    // connection already owns the name, instead of queueing for it.
    ok_ = sd_bus_new(&bus_) >= 0 && sd_bus_set_address(bus_, address.c_str()) >= 0 &&
          sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0 &&
          sd_bus_add_filter(bus_, nullptr, &NotificationServerStandIn::dispatch, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
    if (ok_)
      thread_ = std::thread([this] { serve(); });
  }
  NotificationServerStandIn(const NotificationServerStandIn &) = delete;
  NotificationServerStandIn &operator=(const NotificationServerStandIn &) = delete;
  // The join comes before the release because serve() uses bus_ until it sees stop_. After a
  // failed set-up bus_ may still be set with no thread running, hence the separate checks.
  ~NotificationServerStandIn() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (bus_ != nullptr)
      sd_bus_close_unref(bus_);
  }

  bool ok() const { return ok_; }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

private:
  void serve() {
    while (!stop_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0)
        return;
      // The timeout is in microseconds, so an idle loop looks at stop_ again after about 20 ms.
      if (r == 0)
        sd_bus_wait(bus_, 20000);
    }
  }

  static int dispatch(sd_bus_message *m, void *userdata, sd_bus_error *) {
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify"))
      return 0;
    auto *self = static_cast<NotificationServerStandIn *>(userdata);
    Received r;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0)
      return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "bad");
    r.appName = app;
    r.appIcon = icon;
    r.summary = summary;
    r.body = body;
    // Arguments are read in order, so the action list must be skipped to reach the hints.
    sd_bus_message_skip(m, "as");
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char *key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const std::string name = key ? key : "";
        const char *value = nullptr;
        if (name == "desktop-entry" && sd_bus_message_read(m, "v", "s", &value) >= 0)
          r.desktopEntry = value;
        else
          sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    }
    std::uint32_t id = 0;
    {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back(std::move(r));
      // Taken under the same lock as the push, so ids are distinct: the first call gets 1, the
      // second 2.
      id = static_cast<std::uint32_t>(self->received_.size());
    }
    return sd_bus_reply_method_return(m, "u", id);
  }

  sd_bus *bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

} // namespace dialgrove::testing
