#pragma once
// The window in which the stand-in shows its pairing QR code, as FC2 does once its user approves
// a request: a top-level X11 window whose WM_CLASS is "fc2-emulator", "Focusrite Control 2", so
// that the companion's reader finds it by its owner name.
//
// Works only where DISPLAY names a reachable X server; elsewhere show() reports why and nothing
// is shown, which leaves the rest of the stand-in as it is. The code is the window's background
// pixmap, so the server repaints it by itself and no events need handling. One window at a time:
// showing another code replaces it. Used on the Qt event loop's thread only.

#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace dialgrove::fc2emulator {

class QRWindow {
public:
  QRWindow() = default;
  ~QRWindow();
  QRWindow(const QRWindow &) = delete;
  QRWindow &operator=(const QRWindow &) = delete;

  struct Shown {
    std::optional<std::uint32_t> window; // the X window id, or absent when none was shown
    std::string error;                   // why not, when absent
  };

  // Shows `text` as a QR code, replacing any code shown before.
  Shown show(const std::string &text);
  // Takes the window down (the code was answered); nothing when none is shown.
  void hide();

private:
  bool connect();

  xcb_connection_t *connection_ = nullptr;
  std::uint32_t window_ = 0;
};

} // namespace dialgrove::fc2emulator
