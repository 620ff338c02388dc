/*
 * Sends desktop notifications over sd-bus without waiting for the answer. The constructor opens
 * the user bus and has the loop watch its descriptor; show() builds and queues a Notify call, and
 * readBus() later dispatches the reply to onReply(). Failures on either path share one flag, so an
 * object logs at most one of them. bus_ is null when the bus could not be opened or was lost, and
 * show() then returns at once.
 */
#include "platform/linux/Notifications.h"

#include "platform/linux/BusConnection.h"

#include <cstdint>
#include <cstring>

namespace dialgrove::platform::linux {

namespace {

// Notify's time-out: the server's own choice of how long it stays.
constexpr std::int32_t serverDefaultExpiry = -1;
// Ten seconds; sd_bus_call_async() takes its time-out in microseconds.
constexpr std::uint64_t callTimeoutMicroseconds = 10'000'000;

} // namespace

Notifications::Notifications(runtime::Loop &loop, platform::SystemLog &log,
                             std::optional<std::string> busAddress)
    : loop_(loop), log_(log) {
  const int r = openBus(&bus_, BusKind::user, busAddress);
  if (r < 0) {
    error_ = std::string("no session bus: ") + std::strerror(-r);
    return;
  }
  watch_ = loop_.watchReadable(sd_bus_get_fd(bus_), [this] { readBus(); });
}

Notifications::~Notifications() {
  watch_.stop();
  // Pending calls are dropped with the connection; their callbacks never run.
  sd_bus_flush_close_unref(bus_);
}

void Notifications::show(const Notification &notification) {
  if (bus_ == nullptr) {
    return;
  }
  sd_bus_message *call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify");
  // Each step runs only if the ones before it succeeded, so r keeps the first error for the log.
  // The appends follow Notify's argument order: name, id to replace (0 for none), icon, summary,
  // body, actions, hints, expiry.
  if (r >= 0) {
    r = sd_bus_message_append(call, "susss", appName, std::uint32_t{0}, desktopEntry,
                              notification.summary.c_str(), notification.body.c_str());
  }
  if (r >= 0) {
    r = sd_bus_message_append(call, "as", 0);
  }
  if (r >= 0) {
    r = sd_bus_message_append(call, "a{sv}", 1, "desktop-entry", "s", desktopEntry);
  }
  if (r >= 0) {
    r = sd_bus_message_append(call, "i", serverDefaultExpiry);
  }
  if (r >= 0) {
    r = sd_bus_call_async(bus_, nullptr, call, &Notifications::onReply, this,
                          callTimeoutMicroseconds);
  }
  sd_bus_message_unref(call);
  if (r < 0 && !loggedFailure_) {
    loggedFailure_ = true;
    log_.warning(std::string("Tessalumen Notifications: not shown: ") + std::strerror(-r));
  }
  // The call is queued: send it now rather than when the bus next becomes readable.
  sd_bus_flush(bus_);
}

int Notifications::onReply(sd_bus_message *reply, void *self, sd_bus_error *) {
  auto *notifications = static_cast<Notifications *>(self);
  const sd_bus_error *error = sd_bus_message_get_error(reply);
  if (error != nullptr && !notifications->loggedFailure_) {
    notifications->loggedFailure_ = true;
    notifications->log_.warning(std::string("Tessalumen Notifications: not shown (") +
                                (error->name ? error->name : "") +
                                "): " + (error->message ? error->message : ""));
  }
  return 0;
}

void Notifications::readBus() {
  int r = 0;
  // One wake-up may cover several messages, and each call handles at most one; 0 means nothing is
  // left.
  do {
    r = sd_bus_process(bus_, nullptr);
  } while (r > 0);
  if (r < 0) {
    // The bus went away: nothing more can be shown.
    error_ = std::string("the session bus went away: ") + std::strerror(-r);
    watch_.stop();
    // The call returns null, which is what makes later show() calls return early.
    bus_ = sd_bus_flush_close_unref(bus_);
  }
}

} // namespace dialgrove::platform::linux
