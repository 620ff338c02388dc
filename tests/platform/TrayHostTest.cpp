// The desktop's trays as the tray application looks for them: a StatusNotifierWatcher on a
// private session bus (with and without a host behind it), and the XEmbed tray selection of a
// private Xvfb, owned and given up by a window of the test's.

#include "platform/linux/TrayHost.h"

#include "SessionBus.h"
#include "X11TestWindow.h"
#include "XvfbServer.h"

#include "FakeStatusNotifierWatcher.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace dialgrove::testing {
namespace {

TEST(LinuxTrayHost, NoBusAndNoDisplayMeanNoTrayAtOnce) {
  platform::linux::TrayHost host("unix:path=/nonexistent/dialgrove-bus", ":987654");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(host.present());
  EXPECT_FALSE(host.present()); // asked again, as the application does every few seconds
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The stand-in watcher answers from this thread's Qt loop, so the question is asked from
// another thread while this one turns the loop.
template <typename Question>
bool askWhileAnswering(Question question) {
  auto answer = std::async(std::launch::async, question);
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    QCoreApplication::processEvents();
  return answer.get();
}

TEST(LinuxTrayHost, AStatusNotifierWatcherCountsOnlyWithAHost) {
  TestApplication app("tray_host_test");
  SessionBus bus;
  ASSERT_TRUE(bus.address()) << bus.error();
  platform::linux::TrayHost host(*bus.address(), ":987654");
  const auto sni = [&host] { return host.statusNotifierHostPresent(); };
  const auto any = [&host] { return host.present(); };
  EXPECT_FALSE(askWhileAnswering(sni)) << "nothing owns the watcher's name";
  {
    FakeStatusNotifierWatcher watcher(*bus.address());
    ASSERT_TRUE(watcher.publish()) << watcher.error();
    EXPECT_TRUE(askWhileAnswering(sni));
    EXPECT_TRUE(askWhileAnswering(any));
    watcher.hostRegistered = false;
    EXPECT_FALSE(askWhileAnswering(any)) << "a watcher with no panel behind it shows nothing";
  }
  // The watcher's name went with it; the same connection answers.
  EXPECT_FALSE(askWhileAnswering(sni));
}

// The XEmbed tray's selection and the compositing manager's: each counts while it is owned,
// and only for its own question.
TEST(LinuxTrayHost, TheTrayAndCompositorSelectionsCountWhileTheyAreOwned) {
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.display()) << xvfb.error();
  platform::linux::TrayHost host("unix:path=/nonexistent/dialgrove-bus", *xvfb.display());
  EXPECT_FALSE(host.xembedTrayPresent());
  EXPECT_FALSE(host.compositing());

  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "compositor");
    X11TestConnection owner(*xvfb.display());
    const xcb_window_t window = xcb_generate_id(owner.get());
    xcb_create_window(owner.get(), XCB_COPY_FROM_PARENT, window, owner.screen().root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = owner.atom(tray ? "_NET_SYSTEM_TRAY_S0" : "_NET_WM_CM_S0");
    xcb_set_selection_owner(owner.get(), window, selection, XCB_CURRENT_TIME);
    owner.sync();
    EXPECT_EQ(host.xembedTrayPresent(), tray);
    EXPECT_EQ(host.present(), tray);
    EXPECT_EQ(host.compositing(), !tray);

    xcb_destroy_window(owner.get(), window); // the owner goes, and the selection with it
    owner.sync();
    EXPECT_FALSE(host.present());
    EXPECT_FALSE(host.compositing());
  }
}

} // namespace
} // namespace dialgrove::testing
