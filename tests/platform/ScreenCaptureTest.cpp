// The X11 screen capture against a private Xvfb: windows made by the test are listed with their
// owner names, captured alone and decoded.

#include "X11TestWindow.h"
#include "XvfbServer.h"

#include "platform/linux/QRCodeDecoder.h"
#include "platform/linux/ScreenCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

using platform::ScreenCaptureAccess;
using platform::ScreenCaptureError;
using platform::ScreenWindow;

// Fixture holding one X server for the whole suite and one client connection for each test.
// Top-level windows go through make(), which records them so that TearDown can destroy them;
// without that, windows of an earlier test would still be on the shared server and show up in a
// later test's list.
class ScreenCaptureTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = std::make_unique<XvfbServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // The assertion is what allows the next line, and display(), to dereference the optional. When
    // it fails, gtest skips the test body but still runs TearDown, which finds made_ empty and so
    // never touches the null x_.
    ASSERT_TRUE(server_->display()) << server_->error();
    x_ = std::make_unique<X11TestConnection>(*server_->display());
  }
  void TearDown() override {
    for (const auto w : made_)
      x_->destroy(w);
  }

  xcb_window_t make(int x, int y, std::uint16_t width, std::uint16_t height,
                    std::optional<std::string> qr = std::nullopt,
                    std::optional<xcb_window_t> parent = std::nullopt) {
    const auto w = x_->createWindow(x, y, width, height, std::move(qr), parent);
    // Only top-level windows are recorded: X destroys child windows along with their parent, so a
    // recorded child would be destroyed a second time.
    if (!parent)
      made_.push_back(w);
    return w;
  }

  std::vector<ScreenWindow> list() {
    auto windows = capture().onScreenWindows();
    EXPECT_TRUE(windows.has_value());
    // A failed listing becomes an empty vector, so the caller's own checks fail instead of an
    // empty result being dereferenced.
    return windows ? *windows : std::vector<ScreenWindow>{};
  }
  platform::linux::ScreenCapture capture() { return platform::linux::ScreenCapture(display()); }
  std::string display() { return *server_->display(); }

  static std::unique_ptr<XvfbServer> server_;
  // Released with each test's fixture object, so the connection closes while the shared server is
  // still running.
  std::unique_ptr<X11TestConnection> x_;
  std::vector<xcb_window_t> made_;
};

std::unique_ptr<XvfbServer> ScreenCaptureTest::server_;

// The result points into `windows`, which must outlive it and stay unchanged; null means the id is
// not listed.
const ScreenWindow *find(const std::vector<ScreenWindow> &windows, xcb_window_t id) {
  const auto it =
      std::find_if(windows.begin(), windows.end(), [&](const auto &w) { return w.id == id; });
  return it == windows.end() ? nullptr : &*it;
}

std::vector<platform::QRPayload> payloads(const std::vector<std::string> &texts) {
  std::vector<platform::QRPayload> out;
  for (const auto &t : texts)
    out.emplace_back(t.begin(), t.end());
  return out;
}

TEST_F(ScreenCaptureTest, ListsMappedTopLevelWindowsWithTheirOwnersFrontMostFirst) {
  const auto classed = make(30, 40, 200, 150);
  x_->setWMClass(classed, "fc2", "Focusrite Control 2");
  const std::string title = "Pairing \xe2\x80\x94 Focusrite";
  x_->setProperty(classed, "_NET_WM_NAME", "UTF8_STRING", title.data(),
                  static_cast<std::uint32_t>(title.size()));
  // No WM_CLASS: the owner is the process its _NET_WM_PID names, this test.
  const auto byPID = make(300, 40, 100, 100);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  x_->setProperty(byPID, "_NET_WM_PID", "CARDINAL", &pid, 1, 32);
  const std::string latin1 = "caf\xe9";
  x_->setProperty(byPID, "WM_NAME", "STRING", latin1.data(),
                  static_cast<std::uint32_t>(latin1.size()));
  // A window manager's frame: the client inside it, which carries WM_STATE, is what is listed.
  const auto frame = make(500, 50, 220, 170);
  // The position is relative to the frame, while the list is expected in screen coordinates: 500 +
  // 10 and 50 + 20 give the 510, 70 checked below.
  const auto client = make(10, 20, 200, 140, std::nullopt, frame);
  const std::uint32_t state[] = {1, 0};
  x_->setProperty(client, "WM_STATE", "WM_STATE", state, 2, 32);
  x_->setWMClass(client, "framed", "Framed");
  // Garbage in WM_CLASS (no separator) and an unmapped window.
  const auto odd = make(0, 0, 10, 10);
  // A length of 5 leaves out the literal's terminating NUL. WM_CLASS holds two NUL-terminated
  // strings, so no class name can be found here and the owner is expected to be empty.
  x_->setProperty(odd, "WM_CLASS", "STRING", "nonul", 5);
  const auto hidden = make(0, 0, 10, 10);
  x_->setWMClass(hidden, "hidden", "Hidden");
  x_->map(client);
  for (const auto w : {classed, byPID, frame, odd})
    x_->map(w);

  const auto windows = list();
  ASSERT_NE(find(windows, classed), nullptr);
  EXPECT_EQ(*find(windows, classed),
            (ScreenWindow{classed, "Focusrite Control 2", title, {30, 40, 200, 150}}));
  ASSERT_NE(find(windows, byPID), nullptr);
  // The name of the test executable itself, so renaming that target breaks this line. At 24
  // characters it is also longer than the 15 the kernel keeps in comm.
  EXPECT_EQ(find(windows, byPID)->ownerName, "dialgrove_platform_tests");
  // WM_NAME of type STRING is Latin-1: the single byte e9 has to come out as the UTF-8 pair c3 a9.
  EXPECT_EQ(find(windows, byPID)->title, "caf\xc3\xa9");
  EXPECT_EQ(find(windows, frame), nullptr);
  ASSERT_NE(find(windows, client), nullptr);
  EXPECT_EQ(*find(windows, client), (ScreenWindow{client, "Framed", "", {510, 70, 200, 140}}));
  ASSERT_NE(find(windows, odd), nullptr);
  EXPECT_EQ(find(windows, odd)->ownerName, "");
  EXPECT_EQ(find(windows, hidden), nullptr);
  // Mapped last, so on top: first in the list.
  EXPECT_EQ(windows.front().id, odd);
}

TEST_F(ScreenCaptureTest, CapturesAWindowAloneEvenWhenCoveredAndDecodesItsCode) {
  const std::string payload = "6a1f00c3e5b29d4478aa0b1c2d3e4f5061728394a5b6c7d8e9fa0b1c2d3e4f50";
  const auto shown = make(100, 100, 320, 320, payload);
  x_->setWMClass(shown, "fc2-emulator", "Focusrite Control 2");
  x_->map(shown);
  // A window on top of half of it, and one partly off the screen's edge.
  const auto cover = make(260, 100, 300, 400);
  x_->map(cover);
  const auto edge = make(1100, 900, 320, 320, std::string("edge"));
  x_->map(edge);

  auto screen = capture();
  platform::linux::QRCodeDecoder decoder;
  const auto image = screen.captureWindow(shown);
  ASSERT_TRUE(image.has_value()) << describe(image.error());
  EXPECT_EQ(image->format, platform::PixelFormat::rgba8);
  EXPECT_EQ(image->width, 320);
  EXPECT_EQ(image->height, 320);
  EXPECT_TRUE(platform::isWellFormed(*image));
  // White background, opaque.
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.begin() + 4),
            (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(decoder.decode(*image), payloads({payload}));

  // The decoder needs the whole code, so this passes only if the part beyond the screen's edge is
  // in the image too.
  const auto edgeImage = screen.captureWindow(edge);
  ASSERT_TRUE(edgeImage.has_value()) << describe(edgeImage.error());
  EXPECT_EQ(decoder.decode(*edgeImage), payloads({"edge"}));
}

TEST_F(ScreenCaptureTest, ReportsWindowsThatCannotBeCaptured) {
  const auto unmapped = make(0, 0, 50, 50);
  const auto gone = make(0, 0, 50, 50);
  x_->map(gone);
  x_->destroy(gone);
  // Already destroyed, so it has to leave made_ or TearDown would destroy it again. The find
  // always succeeds, as make() has just recorded it.
  made_.erase(std::find(made_.begin(), made_.end(), gone));
  auto screen = capture();
  // Besides the two real ids, 0 is X's None, and 1 << 40 does not fit the 32 bits of an X window
  // id: cut down to them it would become 0.
  for (const std::uint64_t id :
       {std::uint64_t{unmapped}, std::uint64_t{gone}, std::uint64_t{0}, std::uint64_t{1} << 40}) {
    const auto result = screen.captureWindow(id);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ScreenCaptureError::noSuchWindow);
  }
  EXPECT_EQ(screen.preflightAccess(), ScreenCaptureAccess::granted);
  EXPECT_EQ(screen.requestAccess(), ScreenCaptureAccess::granted);
}

// A plain TEST without the fixture, so it needs no X server.
TEST(ScreenCaptureNoDisplayTest, AMissingDisplayIsReportedAsSuch) {
  // A socket path that no server listens on.
  platform::linux::ScreenCapture screen(std::string("/nonexistent/dialgrove-test:0"));
  EXPECT_EQ(screen.preflightAccess(), ScreenCaptureAccess::noDisplay);
  EXPECT_EQ(screen.requestAccess(), ScreenCaptureAccess::noDisplay);
  EXPECT_EQ(screen.onScreenWindows().error(), ScreenCaptureError::noDisplay);
  // Id 1 names no window either; the missing display has to be reported ahead of that.
  EXPECT_EQ(screen.captureWindow(1).error(), ScreenCaptureError::noDisplay);
}

} // namespace
} // namespace dialgrove::testing
