#pragma once
// The windows on the user's screen, as the FC2 QR reader needs them: whether this program may
// look at the screen at all, the on-screen top-level windows with their owners, and the image
// of one window alone.
//
// On X11 there is no permission to ask for: access is granted whenever a display can be
// reached, and a missing display is reported as `noDisplay`, distinct from a refusal. The owner
// name of a window is the class part of its WM_CLASS, else the command name of the process its
// _NET_WM_PID names, else empty.
//
// Every call blocks while it asks the display server (a few milliseconds, a capture of a large
// window somewhat longer); they are made on a background runner, never on the main thread, and
// may be made from any thread. Failures are values; nothing throws.

#include "core/Expected.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform {

enum class ScreenCaptureAccess {
  granted,
  denied,    // the system refuses this program the screen (never on X11)
  noDisplay, // no display server can be reached (DISPLAY unset or dead)
};

enum class ScreenCaptureError {
  noDisplay,
  accessDenied,
  noSuchWindow,  // gone, or not on screen
  captureFailed, // the server gave no image (unmapped, zero-sized)
  tooLarge,      // larger than maxCaptureDimension in either direction
};

constexpr std::string_view describe(ScreenCaptureError e) {
  switch (e) {
  case ScreenCaptureError::noDisplay:
    return "No display can be reached.";
  case ScreenCaptureError::accessDenied:
    return "Screen capture is not allowed.";
  case ScreenCaptureError::noSuchWindow:
    return "The window is not on screen.";
  case ScreenCaptureError::captureFailed:
    return "The window could not be captured.";
  case ScreenCaptureError::tooLarge:
    return "The window is too large to capture.";
  }
  return "Unknown screen capture error.";
}

// Windows wider or taller than this are not captured (a bound on the memory one capture takes).
constexpr int maxCaptureDimension = 16384;

struct ScreenRect {
  int x = 0; // in screen pixels, from the top-left corner of the screen
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenRect &, const ScreenRect &) = default;
};

struct ScreenWindow {
  std::uint64_t id = 0;  // the system's window number (the X window id)
  std::string ownerName; // empty when unknown
  std::string title;     // empty when it has none
  ScreenRect bounds;
  friend bool operator==(const ScreenWindow &, const ScreenWindow &) = default;
};

enum class PixelFormat {
  grey8, // one byte a pixel
  rgba8, // four bytes a pixel: red, green, blue, alpha
};

constexpr std::size_t bytesPerPixel(PixelFormat f) {
  switch (f) {
  case PixelFormat::grey8:
    return 1;
  case PixelFormat::rgba8:
    return 4;
  }
  return 4;
}

// A picture as rows of pixels; row r starts at pixels[r * stride]. A well-formed image has
// stride >= width * bytesPerPixel(format) and room for every row (the last needs only its
// pixels); consumers check with isWellFormed and treat anything else as no image.
struct CapturedImage {
  PixelFormat format = PixelFormat::rgba8;
  int width = 0;
  int height = 0;
  std::size_t stride = 0; // bytes from one row to the next
  std::vector<std::uint8_t> pixels;
  friend bool operator==(const CapturedImage &, const CapturedImage &) = default;
};

constexpr bool isWellFormed(const CapturedImage &image) {
  if (image.width <= 0 || image.height <= 0)
    return false;
  if (image.format != PixelFormat::grey8 && image.format != PixelFormat::rgba8)
    return false;
  const auto rowBytes = static_cast<std::size_t>(image.width) * bytesPerPixel(image.format);
  if (image.stride < rowBytes || image.pixels.size() < rowBytes)
    return false;
  const auto rows = static_cast<std::size_t>(image.height);
  return (image.pixels.size() - rowBytes) / image.stride >= rows - 1;
}

class ScreenCapture {
public:
  using WindowList = dialgrove::Expected<std::vector<ScreenWindow>, ScreenCaptureError>;
  using Capture = dialgrove::Expected<CapturedImage, ScreenCaptureError>;

  virtual ~ScreenCapture() = default;

  // Whether capture is allowed now, without asking the user.
  virtual ScreenCaptureAccess preflightAccess() = 0;
  // Asks the user where the system can (never on X11), then reports as preflightAccess.
  virtual ScreenCaptureAccess requestAccess() = 0;

  // The top-level windows that are on screen (mapped), front-most first; the desktop and root
  // windows are not listed.
  virtual WindowList onScreenWindows() = 0;

  // The window alone, whole, without its frame, at the screen's full resolution.
  virtual Capture captureWindow(std::uint64_t id) = 0;

  // What captures the screen, for diagnostics (e.g. "X11 display :0").
  virtual std::string description() const = 0;
};

} // namespace dialgrove::platform
