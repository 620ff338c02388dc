/*
 * Holds one connection to an X display and makes windows through it. A test creates a window, sets
 * its properties and then maps it; creating and setting only send requests, while mapping and
 * destroying wait for the server. A QR code is painted into a pixmap that becomes the window's
 * background. By default the server destroys the windows when their connection closes, so the
 * connection has to outlive their use.
 */
#pragma once
// Windows made by a test on an X display: a top-level window with the properties a test gives
// it, showing a QR code (drawn by libqrencode) as its background so that the server repaints it
// by itself, without an event loop.

#include <qrencode.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::testing {

class X11TestConnection {
public:
  explicit X11TestConnection(const std::string &display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the error state has to be asked before
    // the setup is read.
    if (xcb_connection_has_error(connection_) != 0)
      throw std::runtime_error("cannot connect to " + display);
    // This is the display's first screen. It points into setup data the connection owns, so it is
    // valid only until the disconnect.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~X11TestConnection() { xcb_disconnect(connection_); }
  X11TestConnection(const X11TestConnection &) = delete;
  X11TestConnection &operator=(const X11TestConnection &) = delete;

  xcb_connection_t *get() const { return connection_; }
  xcb_screen_t &screen() const { return *screen_; }

  xcb_atom_t atom(std::string_view name) {
    // The 0 (only_if_exists) has the server create an unknown name, so a property nobody has used
    // yet still gets an atom.
    const auto cookie =
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
    auto *reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  // Creates an unmapped window at (x, y) of the given size, a child of `parent` (the root when
  // absent), with a white background or the QR code of `qrText` drawn 4 pixels a module.
  xcb_window_t createWindow(int x, int y, std::uint16_t width, std::uint16_t height,
                            std::optional<std::string> qrText = std::nullopt,
                            std::optional<xcb_window_t> parent = std::nullopt) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen_->white_pixel};
    // The depth comes from the parent but the visual from the root, so a given parent must have
    // the root's depth.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent.value_or(screen_->root),
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    if (qrText)
      drawQR(window, width, height, *qrText);
    xcb_flush(connection_);
    return window;
  }

  void setProperty(xcb_window_t window, std::string_view name, std::string_view type,
                   const void *data, std::uint32_t count, std::uint8_t format = 8) {
    // The count is in elements of `format` bits, not bytes: one 32-bit value is count 1 with
    // format 32.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type), format,
                        count, data);
    xcb_flush(connection_);
  }
  void setWMClass(xcb_window_t window, std::string_view instance, std::string_view klass) {
    std::string value(instance);
    // WM_CLASS is two strings, each ended by a null byte: "a" and "b" make the four bytes a, 0, b,
    // 0.
    value += '\0';
    value += klass;
    value += '\0';
    setProperty(window, "WM_CLASS", "STRING", value.data(),
                static_cast<std::uint32_t>(value.size()));
  }

  void map(xcb_window_t window) {
    xcb_map_window(connection_, window);
    sync();
  }
  void destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
  }
  // Waits until the server has done everything asked so far.
  void sync() {
    // The server handles a connection's requests in order, so the reply to this one proves that
    // the earlier ones are done.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

private:
  void drawQR(xcb_window_t window, std::uint16_t width, std::uint16_t height,
              const std::string &text) {
    // Version 0 lets the library choose the smallest code that fits the text.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
      throw std::runtime_error("libqrencode could not encode the text");
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, screen_->root_depth, pixmap, window, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    std::uint32_t white[] = {screen_->white_pixel};
    xcb_create_gc(connection_, gc, pixmap, XCB_GC_FOREGROUND, white);
    const xcb_rectangle_t all{0, 0, width, height};
    // A new pixmap has undefined contents, so it is filled first; the white left around the code
    // is its quiet zone.
    xcb_poly_fill_rectangle(connection_, pixmap, gc, 1, &all);
    std::uint32_t black[] = {screen_->black_pixel};
    xcb_change_gc(connection_, gc, XCB_GC_FOREGROUND, black);
    std::vector<xcb_rectangle_t> modules;
    constexpr int moduleSize = 4;
    for (int my = 0; my < code->width; ++my) {
      for (int mx = 0; mx < code->width; ++mx) {
        // Only the lowest bit says whether a module is black; the others hold details of the
        // symbol.
        if ((code->data[my * code->width + mx] & 1) != 0) {
          // The offset leaves four white modules at the left and top. A 21-module code covers
          // pixels 16 to 99, so a margin on every side takes a window of (21 + 8) * 4 = 116
          // pixels.
          modules.push_back({static_cast<std::int16_t>((mx + 4) * moduleSize),
                             static_cast<std::int16_t>((my + 4) * moduleSize), moduleSize,
                             moduleSize});
        }
      }
    }
    xcb_poly_fill_rectangle(connection_, pixmap, gc, static_cast<std::uint32_t>(modules.size()),
                            modules.data());
    const std::uint32_t background[] = {pixmap};
    xcb_change_window_attributes(connection_, window, XCB_CW_BACK_PIXMAP, background);
    xcb_free_gc(connection_, gc);
    // The server keeps the pixmap while the window's background uses it, so its id can be given up
    // here.
    xcb_free_pixmap(connection_, pixmap);
  }

  xcb_connection_t *connection_ = nullptr;
  xcb_screen_t *screen_ = nullptr;
};

} // namespace dialgrove::testing
