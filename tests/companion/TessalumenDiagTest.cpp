#include "companion/TessalumenDiag.h"
#include "platform/fake/StandardPaths.h"
#include "platform/fake/SystemLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using dialgrove::TessalumenDiag;
using namespace std::chrono;

namespace {

// 2025-03-01T09:15:02Z
const system_clock::time_point fixedTime = sys_days{2025y / March / 1} + 9h + 15min + 2s;

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TessalumenDiagTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dialgrove-diag-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    url_ = dir_ / "state/Tessalumen/fc2-sync.log";
    install(url_);
  }
  void TearDown() override {
    EXPECT_TRUE(TessalumenDiag::flush());
    TessalumenDiag::install({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void install(
      const fs::path &url, TessalumenDiag::Clock clock = [] { return fixedTime; }) {
    TessalumenDiag::install({url, systemLog_, std::move(clock)});
  }

  fs::path dir_;
  fs::path url_;
  std::shared_ptr<dialgrove::platform::fake::SystemLog> systemLog_ =
      std::make_shared<dialgrove::platform::fake::SystemLog>();
};

TEST(TessalumenDiagFormatTest, TimestampIsUtcIso8601WithWholeSeconds) {
  struct Case {
    system_clock::time_point time;
    const char *expected;
  };
  const Case cases[] = {
      {fixedTime, "2025-03-01T09:15:02Z"},
      {fixedTime + 999ms, "2025-03-01T09:15:02Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - 500ms, "1969-12-31T23:59:59Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {sys_days{2000y / January / 1}, "2000-01-01T00:00:00Z"},
      {sys_days{2099y / December / 31} + 12h + 5s, "2099-12-31T12:00:05Z"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TessalumenDiag::timestamp(c.time), c.expected);
  EXPECT_EQ(TessalumenDiag::line(fixedTime, "FC2 poll"), "2025-03-01T09:15:02Z FC2 poll\n");
}

TEST(TessalumenDiagFormatTest, DefaultFileLivesInTheStateFolder) {
  dialgrove::platform::fake::StandardPaths paths("/r");
  EXPECT_EQ(TessalumenDiag::defaultURL(paths),
            fs::path("/r/home/.local/state/Tessalumen/fc2-sync.log"));
  paths.state_.reset();
  EXPECT_EQ(TessalumenDiag::defaultURL(paths), std::nullopt);
}

TEST_F(TessalumenDiagTest, FirstLineCreatesTheFolderAndEveryLineAlsoReachesTheSystemLog) {
  ASSERT_FALSE(fs::exists(url_.parent_path()));
  TessalumenDiag::log("FC2 secure session open");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(url_), "2025-03-01T09:15:02Z FC2 secure session open\n");

  TessalumenDiag::log("");
  TessalumenDiag::log("FC2 two\nlines");
  TessalumenDiag::log("100% %s %n");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(url_), "2025-03-01T09:15:02Z FC2 secure session open\n"
                            "2025-03-01T09:15:02Z \n"
                            "2025-03-01T09:15:02Z FC2 two\nlines\n"
                            "2025-03-01T09:15:02Z 100% %s %n\n");
  EXPECT_EQ(systemLog_->lines(),
            (std::vector<std::string>{"Tessalumen FC2 secure session open", "Tessalumen ",
                                      "Tessalumen FC2 two\nlines", "Tessalumen 100% %s %n"}));
  EXPECT_EQ(TessalumenDiag::url(), url_);
}

TEST_F(TessalumenDiagTest, StartsANewFileOnlyOnceTheOldOneExceedsTheLimit) {
  const std::string entry = "2025-03-01T09:15:02Z FC2 next\n";
  struct Case {
    std::uintmax_t existing;
    std::uintmax_t expectedSize;
  };
  const Case cases[] = {
      {TessalumenDiag::maxFileBytes - 1, TessalumenDiag::maxFileBytes - 1 + entry.size()},
      {TessalumenDiag::maxFileBytes, TessalumenDiag::maxFileBytes + entry.size()},
      {TessalumenDiag::maxFileBytes + 1, entry.size()}};
  for (const Case &c : cases) {
    fs::create_directories(url_.parent_path());
    {
      std::ofstream out(url_, std::ios::binary | std::ios::trunc);
      out << std::string(static_cast<std::size_t>(c.existing), 'x');
    }
    TessalumenDiag::log("FC2 next");
    ASSERT_TRUE(TessalumenDiag::flush());
    const std::string content = readFile(url_);
    EXPECT_EQ(content.size(), c.expectedSize) << c.existing;
    EXPECT_TRUE(content.ends_with(entry)) << c.existing;
  }
}

TEST_F(TessalumenDiagTest, FileSystemFailuresAreSilentAndTheSystemLogStillGetsTheLine) {
  const fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "not a folder";
  struct Case {
    const char *what;
    fs::path url;
  };
  fs::create_directories(dir_ / "a-folder/fc2-sync.log/kept");
  const Case cases[] = {
      {"folder cannot be created", blocker / "Tessalumen/fc2-sync.log"},
      {"log path is a folder", dir_ / "a-folder/fc2-sync.log"},
  };
  for (const Case &c : cases) {
    systemLog_->clear();
    install(c.url);
    TessalumenDiag::log("FC2 lost line");
    EXPECT_TRUE(TessalumenDiag::flush()) << c.what;
    EXPECT_EQ(systemLog_->lines(), std::vector<std::string>{"Tessalumen FC2 lost line"}) << c.what;
  }
  EXPECT_EQ(readFile(blocker), "not a folder");
  EXPECT_TRUE(fs::is_directory(dir_ / "a-folder/fc2-sync.log/kept"));

  install(url_, []() -> system_clock::time_point { throw std::runtime_error("clock broke"); });
  TessalumenDiag::log("FC2 clock failure");
  install(url_);
  TessalumenDiag::log("FC2 after failure");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(url_), "2025-03-01T09:15:02Z FC2 after failure\n")
      << "a failing line must not stop the writer";
}

TEST_F(TessalumenDiagTest, LinesFromSeveralThreadsArriveWholeAndInCallOrder) {
  // The lock only fixes an order of calls across threads, so the file can be checked against it.
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        std::lock_guard lock(order);
        TessalumenDiag::log("FC2 seq " + std::to_string(next++) + " " + std::string(40, 'p'));
      }
    });
  for (auto &th : threads)
    th.join();
  ASSERT_TRUE(TessalumenDiag::flush());

  std::istringstream file(readFile(url_));
  std::string fileLine;
  int expected = 0;
  while (std::getline(file, fileLine)) {
    ASSERT_EQ(fileLine, "2025-03-01T09:15:02Z FC2 seq " + std::to_string(expected) + " " +
                            std::string(40, 'p'));
    ++expected;
  }
  EXPECT_EQ(expected, 1800);
}

TEST_F(TessalumenDiagTest, LinesLoggedAfterAnInstallGoToTheNewFileAndEarlierOnesStay) {
  TessalumenDiag::log("FC2 first");
  const fs::path other = dir_ / "other/fc2-sync.log";
  install(other);
  TessalumenDiag::log("FC2 second");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(url_), "2025-03-01T09:15:02Z FC2 first\n");
  EXPECT_EQ(readFile(other), "2025-03-01T09:15:02Z FC2 second\n");
}

TEST_F(TessalumenDiagTest, AStalledWriterBoundsThePendingLinesButNotTheSystemLog) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  install(url_, [&] {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return fixedTime;
  });
  TessalumenDiag::log("FC2 held");
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  // The writer is stuck inside the first line; everything else waits in the queue.
  const std::size_t extra = 25;
  for (std::size_t i = 0; i < TessalumenDiag::maxPendingLines + extra; ++i)
    TessalumenDiag::log("FC2 burst");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(TessalumenDiag::flush(seconds(60)));
  install(url_); // the blocking clock goes before its locals do

  std::istringstream file(readFile(url_));
  std::size_t lines = 0;
  for (std::string l; std::getline(file, l);)
    ++lines;
  EXPECT_EQ(lines, 1 + TessalumenDiag::maxPendingLines);
  EXPECT_EQ(systemLog_->lines().size(), 1 + TessalumenDiag::maxPendingLines + extra);
}

} // namespace
