// How a wake of a udev monitor reads its queue: until it is empty, on through lost events, and
// never without end.

#include "platform/linux/UdevMonitor.h"

#include "runtime/VirtualLoop.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace dialgrove {
namespace {

namespace fs = std::filesystem;
using platform::linux::drainEvents;

// A queue of reads: an event number, or a negative errno.
struct ScriptedSource {
  std::deque<int> reads;
  int calls = 0;

  // Plays back one entry per call. An empty queue answers EAGAIN, as a drained nonblocking socket
  // does, so reading three events to the end takes four calls. Zero counts as an event, because
  // just negative entries are errors.
  Expected<int, int> operator()() {
    ++calls;
    if (reads.empty()) {
      return Unexpected(EAGAIN);
    }
    const int next = reads.front();
    reads.pop_front();
    if (next < 0) {
      return Unexpected(-next);
    }
    return next;
  }
};

TEST(UdevMonitorTest, ADrainReadsUntilEmptyAndOnThroughLostEvents) {
  struct Case {
    const char *name;
    std::deque<int> reads;
    std::vector<int> events;
    bool lost;
    int calls;
  };
  // Each row gives the script, the events expected, whether a loss is reported and the number of
  // reads. For {1, -ENOBUFS, 2} the reads are 1, the overflow, 2 and the final EAGAIN: four calls,
  // both events kept and the loss noted. EIO and EINTR end the drain at once without counting as a
  // loss, leaving later entries unread.
  const Case cases[] = {
      {"empty", {}, {}, false, 1},
      {"events until drained", {1, 2, 3}, {1, 2, 3}, false, 4},
      {"an overflow in the middle", {1, -ENOBUFS, 2}, {1, 2}, true, 4},
      {"an overflow first", {-ENOBUFS, 5}, {5}, true, 3},
      {"a read error ends the wake", {1, -EIO, 2}, {1}, false, 2},
      {"interrupted: read again next wake", {-EINTR, 1}, {}, false, 1},
  };
  for (const Case &c : cases) {
    ScriptedSource source{c.reads};
    // std::ref makes the drain work on this very object, so its call count and remaining queue can
    // be checked afterwards.
    const auto drained = drainEvents<int>(std::ref(source), 256);
    EXPECT_EQ(drained.events, c.events) << c.name;
    EXPECT_EQ(drained.lost, c.lost) << c.name;
    EXPECT_EQ(source.calls, c.calls) << c.name;
  }
}

TEST(UdevMonitorTest, ADrainStopsAtItsBoundAndLeavesTheRestForTheNextWake) {
  ScriptedSource source;
  for (int i = 0; i < 10; ++i) {
    source.reads.push_back(i);
  }
  EXPECT_EQ(drainEvents<int>(std::ref(source), 4).events, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(source.reads.size(), 6u);

  // The bound counts reads, not events: eight overflows use it up although no event was delivered.
  ScriptedSource overflowing{std::deque<int>(1000, -ENOBUFS)};
  const auto drained = drainEvents<int>(std::ref(overflowing), 8);
  EXPECT_TRUE(drained.lost);
  EXPECT_EQ(overflowing.calls, 8) << "repeated overflows do not spin";
}

TEST(UdevMonitorTest, WithoutUdevdItListensToTheKernel) {
  const testing::TempFolder folder;
  const auto control = folder.path() / "control";
  using platform::linux::UdevEventSource;
  using platform::linux::UdevMonitor;
  EXPECT_EQ(UdevMonitor::sourceFor(control), UdevEventSource::kernel);
  {
    std::ofstream(control).put('\n'); // stands for udevd's socket: only its presence counts
  }
  EXPECT_EQ(UdevMonitor::sourceFor(control), UdevEventSource::udev);

  runtime::VirtualLoop loop;
  // The control path "none" does not exist, so the kernel source is chosen even on a machine where
  // udevd is running.
  auto kernel = UdevMonitor::open(loop, "usb", "usb_device", folder.path() / "none");
  if (!kernel) {
    GTEST_SKIP() << "no netlink socket for the kernel's device events can be opened here";
  }
  EXPECT_EQ(kernel->source(), UdevEventSource::kernel);
  kernel->watch({[](udev_device &) {}, [] {}});
  EXPECT_NO_THROW(loop.runUntilIdle());
}

TEST(UdevMonitorTest, OpensOnThisMachineOrSaysItCannot) {
  runtime::VirtualLoop loop;
  auto monitor = platform::linux::UdevMonitor::open(loop, "usb", "usb_device");
  if (!monitor) {
    GTEST_SKIP() << "no udev netlink socket can be opened here";
  }
  monitor->watch({[](udev_device &) {}, [] {}});
  // Both checks are needed: USB interfaces share the subsystem "usb" with devices and differ in
  // their devtype.
  for (const auto &device : monitor->enumerate()) {
    EXPECT_EQ(platform::linux::udevText(udev_device_get_subsystem(device.get())), "usb");
    EXPECT_EQ(platform::linux::udevText(udev_device_get_devtype(device.get())), "usb_device");
  }
  EXPECT_NO_THROW(loop.runUntilIdle());
}

} // namespace
} // namespace dialgrove
