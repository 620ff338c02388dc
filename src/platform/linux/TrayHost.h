#pragma once
// The trays of a Linux desktop: a StatusNotifierWatcher on the session bus with a host behind it
// (IsStatusNotifierHostRegistered; KDE, and GNOME with the AppIndicator extension), or an owner
// of the X screen's XEmbed tray selection (_NET_SYSTEM_TRAY_S<screen>; older panels and
// stand-alone trays); and whether a compositing manager runs. Each connection is opened on the
// first question and kept; a broken one is dropped and opened again at the next question.

#include "platform/TrayHost.h"

#include <optional>
#include <string>

struct sd_bus;
struct xcb_connection_t;

namespace dialgrove::platform::linux {

class TrayHost final : public platform::TrayHost {
public:
  // The session bus and display of the environment (DBUS_SESSION_BUS_ADDRESS, DISPLAY) unless
  // given.
  explicit TrayHost(std::optional<std::string> busAddress = std::nullopt,
                    std::optional<std::string> display = std::nullopt);
  ~TrayHost() override;
  TrayHost(const TrayHost &) = delete;
  TrayHost &operator=(const TrayHost &) = delete;

  bool present() override;
  // An owner of the screen's compositing manager selection (_NET_WM_CM_S<screen>).
  bool compositing() override;

  bool statusNotifierHostPresent();
  bool xembedTrayPresent();

private:
  bool selectionOwned(const std::string &prefix);
  void closeBus();
  void closeDisplay();

  std::optional<std::string> busAddress_;
  std::optional<std::string> display_;
  sd_bus *bus_ = nullptr;
  xcb_connection_t *x11_ = nullptr;
  int screen_ = 0;
};

} // namespace dialgrove::platform::linux
