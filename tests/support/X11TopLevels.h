#pragma once
// What a test reads of the top-level windows on an X display without a window manager (they are
// the root's children): mapped or not, position and size, title, window types and whether the
// client asked for no frame (_MOTIF_WM_HINTS); also windows embedded in others (a tray's icons),
// and where a window has drawn something on a plain background (an icon a host paints itself).
// Also moves the pointer. xcb only; every call
// waits for the server's reply, so nothing is left pending.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::testing {

struct X11TopLevel {
  xcb_window_t id = 0;
  bool mapped = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string title;
  std::vector<std::string> types; // _NET_WM_WINDOW_TYPE names, e.g. "_NET_WM_WINDOW_TYPE_UTILITY"
  bool frameless = false;
  int depth = 0; // 32 for a translucent window

  bool hasType(std::string_view name) const {
    for (const auto &type : types) {
      if (type == name)
        return true;
    }
    return false;
  }
};

struct X11Rectangle {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class X11TopLevels {
public:
  explicit X11TopLevels(const std::string &display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      xcb_disconnect(connection_);
      throw std::runtime_error("cannot connect to " + display);
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~X11TopLevels() { xcb_disconnect(connection_); }
  X11TopLevels(const X11TopLevels &) = delete;
  X11TopLevels &operator=(const X11TopLevels &) = delete;

  int screenWidth() const { return screen_->width_in_pixels; }
  int screenHeight() const { return screen_->height_in_pixels; }

  std::vector<X11TopLevel> list() {
    std::vector<X11TopLevel> windows;
    for (const xcb_window_t window : children(screen_->root))
      windows.push_back(describe(window));
    return windows;
  }

  // The first mapped top-level with this title.
  std::optional<X11TopLevel> findMapped(std::string_view title) {
    for (auto &window : list()) {
      if (window.mapped && window.title == title)
        return window;
    }
    return std::nullopt;
  }

  // The first mapped window with this title that is not a top-level (an icon embedded in a
  // tray), its position on the screen.
  std::optional<X11TopLevel> findEmbedded(std::string_view title) {
    std::vector<xcb_window_t> pending = children(screen_->root);
    while (!pending.empty()) {
      const xcb_window_t parent = pending.back();
      pending.pop_back();
      for (const xcb_window_t child : children(parent)) {
        X11TopLevel window = describe(child);
        if (window.mapped && window.title == title) {
          const Reply<xcb_translate_coordinates_reply_t> where(xcb_translate_coordinates_reply(
              connection_, xcb_translate_coordinates(connection_, child, screen_->root, 0, 0),
              nullptr));
          if (where) {
            window.x = where->dst_x;
            window.y = where->dst_y;
          }
          return window;
        }
        pending.push_back(child);
      }
    }
    return std::nullopt;
  }

  // The colours (0xRRGGBB) of every pixel of `window`, row by row, as the screen shows them;
  // nullopt when it cannot be read (unmapped, or partly off the screen). With no window manager
  // and no compositor, what covers it is read too.
  std::optional<std::vector<std::uint32_t>> pixels(const X11TopLevel &window) {
    if (window.width <= 0 || window.height <= 0)
      return std::nullopt;
    const Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0, 0,
                                          static_cast<std::uint16_t>(window.width),
                                          static_cast<std::uint16_t>(window.height), ~0U),
                            nullptr));
    const auto count =
        static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height);
    // A 24-bit visual gives four bytes a pixel: blue, green, red, pad.
    if (!image || (image->depth != 24 && image->depth != 32) ||
        static_cast<std::size_t>(xcb_get_image_data_length(image.get())) != count * 4)
      return std::nullopt;
    const std::uint8_t *data = xcb_get_image_data(image.get());
    std::vector<std::uint32_t> colours(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t *pixel = data + i * 4;
      colours[i] = (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
    }
    return colours;
  }

  // The smallest screen rectangle that holds every pixel of `window` unlike `background`
  // (0xRRGGBB); nullopt when there is none or the window cannot be read.
  std::optional<X11Rectangle> drawnBounds(const X11TopLevel &window, std::uint32_t background) {
    const auto colours = pixels(window);
    if (!colours)
      return std::nullopt;
    const auto columns = static_cast<std::size_t>(window.width);
    int left = window.width;
    int top = window.height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < window.height; ++y) {
      for (int x = 0; x < window.width; ++x) {
        if ((*colours)[static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x)] ==
            background)
          continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0)
      return std::nullopt;
    const Reply<xcb_translate_coordinates_reply_t> where(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window.id, screen_->root, 0, 0),
        nullptr));
    if (!where)
      return std::nullopt;
    return X11Rectangle{where->dst_x + left, where->dst_y + top, right - left + 1,
                        bottom - top + 1};
  }

  // The colours (0xRRGGBB) of one row of `window`'s pixels, as the screen shows them; nullopt when
  // it cannot be read.
  std::optional<std::vector<std::uint32_t>> row(const X11TopLevel &window, int y) {
    if (window.width <= 0 || y < 0 || y >= window.height)
      return std::nullopt;
    const Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0,
                                          static_cast<std::int16_t>(y),
                                          static_cast<std::uint16_t>(window.width), 1, ~0U),
                            nullptr));
    const auto columns = static_cast<std::size_t>(window.width);
    if (!image || image->depth != 24 ||
        static_cast<std::size_t>(xcb_get_image_data_length(image.get())) != columns * 4)
      return std::nullopt;
    const std::uint8_t *data = xcb_get_image_data(image.get());
    std::vector<std::uint32_t> colours(columns);
    for (std::size_t x = 0; x < columns; ++x) {
      const std::uint8_t *pixel = data + x * 4; // blue, green, red, pad
      colours[x] = (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
    }
    return colours;
  }

  void warpPointer(int x, int y) {
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

private:
  template <typename T>
  struct FreeReply {
    void operator()(T *reply) const { std::free(reply); }
  };
  template <typename T>
  using Reply = std::unique_ptr<T, FreeReply<T>>;

  std::vector<xcb_window_t> children(xcb_window_t parent) {
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr));
    if (!tree)
      return {};
    const xcb_window_t *first = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
  }

  X11TopLevel describe(xcb_window_t window) {
    X11TopLevel result;
    result.id = window;
    const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    result.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (geometry) {
      result.x = geometry->x;
      result.y = geometry->y;
      result.width = geometry->width;
      result.height = geometry->height;
      result.depth = geometry->depth;
    }
    result.title = text(window, atom("_NET_WM_NAME"));
    if (result.title.empty())
      result.title = text(window, XCB_ATOM_WM_NAME);
    for (const std::uint32_t type : cardinals(window, atom("_NET_WM_WINDOW_TYPE")))
      result.types.push_back(atomName(type));
    // Flags, functions, decorations, input mode, status; bit 1 of the flags: decorations given.
    const auto motif = cardinals(window, atom("_MOTIF_WM_HINTS"));
    result.frameless = motif.size() >= 3 && (motif[0] & 2U) != 0 && motif[2] == 0;
    return result;
  }

  xcb_atom_t atom(std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::string atomName(xcb_atom_t atom) {
    const Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (!reply)
      return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

  Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name) {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
  }

  std::string text(xcb_window_t window, xcb_atom_t name) {
    const auto reply = property(window, name);
    if (!reply || reply->format != 8)
      return {};
    return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t name) {
    const auto reply = property(window, name);
    if (!reply || reply->format != 32)
      return {};
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(values,
                                      values + xcb_get_property_value_length(reply.get()) / 4);
  }

  xcb_connection_t *connection_ = nullptr;
  xcb_screen_t *screen_ = nullptr;
};

} // namespace dialgrove::testing
