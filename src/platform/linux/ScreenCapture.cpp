/*
 * Lists the windows of an X11 display and copies one window's pixels into an RGBA image, over XCB.
 * Each call that talks to the server opens its own connection and closes it on return, so only the
 * display name lasts between calls and a window id is looked up afresh when it is captured.
 * Windows may vanish between two requests: helpers turn a missing reply into an empty or absent
 * value, and callers skip the window or report an error. Capture reads through the Composite
 * extension when it can, else straight from the window.
 */
#include "platform/linux/ScreenCapture.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {
namespace {

// XCB allocates replies and errors with malloc, so they must go back through free(), not delete.
struct FreeReply {
  void operator()(void *p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// How many rows one GetImage asks for: a few megabytes a request keeps the server's and our
// buffers small whatever the window's size.
constexpr std::size_t stripBytes = 4 * 1024 * 1024;
// Properties longer than this (in 32-bit units) are cut: titles and class names are short.
constexpr std::uint32_t maxPropertyLongs = 1024;

class Connection {
public:
  explicit Connection(const std::optional<std::string> &display) {
    int screenNumber = 0;
    // With no name given, XCB reads DISPLAY. It returns an object even when connecting fails, so
    // the error state has to be asked for, and the object still needs its disconnect.
    connection_ = xcb_connect(display ? display->c_str() : nullptr, &screenNumber);
    if (!ok())
      return;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The display name picks the screen: ":0.1" means the second one. If the server has no such
    // screen, screen_ stays null and usable() is false.
    for (int i = 0; roots.rem > 0; ++i, xcb_screen_next(&roots)) {
      if (i == screenNumber) {
        screen_ = roots.data;
        break;
      }
    }
  }
  ~Connection() {
    if (connection_ != nullptr)
      xcb_disconnect(connection_);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  bool ok() const { return connection_ != nullptr && xcb_connection_has_error(connection_) == 0; }
  bool usable() const { return ok() && screen_ != nullptr; }
  xcb_connection_t *get() const { return connection_; }
  const xcb_screen_t &screen() const { return *screen_; }

  // The atom of that name, or XCB_ATOM_NONE when no client has made it (then no window has a
  // property of that name either).
  xcb_atom_t atom(const char *name) {
    const auto cookie =
        xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

private:
  xcb_connection_t *connection_ = nullptr;
  xcb_screen_t *screen_ = nullptr;
};

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> bytes;
};

// Accepts a value of whatever type, so callers must check type and format before reading the
// bytes. A vanished window and a missing property both give absent; a property without data is
// present with empty bytes.
std::optional<Property> property(Connection &c, xcb_window_t window, xcb_atom_t name) {
  if (name == XCB_ATOM_NONE)
    return std::nullopt;
  const auto cookie =
      xcb_get_property(c.get(), 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, maxPropertyLongs);
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c.get(), cookie, nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE)
    return std::nullopt;
  const auto *data = static_cast<const std::uint8_t *>(xcb_get_property_value(reply.get()));
  const auto length = xcb_get_property_value_length(reply.get());
  Property p{reply->type, reply->format, {}};
  if (length > 0)
    p.bytes.assign(data, data + length);
  return p;
}

// ISO 8859-1, as WM_NAME of type STRING is, to UTF-8.
std::string latin1ToUTF8(const std::string &text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // 0xe9 (e acute) becomes 0xc3 0xa9: its top two bits go into the first byte, its low six
      // into the second.
      out += static_cast<char>(0xc0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  return out;
}

std::string untilNul(const std::vector<std::uint8_t> &bytes, std::size_t from = 0) {
  if (from >= bytes.size())
    return {};
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(from);
  return {begin, std::find(begin, bytes.end(), std::uint8_t{0})};
}

// The name a process goes by: its first argument without the folder, else its kernel name.
std::string processName(std::uint32_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream cmdline(base + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(cmdline, first, '\0');
  if (!first.empty()) {
    const auto slash = first.rfind('/');
    const auto name = slash == std::string::npos ? first : first.substr(slash + 1);
    if (!name.empty())
      return name;
  }
  std::ifstream comm(base + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Filled by position in onScreenWindows(), so the order of the fields matters. An atom the server
// does not know is XCB_ATOM_NONE, which property() answers with absent.
struct Atoms {
  xcb_atom_t wmState, wmClass, netWMPID, netWMName, utf8String;
};

// Window managers set WM_STATE on the client windows they manage, not on their frames, so its mere
// presence tells the two apart.
bool hasWMState(Connection &c, const Atoms &atoms, xcb_window_t window) {
  return property(c, window, atoms.wmState).has_value();
}

std::vector<xcb_window_t> children(Connection &c, xcb_window_t window) {
  const Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), window), nullptr));
  if (!tree)
    return {};
  const auto *first = xcb_query_tree_children(tree.get());
  return {first, first + xcb_query_tree_children_length(tree.get())};
}

// The client window inside a window manager's frame: breadth first, a few levels down.
std::optional<xcb_window_t> clientBelow(Connection &c, const Atoms &atoms, xcb_window_t frame) {
  std::vector<xcb_window_t> level = children(c, frame);
  // Covers three levels: the frame's children, their children and theirs. Every window looked at
  // costs round trips to the server, so the limit also bounds the time spent on a deep tree.
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (const auto w : level) {
      if (hasWMState(c, atoms, w))
        return w;
      auto below = children(c, w);
      next.insert(next.end(), below.begin(), below.end());
    }
    level = std::move(next);
  }
  return std::nullopt;
}

std::string ownerName(Connection &c, const Atoms &atoms, xcb_window_t window) {
  if (auto wmClass = property(c, window, atoms.wmClass); wmClass && wmClass->format == 8) {
    // "instance\0class\0": the class names the application.
    const auto &b = wmClass->bytes;
    // In "xterm\0XTerm\0" the first NUL is at 5, so the class is read from 6 on and gives "XTerm".
    const auto instanceEnd = std::find(b.begin(), b.end(), std::uint8_t{0});
    if (instanceEnd != b.end()) {
      auto name = untilNul(b, static_cast<std::size_t>(instanceEnd - b.begin()) + 1);
      if (!name.empty())
        return name;
    }
  }
  if (auto pid = property(c, window, atoms.netWMPID);
      pid && pid->format == 32 && pid->bytes.size() >= 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, pid->bytes.data(), sizeof value);
    if (value > 0)
      return processName(value);
  }
  return {};
}

std::string title(Connection &c, const Atoms &atoms, xcb_window_t window) {
  if (auto name = property(c, window, atoms.netWMName);
      name && name->format == 8 && name->type == atoms.utf8String)
    return untilNul(name->bytes);
  // Reached only when there is no UTF-8 title; an empty one still wins. Only type STRING is
  // converted, other 8-bit types pass through unchanged.
  if (auto name = property(c, window, XCB_ATOM_WM_NAME); name && name->format == 8) {
    const auto text = untilNul(name->bytes);
    return name->type == XCB_ATOM_STRING ? latin1ToUTF8(text) : text;
  }
  return {};
}

bool viewable(Connection &c, xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
  // Viewable means that the window and its ancestors are mapped, not that it is uncovered.
  // Input-only windows are left out because they have no pixels.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
         attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
}

std::optional<ScreenRect> bounds(Connection &c, xcb_window_t window) {
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
  // Geometry gives a position relative to the parent, which for a framed client is the frame.
  // Translating the window's own (0, 0) to the root gives the screen position: a client at (0, 24)
  // in a borderless frame at (100, 200) comes out at (100, 224).
  const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      c.get(), xcb_translate_coordinates(c.get(), window, c.screen().root, 0, 0), nullptr));
  if (!geometry || !origin)
    return std::nullopt;
  return ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// The result points into the connection's setup data, so it must not outlive the connection. Null
// when this screen does not offer the visual.
const xcb_visualtype_t *visualType(const xcb_screen_t &screen, xcb_visualid_t id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == id)
        return visuals.data;
    }
  }
  return nullptr;
}

// Depth is not storage size: pixels of depth 24 are commonly stored in 32 bits. Gives 0 for a
// depth the server does not list.
std::uint8_t bitsPerPixel(xcb_connection_t *c, std::uint8_t depth) {
  const auto *setup = xcb_get_setup(c);
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
       xcb_format_next(&formats)) {
    if (formats.data->depth == depth)
      return formats.data->bits_per_pixel;
  }
  return 0;
}

// One colour channel of a true-colour pixel, scaled to 0–255.
struct Channel {
  // Members are initialised in declaration order and max is computed from shift, so shift must
  // stay declared before max.
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t m)
      : mask(m), shift(m == 0 ? 0 : std::countr_zero(m)), max(m == 0 ? 0 : m >> shift) {}
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max == 0)
      return 0;
    // Mask 0x3ff00000 gives shift 20 and max 1023, so a sample of 1023 becomes 255 and one of 512
    // becomes 127. Masks of 8 bits pass through unchanged.
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
  }
};

// Releases what a capture set up on the server, on every path out.
class CompositeSource {
public:
  // Redirection makes the server keep the window's contents off screen, so parts covered by other
  // windows can be read too. Each step waits for the server's verdict; on a failure pixmap_ stays
  // XCB_NONE and the caller reads the window itself.
  CompositeSource(Connection &c, xcb_window_t window) : c_(c), window_(window) {
    const auto *extension = xcb_get_extension_data(c.get(), &xcb_composite_id);
    if (extension == nullptr || extension->present == 0)
      return;
    const Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
        c.get(), xcb_composite_query_version(c.get(), 0, 4), nullptr));
    // NameWindowPixmap came with version 0.2.
    if (!version || (version->major_version == 0 && version->minor_version < 2))
      return;
    const auto redirect =
        xcb_composite_redirect_window_checked(c.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (const Reply<xcb_generic_error_t> error(xcb_request_check(c.get(), redirect)); error)
      return;
    redirected_ = true;
    const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
    const auto name = xcb_composite_name_window_pixmap_checked(c.get(), window, pixmap);
    if (const Reply<xcb_generic_error_t> error(xcb_request_check(c.get(), name)); error)
      return;
    // Stored only after the server accepted the name, so the destructor never frees an id that
    // stands for nothing.
    pixmap_ = pixmap;
  }
  ~CompositeSource() {
    if (pixmap_ != XCB_NONE)
      xcb_free_pixmap(c_.get(), pixmap_);
    if (redirected_)
      xcb_composite_unredirect_window(c_.get(), window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // Requests are only buffered until flushed. The connection is held by reference and must
    // outlive this object, hence its earlier declaration in captureWindow().
    xcb_flush(c_.get());
  }
  CompositeSource(const CompositeSource &) = delete;
  CompositeSource &operator=(const CompositeSource &) = delete;

  // The window's own pixmap (its border included), or none.
  xcb_pixmap_t pixmap() const { return pixmap_; }

private:
  Connection &c_;
  xcb_window_t window_;
  bool redirected_ = false;
  xcb_pixmap_t pixmap_ = XCB_NONE;
};

} // namespace

ScreenCapture::ScreenCapture(std::optional<std::string> display) : display_(std::move(display)) {}

// Granted means just that a connection opened and its screen was found; it is closed again at
// once, so a later call can still report noDisplay.
ScreenCaptureAccess ScreenCapture::preflightAccess() {
  const Connection c(display_);
  return c.usable() ? ScreenCaptureAccess::granted : ScreenCaptureAccess::noDisplay;
}

// X11 lets every client of the display read every window: there is nothing to ask.
ScreenCaptureAccess ScreenCapture::requestAccess() {
  return preflightAccess();
}

ScreenCapture::WindowList ScreenCapture::onScreenWindows() {
  Connection c(display_);
  if (!c.usable())
    return dialgrove::Unexpected(ScreenCaptureError::noDisplay);
  const Atoms atoms{c.atom("WM_STATE"), XCB_ATOM_WM_CLASS, c.atom("_NET_WM_PID"),
                    c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING")};
  auto stack = children(c, c.screen().root);
  std::vector<ScreenWindow> windows;
  // The root's children come bottom to top.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (!viewable(c, *it))
      continue;
    xcb_window_t client = *it;
    // A top-level window without WM_STATE is usually a frame, and the client inside it carries the
    // title and class. If no viewable client is found, as with menus that bypass the window
    // manager, the top-level window itself is listed.
    if (!hasWMState(c, atoms, client)) {
      if (auto below = clientBelow(c, atoms, client); below && viewable(c, *below))
        client = *below;
    }
    const auto rect = bounds(c, client);
    if (!rect)
      continue; // gone while we looked
    windows.push_back({client, ownerName(c, atoms, client), title(c, atoms, client), *rect});
  }
  // After a lost connection every reply is missing, which looks the same as windows closing.
  // Without this check a shortened list would pass for a complete one.
  if (xcb_connection_has_error(c.get()) != 0)
    return dialgrove::Unexpected(ScreenCaptureError::noDisplay);
  return windows;
}

ScreenCapture::Capture ScreenCapture::captureWindow(std::uint64_t id) {
  Connection c(display_);
  if (!c.usable())
    return dialgrove::Unexpected(ScreenCaptureError::noDisplay);
  if (id == 0 || id > 0x1fffffff) // X resource ids have 29 bits
    return dialgrove::Unexpected(ScreenCaptureError::noSuchWindow);
  const auto window = static_cast<xcb_window_t>(id);
  // Same test as viewable(), but the reply is kept because the visual is needed below.
  const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
      attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
    return dialgrove::Unexpected(ScreenCaptureError::noSuchWindow);
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
  if (!geometry)
    return dialgrove::Unexpected(ScreenCaptureError::noSuchWindow);
  const int width = geometry->width;
  const int height = geometry->height;
  if (width == 0 || height == 0)
    return dialgrove::Unexpected(ScreenCaptureError::captureFailed);
  if (width > maxCaptureDimension || height > maxCaptureDimension)
    return dialgrove::Unexpected(ScreenCaptureError::tooLarge);

  const auto *visual = visualType(c.screen(), attributes->visual);
  const auto bpp = bitsPerPixel(c.get(), geometry->depth);
  // The copy loop reads four bytes per pixel and picks colours by mask, so other pixel sizes and
  // palette visuals are refused here.
  if (visual == nullptr || bpp != 32 ||
      (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
       visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
    return dialgrove::Unexpected(ScreenCaptureError::captureFailed);
  const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
  const bool bigEndian = xcb_get_setup(c.get())->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

  const CompositeSource composite(c, window);
  // Reading the window directly is the lesser source: the image then includes windows lying over
  // it, and the server refuses an area that reaches off the screen.
  const xcb_drawable_t source = composite.pixmap() != XCB_NONE ? composite.pixmap() : window;
  // The pixmap starts at the outer corner of the border, the window's own coordinates inside it.
  // With a border of 2, reading the pixmap starts at (2, 2), so both sources give the same area.
  const auto offset =
      static_cast<std::int16_t>(composite.pixmap() != XCB_NONE ? geometry->border_width : 0);

  CapturedImage image;
  image.format = PixelFormat::rgba8;
  image.width = width;
  image.height = height;
  image.stride = static_cast<std::size_t>(width) * 4;
  image.pixels.resize(image.stride * static_cast<std::size_t>(height));
  // A width of 1920 has a stride of 7680 and gives 546 rows a strip, so 1080 rows take two
  // requests, of 546 and 534. The minimum of 1 keeps the loop advancing when a single row exceeds
  // stripBytes.
  const int rowsPerStrip = static_cast<int>(std::max<std::size_t>(1, stripBytes / image.stride));
  for (int top = 0; top < height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, height - top);
    const Reply<xcb_get_image_reply_t> strip(xcb_get_image_reply(
        c.get(),
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, source, offset,
                      static_cast<std::int16_t>(offset + top), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(rows), ~0u),
        nullptr));
    // Also the way out when the window shrank after its geometry was read and the area no longer
    // fits.
    if (!strip)
      return dialgrove::Unexpected(ScreenCaptureError::captureFailed);
    const auto *data = xcb_get_image_data(strip.get());
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(strip.get()));
    // The row length is taken from the reply, as rows may be padded; the check after it keeps the
    // loop from reading past the data.
    const std::size_t sourceStride = length / static_cast<std::size_t>(rows);
    if (sourceStride < static_cast<std::size_t>(width) * 4)
      return dialgrove::Unexpected(ScreenCaptureError::captureFailed);
    for (int y = 0; y < rows; ++y) {
      const auto *in = data + static_cast<std::size_t>(y) * sourceStride;
      auto *out = &image.pixels[static_cast<std::size_t>(top + y) * image.stride];
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        // The bytes follow the server's order, not this machine's. Once joined into a number, the
        // visual's masks apply to either order.
        const std::uint32_t pixel =
            bigEndian ? (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
                            (std::uint32_t{in[2]} << 8) | in[3]
                      : (std::uint32_t{in[3]} << 24) | (std::uint32_t{in[2]} << 16) |
                            (std::uint32_t{in[1]} << 8) | in[0];
        out[0] = red(pixel);
        out[1] = green(pixel);
        out[2] = blue(pixel);
        // The bits outside the colour masks may hold anything, so the image is made opaque.
        out[3] = 0xff;
      }
    }
  }
  return image;
}

std::string ScreenCapture::description() const {
  if (display_)
    return "X11 display " + *display_;
  const char *env = std::getenv("DISPLAY");
  return env != nullptr ? "X11 display " + std::string(env) : std::string("X11 (no DISPLAY)");
}

} // namespace dialgrove::platform::linux
