/*
 * Paints a QR code into an X11 pixmap and gives that pixmap to a top-level window as its
 * background. show() connects on demand, encodes the text, takes the old window down, then builds
 * the new one and sets its properties before mapping it. The connection outlives the windows and
 * is reused until it reports an error. A window_ of zero means no code is up, so hide() can be
 * called repeatedly.
 */
#include "tools/fc2-emulator/QRWindow.h"

#include <qrencode.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace dialgrove::fc2emulator {
namespace {

constexpr int moduleSize = 6;
constexpr int quietModules = 4;
constexpr std::string_view windowTitle = "Focusrite Control 2 - Pair";
// "instance\0class\0": the class is the owner name the companion looks for.
constexpr std::string_view windowClass{"fc2-emulator\0Focusrite Control 2\0", 33};

// Waits for the server's reply, and the atom is created if it does not exist yet. No reply, as on
// a lost connection, becomes XCB_ATOM_NONE so that callers can leave the property out.
xcb_atom_t intern(xcb_connection_t *c, std::string_view name) {
  auto *reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

} // namespace

QRWindow::~QRWindow() {
  if (connection_ != nullptr)
    xcb_disconnect(connection_); // takes the window with it
}

bool QRWindow::connect() {
  if (connection_ != nullptr && xcb_connection_has_error(connection_) == 0)
    return true;
  if (connection_ != nullptr) {
    // The server went away since the last code; try a fresh connection.
    xcb_disconnect(connection_);
    connection_ = nullptr;
    // The old id belonged to the lost connection and must not be destroyed through the new one.
    window_ = 0;
  }
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    return false;
  // xcb_connect returns an object even on failure, so the error state decides. A failed object
  // stays in connection_ until the next call disconnects it.
  connection_ = xcb_connect(display, nullptr);
  return xcb_connection_has_error(connection_) == 0;
}

QRWindow::Shown QRWindow::show(const std::string &text) {
  if (!connect())
    return {std::nullopt, "no X display (DISPLAY unset or unreachable)"};
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code)
    return {std::nullopt, "the code could not be encoded"};
  // Done after encoding, so text that cannot be encoded leaves the previous code on screen.
  hide();

  xcb_connection_t *c = connection_;
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The margin counts on both sides: a 21-module code gives (21 + 2 * 4) * 6 = 174 pixels.
  const auto side = static_cast<std::uint16_t>((code->width + 2 * quietModules) * moduleSize);

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  // The depth must match the window's, which is copied from the root, or the server refuses the
  // pixmap as a background.
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, side, side);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t white[] = {screen->white_pixel};
  xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, white);
  const xcb_rectangle_t all{0, 0, side, side};
  // A new pixmap has undefined contents; filling it all also produces the white margin.
  xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
  const std::uint32_t black[] = {screen->black_pixel};
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, black);
  std::vector<xcb_rectangle_t> modules;
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // libqrencode keeps the colour in the lowest bit, 1 for dark; the other bits describe the
      // module's role. Module 0 starts at pixel (0 + 4) * 6 = 24.
      if ((code->data[y * code->width + x] & 1) != 0) {
        modules.push_back({static_cast<std::int16_t>((x + quietModules) * moduleSize),
                           static_cast<std::int16_t>((y + quietModules) * moduleSize), moduleSize,
                           moduleSize});
      }
    }
  }
  xcb_poly_fill_rectangle(c, pixmap, gc, static_cast<std::uint32_t>(modules.size()),
                          modules.data());
  xcb_free_gc(c, gc);

  window_ = xcb_generate_id(c);
  const std::uint32_t values[] = {pixmap};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 80, 80, side, side, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP, values);
  xcb_free_pixmap(c, pixmap); // the window keeps its background
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(windowClass.size()), windowClass.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(windowTitle.size()), windowTitle.data());
  if (const auto netName = intern(c, "_NET_WM_NAME"), utf8 = intern(c, "UTF8_STRING");
      netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, netName, utf8, 8,
                        static_cast<std::uint32_t>(windowTitle.size()), windowTitle.data());
  }
  if (const auto pidAtom = intern(c, "_NET_WM_PID"); pidAtom != XCB_ATOM_NONE) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  // Mapped last, so the class, titles and pid are already set when the window appears.
  xcb_map_window(c, window_);
  // A round trip, so the window is on screen before anyone is told it is.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (xcb_connection_has_error(c) != 0) {
    // Forgets the window but keeps the broken connection, which connect() replaces on the next
    // show().
    window_ = 0;
    return {std::nullopt, "the X display went away"};
  }
  return {window_, {}};
}

void QRWindow::hide() {
  if (window_ == 0 || connection_ == nullptr)
    return;
  xcb_destroy_window(connection_, window_);
  // xcb buffers requests, so without the flush the window could stay up until some later call.
  xcb_flush(connection_);
  window_ = 0;
}

} // namespace dialgrove::fc2emulator
