// The inotify file watch against real files. On a VirtualLoop the test says when the inotify
// descriptor is readable; the kernel queues events during the file operation itself, so what a
// drain finds is deterministic. One test runs on the real QtLoop.

#include "platform/linux/FileWatch.h"
#include "platform/qt/QtLoop.h"
#include "runtime/VirtualLoop.h"

#include "TempFolder.h"
#include "TestApplication.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

namespace fs = std::filesystem;
using platform::FileChange;
using platform::FileReadError;
using platform::FileWatchError;
using testing::TempFolder;
using testing::writeFile;

class FileWatchTest : public ::testing::Test {
protected:
  FileWatchTest() : file(folder.path() / "settings.xml") {}

  // Starts watching `file`; fails the test if the watch cannot start.
  void start() {
    auto result = watch.watch(file, [this](FileChange c) { seen.push_back(c); });
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    handle = std::move(*result);
  }
  // What the kernel queued since the last drain, as the watch reports it.
  std::vector<FileChange> drain() {
    seen.clear();
    loop.makeReadable(watch.descriptor());
    loop.runUntilIdle();
    return seen;
  }
  static bool has(const std::vector<FileChange> &changes, FileChange change) {
    return std::find(changes.begin(), changes.end(), change) != changes.end();
  }
  static void append(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
  }

  TempFolder folder;
  fs::path file;
  runtime::VirtualLoop loop;
  platform::linux::FileWatch watch{loop};
  std::unique_ptr<platform::FileWatch::Handle> handle;
  std::vector<FileChange> seen;
};

TEST_F(FileWatchTest, RewriteInPlaceIsSeenAndOtherFilesOfTheFolderAreNot) {
  writeFile(file, "one");
  start();
  EXPECT_TRUE(drain().empty());

  writeFile(folder.path() / "other.xml", "noise");
  append(folder.path() / "other.xml", "more");
  EXPECT_TRUE(drain().empty());

  writeFile(file, "two");
  EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written});
  EXPECT_TRUE(handle->active());
}

TEST_F(FileWatchTest, ReplaceByRenameKeepsFollowingTheNewFile) {
  writeFile(file, "one");
  start();
  for (int round = 0; round < 3; ++round) {
    const fs::path temporary = folder.path() / ("settings.xml.tmp" + std::to_string(round));
    writeFile(temporary, "round " + std::to_string(round));
    EXPECT_TRUE(drain().empty()) << "a file of another name is not ours";
    fs::rename(temporary, file);
    EXPECT_TRUE(has(drain(), FileChange::replaced)) << round;
    // The file that now stands at the path is watched: an in-place edit is seen.
    append(file, " edited");
    EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written}) << round;
  }
  EXPECT_TRUE(handle->active());
}

TEST_F(FileWatchTest, DeleteAndRecreateAndAFileThatAppearsLater) {
  start(); // the folder exists, the file not yet
  writeFile(file, "late");
  auto changes = drain();
  EXPECT_TRUE(has(changes, FileChange::replaced));

  fs::remove(file);
  EXPECT_TRUE(has(drain(), FileChange::removed));
  writeFile(file, "again");
  EXPECT_TRUE(has(drain(), FileChange::replaced));
  append(file, "!");
  EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written});
}

TEST_F(FileWatchTest, ALinkedFileIsFollowedToItsTargetInAnotherFolder) {
  TempFolder elsewhere;
  const fs::path target = elsewhere.path() / "real.xml";
  writeFile(target, "one");
  fs::create_symlink(target, file);
  start();
  append(target, "two"); // the folder of the link sees nothing of this
  EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written});
}

TEST_F(FileWatchTest, AMissingFolderCannotBeWatchedAndARemovedOneEndsTheWatch) {
  auto missing = watch.watch(folder.path() / "nope" / "settings.xml", [](FileChange) {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), FileWatchError::folderMissing);

  const fs::path inner = folder.path() / "inner";
  fs::create_directories(inner);
  file = inner / "settings.xml";
  writeFile(file, "x");
  start();
  fs::remove_all(inner);
  EXPECT_TRUE(has(drain(), FileChange::removed));
  EXPECT_FALSE(handle->active());

  // The folder comes back: a new watch works.
  writeFile(file, "y");
  start();
  append(file, "z");
  EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written});
}

TEST_F(FileWatchTest, LostEventsAreReportedAndTheFileIsWatchedAgain) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limitFile >> limit;
  if (limit <= 0 || limit > 200000) {
    GTEST_SKIP() << "queue limit " << limit << " too large to overflow quickly";
  }
  writeFile(file, "one");
  start();
  // Identical consecutive events are merged by the kernel; two names alternating are not.
  const fs::path a = folder.path() / "a";
  const fs::path b = folder.path() / "b";
  {
    const int fa = ::open(a.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int fb = ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    for (long i = 0; i <= limit; ++i) {
      ASSERT_EQ(::write(fa, "x", 1), 1);
      ASSERT_EQ(::write(fb, "x", 1), 1);
    }
    ::close(fa);
    ::close(fb);
  }
  EXPECT_TRUE(has(drain(), FileChange::eventsLost));
  append(file, "two");
  EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written});
}

TEST_F(FileWatchTest, AHandleDestroyedInItsCallbackStopsEverything) {
  writeFile(file, "one");
  int calls = 0;
  auto result = watch.watch(file, [&](FileChange) {
    ++calls;
    handle.reset();
  });
  ASSERT_TRUE(result.has_value());
  handle = std::move(*result);
  // Two watches of one file share the kernel's watches; ending one leaves the other working.
  auto second = watch.watch(file, [this](FileChange c) { seen.push_back(c); });
  ASSERT_TRUE(second.has_value());

  append(file, "two");
  EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written});
  EXPECT_EQ(calls, 1);
  append(file, "three");
  EXPECT_EQ(drain(), std::vector<FileChange>{FileChange::written});
  EXPECT_EQ(calls, 1);
}

TEST_F(FileWatchTest, ReadGivesTheBytesOrSaysWhyNotWithoutBlockingOrReadingHugeFiles) {
  EXPECT_EQ(watch.read(file, 1024).error(), FileReadError::missing);
  writeFile(file, std::string("a\0b", 3));
  EXPECT_EQ(watch.read(file, 1024).value(), std::string("a\0b", 3));
  EXPECT_EQ(watch.read(file, 2).error(), FileReadError::tooLarge);

  // 100 MB, sparse: found from the size, never read.
  const fs::path huge = folder.path() / "huge.xml";
  writeFile(huge, "");
  fs::resize_file(huge, 100'000'000);
  EXPECT_EQ(watch.read(huge, 16 * 1024 * 1024).error(), FileReadError::tooLarge);

  const fs::path fifo = folder.path() / "fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(watch.read(fifo, 1024).error(), FileReadError::notRegular);
  EXPECT_EQ(watch.read(folder.path(), 1024).error(), FileReadError::notRegular);
}

TEST(FileWatchOnQtLoop, AnEditReachesTheCallbackThroughTheRealLoop) {
  testing::TestApplication app{"filewatchtest"};
  platform::qt::QtLoop loop;
  TempFolder folder;
  const fs::path file = folder.path() / "settings.xml";
  writeFile(file, "one");
  platform::linux::FileWatch watch(loop);
  std::vector<FileChange> seen;
  auto handle = watch.watch(file, [&](FileChange c) {
    seen.push_back(c);
    QCoreApplication::quit();
  });
  ASSERT_TRUE(handle.has_value());
  auto edit = loop.after(0.01, [&] { writeFile(file, "two"); });
  bool timedOut = false;
  QTimer::singleShot(10000, &app, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  QCoreApplication::exec();
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(seen.front(), FileChange::written);
}

} // namespace
} // namespace dialgrove
