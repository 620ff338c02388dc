/*
 * Answers whether a tray or a compositing manager is there by asking the session bus and the X
 * server anew at each question; only the connections are kept, not the answers. Both X questions
 * come down to whether some client owns a selection named after the screen. Any failure along the
 * way counts as "no".
 */
#include "platform/linux/TrayHost.h"

#include "platform/linux/BusConnection.h"

#include <systemd/sd-bus.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace dialgrove::platform::linux {

namespace {

// Long enough for a busy panel to answer, short enough not to stall the popover's loop.
constexpr std::chrono::microseconds queryTimeout{500'000};

// xcb allocates replies with malloc, so they must be released with free, not delete.
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

TrayHost::TrayHost(std::optional<std::string> busAddress, std::optional<std::string> display)
    : busAddress_(std::move(busAddress)), display_(std::move(display)) {}

TrayHost::~TrayHost() {
  closeBus();
  closeDisplay();
}

bool TrayHost::present() {
  // The X display is only asked, and if need be connected to, when the bus reports no host.
  return statusNotifierHostPresent() || xembedTrayPresent();
}

bool TrayHost::statusNotifierHostPresent() {
  if (bus_ == nullptr && openBus(&bus_, BusKind::user, busAddress_) < 0) {
    return false;
  }
  sd_bus_message *call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, "org.kde.StatusNotifierWatcher",
                                         "/StatusNotifierWatcher",
                                         "org.freedesktop.DBus.Properties", "Get");
  if (r >= 0) {
    r = sd_bus_message_append(call, "ss", "org.kde.StatusNotifierWatcher",
                              "IsStatusNotifierHostRegistered");
  }
  sd_bus_message *reply = nullptr;
  if (r >= 0) {
    r = callWithin(bus_, call, queryTimeout, &reply);
  }
  if (r >= 0 && sd_bus_message_is_method_error(reply, nullptr) != 0) {
    r = -ENOENT; // no watcher, or one that does not know the property
  }
  // sd-bus stores a boolean "b" as an int, so a C++ bool here would be overwritten past its end.
  int registered = 0;
  if (r >= 0) {
    r = sd_bus_message_read(reply, "v", "b", &registered);
  }
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  // No watcher is an answer; a bus that went away is opened again next time.
  if (sd_bus_is_open(bus_) <= 0) {
    closeBus();
  }
  return r >= 0 && registered != 0;
}

bool TrayHost::xembedTrayPresent() {
  return selectionOwned("_NET_SYSTEM_TRAY_S");
}

bool TrayHost::compositing() {
  return selectionOwned("_NET_WM_CM_S");
}

bool TrayHost::selectionOwned(const std::string &prefix) {
  if (x11_ == nullptr) {
    if (!display_ && std::getenv("DISPLAY") == nullptr) {
      return false;
    }
    x11_ = xcb_connect(display_ ? display_->c_str() : nullptr, &screen_);
  }
  // xcb_connect returns an object even when it fails, so the error state has to be asked for, and
  // the failed connection still needs xcb_disconnect.
  if (xcb_connection_has_error(x11_) != 0) {
    closeDisplay();
    return false;
  }
  // On screen 0 the tray's name becomes _NET_SYSTEM_TRAY_S0; screen_ was filled in by xcb_connect.
  const std::string name = prefix + std::to_string(screen_);
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      x11_, xcb_intern_atom(x11_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr));
  if (!atom) {
    closeDisplay();
    return false;
  }
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(x11_, xcb_get_selection_owner(x11_, atom->atom), nullptr));
  if (!owner) {
    closeDisplay();
    return false;
  }
  return owner->owner != XCB_NONE;
}

void TrayHost::closeBus() {
  if (bus_ != nullptr) {
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }
}

void TrayHost::closeDisplay() {
  if (x11_ != nullptr) {
    xcb_disconnect(x11_);
    x11_ = nullptr;
  }
}

} // namespace dialgrove::platform::linux
