#pragma once
// What the tray application under test sees of a user's desktop session: its X display and
// session bus, a home with the XDG folders in it (made here; the runtime folder private to the
// user, as XDG requires), the simulated puck, and X11 only (no Wayland, no desktop name that
// would choose a platform theme).

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

namespace dialgrove::testing {

inline std::map<std::string, std::string> desktopSession(const std::string &display,
                                                         const std::string &bus,
                                                         const std::filesystem::path &home) {
  for (const char *folder : {"config", "data", "state", "cache", "runtime"})
    std::filesystem::create_directories(home / folder);
  ::chmod((home / "runtime").c_str(), 0700);
  return {
      {"DISPLAY", display},
      {"DBUS_SESSION_BUS_ADDRESS", bus},
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / "config"},
      {"XDG_DATA_HOME", home / "data"},
      {"XDG_STATE_HOME", home / "state"},
      {"XDG_CACHE_HOME", home / "cache"},
      {"XDG_RUNTIME_DIR", home / "runtime"},
      {"DIALGROVE_SIMULATED_PUCK", "1"},
      {"QT_QPA_PLATFORM", "xcb"},
      {"WAYLAND_DISPLAY", ""},
      {"XDG_SESSION_TYPE", "x11"},
      {"XDG_CURRENT_DESKTOP", ""},
  };
}

} // namespace dialgrove::testing
