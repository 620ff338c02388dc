/*
 * Checks the process-wide diagnostic log: first its formatting functions, then the way from log()
 * through a queue and a writer to the file and the system log. The writer works behind the caller,
 * so a test calls flush() before it reads the file. The setup is static and shared by the whole
 * process, which is why the fixture installs its own before each test and replaces it with an
 * empty one afterwards. A fixed clock lets the written lines be compared byte for byte.
 */
#include "companion/TessalumenDiag.h"

#include "TempFolder.h"
#include "platform/fake/StandardPaths.h"
#include "platform/fake/SystemLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using dialgrove::TessalumenDiag;
using namespace std::chrono;

namespace {

// 2025-03-01T09:15:02Z
const system_clock::time_point fixedTime = sys_days{2025y / March / 1} + 9h + 15min + 2s;

using dialgrove::testing::readFile;

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    lines.push_back(l);
  }
  return lines;
}

class TessalumenDiagTest : public ::testing::Test {
protected:
  void SetUp() override { install(path_); }
  // The flush comes first so that pending lines are written while the temporary folder still
  // exists; the fixture's members are destroyed only after this.
  void TearDown() override {
    EXPECT_TRUE(TessalumenDiag::flush());
    TessalumenDiag::install({});
  }

  void install(
      const fs::path &path, TessalumenDiag::Clock clock = [] { return fixedTime; }) {
    TessalumenDiag::install({path, systemLog_, std::move(clock)});
  }

  // The order of these members matters: dir_ refers into temp_ and path_ is built from dir_, so
  // each needs the one above it.
  dialgrove::testing::TempFolder temp_;
  const fs::path &dir_ = temp_.path();
  fs::path path_ = dir_ / "state/Tessalumen/fc2-sync.log";
  std::shared_ptr<dialgrove::platform::fake::SystemLog> systemLog_ =
      std::make_shared<dialgrove::platform::fake::SystemLog>();
};

TEST(TessalumenDiagFormatTest, TimestampIsUtcIso8601WithWholeSeconds) {
  struct Case {
    system_clock::time_point time;
    const char *expected;
  };
  // Fractions are cut towards the past, not towards zero: 999 ms after :02 is still :02, and half
  // a second before the epoch is 23:59:59 of the day before. Rounding towards zero would give
  // 1970-01-01T00:00:00Z there.
  const Case cases[] = {
      {fixedTime, "2025-03-01T09:15:02Z"},
      {fixedTime + 999ms, "2025-03-01T09:15:02Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - 500ms, "1969-12-31T23:59:59Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {sys_days{2000y / January / 1}, "2000-01-01T00:00:00Z"},
      {sys_days{2099y / December / 31} + 12h + 5s, "2099-12-31T12:00:05Z"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TessalumenDiag::timestamp(c.time), c.expected);
  }
  EXPECT_EQ(TessalumenDiag::line(fixedTime, "FC2 poll"), "2025-03-01T09:15:02Z FC2 poll\n");
}

TEST(TessalumenDiagFormatTest, MessagesStayOneLineAndAreCutAtAWholeCharacter) {
  const std::size_t max = TessalumenDiag::maxLineBytes;
  const std::string mark(TessalumenDiag::cutMark);
  struct Case {
    const char *what;
    std::string message;
    std::string expected;
  };
  // What does not fit whole is left out whole. With max - 1 letters one byte is left, too little
  // for the two bytes of an escaped line break or the three of the euro sign, so the mark follows
  // directly. With max - 3 letters the euro sign fills the line exactly and only the b is cut. The
  // mark itself is not counted in the limit.
  const Case cases[] = {
      {"plain", "FC2 poll", "FC2 poll"},
      {"line breaks", "FC2 a\nb\r\nc", "FC2 a\\nb\\r\\nc"},
      {"exactly at the limit", std::string(max, 'a'), std::string(max, 'a')},
      {"one byte over", std::string(max + 1, 'a'), std::string(max, 'a') + mark},
      {"a 5 MB message", std::string(5'000'000, 'x'), std::string(max, 'x') + mark},
      {"escape that does not fit", std::string(max - 1, 'a') + "\n",
       std::string(max - 1, 'a') + mark},
      {"euro sign split by the cut", std::string(max - 1, 'a') + "\xE2\x82\xAC",
       std::string(max - 1, 'a') + mark},
      {"euro sign that fits", std::string(max - 3, 'a') + "\xE2\x82\xAC" + "b",
       std::string(max - 3, 'a') + "\xE2\x82\xAC" + mark},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TessalumenDiag::escape(c.message), c.expected) << c.what;
  }
  EXPECT_EQ(TessalumenDiag::droppedMessage(1), "FC2 diag: dropped 1 line (writer behind)");
  EXPECT_EQ(TessalumenDiag::droppedMessage(25), "FC2 diag: dropped 25 lines (writer behind)");
}

TEST(TessalumenDiagFormatTest, DefaultFileLivesInTheLogFolder) {
  dialgrove::platform::fake::StandardPaths paths("/r");
  EXPECT_EQ(TessalumenDiag::defaultPath(paths),
            fs::path("/r/home/.local/state/Tessalumen/fc2-sync.log"));
  paths.log_.reset();
  EXPECT_EQ(TessalumenDiag::defaultPath(paths), std::nullopt);
}

// Nothing installs a setup here: the first line must reach $XDG_STATE_HOME on its own. It runs
// in a fresh process, since the log is set up once per process.
TEST(TessalumenDiagDefaultTest, WritesToTheStateFolderWithoutAnyInstall) {
  // In this style the child process runs the test binary anew instead of continuing from a plain
  // fork, so it inherits no setup from an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int status = 1;
        {
          dialgrove::testing::TempFolder state;
          ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
          TessalumenDiag::log("FC2 first line");
          const fs::path expected = state.path() / "Tessalumen/fc2-sync.log";
          if (TessalumenDiag::flush() && TessalumenDiag::path() == expected &&
              readFile(expected).ends_with(" FC2 first line\n")) {
            // The result leaves the child as its exit status, since a failed expectation in there
            // would not count in the parent. The inner scope removes the temporary folder before
            // _Exit() ends the process without running destructors.
            status = 0;
          }
        }
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TessalumenDiagTest, FirstLineCreatesTheFolderAndEveryLineAlsoReachesTheSystemLog) {
  ASSERT_FALSE(fs::exists(path_.parent_path()));
  TessalumenDiag::log("FC2 secure session open");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(path_), "2025-03-01T09:15:02Z FC2 secure session open\n");

  TessalumenDiag::log("");
  TessalumenDiag::log("FC2 two\nlines");
  // Has to arrive as it stands, which shows that a message is not used as a format string.
  TessalumenDiag::log("100% %s %n");
  ASSERT_TRUE(TessalumenDiag::flush());
  // The line break is written as a backslash and an n, so text that looks like an entry of its own
  // stays inside this one.
  TessalumenDiag::log("FC2 sent\n2020-01-01T00:00:00Z FC2 forged\r");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(path_),
            "2025-03-01T09:15:02Z FC2 secure session open\n"
            "2025-03-01T09:15:02Z \n"
            "2025-03-01T09:15:02Z FC2 two\\nlines\n"
            "2025-03-01T09:15:02Z 100% %s %n\n"
            "2025-03-01T09:15:02Z FC2 sent\\n2020-01-01T00:00:00Z FC2 forged\\r\n");
  // The system log gets the same escaped text behind a prefix, without the timestamp.
  EXPECT_EQ(systemLog_->lines(),
            (std::vector<std::string>{"Tessalumen FC2 secure session open", "Tessalumen ",
                                      "Tessalumen FC2 two\\nlines", "Tessalumen 100% %s %n",
                                      "Tessalumen FC2 sent\\n2020-01-01T00:00:00Z FC2 forged\\r"}));
  EXPECT_EQ(TessalumenDiag::path(), path_);
}

TEST_F(TessalumenDiagTest, StartsANewFileOnlyOnceTheOldOneExceedsTheLimit) {
  const std::string entry = "2025-03-01T09:15:02Z FC2 next\n";
  struct Case {
    std::uintmax_t existing;
    std::uintmax_t expectedSize;
  };
  // The size found before writing decides, not the size the new line would lead to. A file of
  // exactly maxFileBytes is therefore still appended to; with one byte more, the entry stands
  // alone in a new file.
  const Case cases[] = {
      {TessalumenDiag::maxFileBytes - 1, TessalumenDiag::maxFileBytes - 1 + entry.size()},
      {TessalumenDiag::maxFileBytes, TessalumenDiag::maxFileBytes + entry.size()},
      {TessalumenDiag::maxFileBytes + 1, entry.size()}};
  for (const Case &c : cases) {
    fs::create_directories(path_.parent_path());
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << std::string(static_cast<std::size_t>(c.existing), 'x');
    }
    TessalumenDiag::log("FC2 next");
    ASSERT_TRUE(TessalumenDiag::flush());
    const std::string content = readFile(path_);
    EXPECT_EQ(content.size(), c.expectedSize) << c.existing;
    EXPECT_TRUE(content.ends_with(entry)) << c.existing;
  }

  // One huge message takes the file past the limit by one capped line at most.
  const std::uintmax_t cappedLine =
      TessalumenDiag::line(fixedTime, TessalumenDiag::escape(std::string(5'000'000, 'h'))).size();
  for (const std::uintmax_t existing : {std::uintmax_t{0}, TessalumenDiag::maxFileBytes}) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << std::string(static_cast<std::size_t>(existing), 'x');
    }
    // Starting from maxFileBytes, this message is appended and takes the file right up to the
    // bound checked below; the second one then finds it too large and starts a new file.
    TessalumenDiag::log(std::string(5'000'000, 'h'));
    TessalumenDiag::log(std::string(5'000'000, 'h'));
    ASSERT_TRUE(TessalumenDiag::flush());
    EXPECT_LE(fs::file_size(path_), TessalumenDiag::maxFileBytes + cappedLine) << existing;
  }
}

TEST_F(TessalumenDiagTest, FileSystemFailuresAreSilentAndTheSystemLogStillGetsTheLine) {
  const fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "not a folder";
  struct Case {
    const char *what;
    fs::path url;
  };
  // The folder at the log's path is not empty, so the end of the test can tell that the logger
  // neither removed nor replaced it.
  fs::create_directories(dir_ / "a-folder/fc2-sync.log/kept");
  const Case cases[] = {
      {"folder cannot be created", blocker / "Tessalumen/fc2-sync.log"},
      {"log path is a folder", dir_ / "a-folder/fc2-sync.log"},
  };
  for (const Case &c : cases) {
    systemLog_->clear();
    install(c.url);
    TessalumenDiag::log("FC2 lost line");
    // True here although nothing could be written: flush() tells that the queue was worked off,
    // not that the lines reached a file.
    EXPECT_TRUE(TessalumenDiag::flush()) << c.what;
    EXPECT_EQ(systemLog_->lines(), std::vector<std::string>{"Tessalumen FC2 lost line"}) << c.what;
  }
  EXPECT_EQ(readFile(blocker), "not a folder");
  EXPECT_TRUE(fs::is_directory(dir_ / "a-folder/fc2-sync.log/kept"));

  // This clock throws when the line's time is asked for. That line is lost, and the next one,
  // logged under a working setup, has to be the only content of the file.
  install(path_, []() -> system_clock::time_point { throw std::runtime_error("clock broke"); });
  TessalumenDiag::log("FC2 clock failure");
  install(path_);
  TessalumenDiag::log("FC2 after failure");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(path_), "2025-03-01T09:15:02Z FC2 after failure\n")
      << "a failing line must not stop the writer";
}

TEST_F(TessalumenDiagTest, LinesFromSeveralThreadsArriveWholeAndInCallOrder) {
  // The lock only fixes an order of calls across threads, so the file can be checked against it.
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // Held across both the increment and the log() call. Without it a thread could take 5 and
        // be overtaken by 6, and the check of the order below would fail.
        std::lock_guard lock(order);
        TessalumenDiag::log("FC2 seq " + std::to_string(next++) + " " + std::string(40, 'p'));
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  ASSERT_TRUE(TessalumenDiag::flush());

  std::istringstream file(readFile(path_));
  std::string fileLine;
  int expected = 0;
  while (std::getline(file, fileLine)) {
    ASSERT_EQ(fileLine, "2025-03-01T09:15:02Z FC2 seq " + std::to_string(expected) + " " +
                            std::string(40, 'p'));
    ++expected;
  }
  // Six threads of 300 lines each. A missing tail would pass the loop above unnoticed.
  EXPECT_EQ(expected, 1800);
}

TEST_F(TessalumenDiagTest, LinesLoggedAfterAnInstallGoToTheNewFileAndEarlierOnesStay) {
  TessalumenDiag::log("FC2 first");
  const fs::path other = dir_ / "other/fc2-sync.log";
  // There is no flush in between, so the first line may still be pending here. It must go to the
  // file that was installed when it was logged.
  install(other);
  TessalumenDiag::log("FC2 second");
  ASSERT_TRUE(TessalumenDiag::flush());
  EXPECT_EQ(readFile(path_), "2025-03-01T09:15:02Z FC2 first\n");
  EXPECT_EQ(readFile(other), "2025-03-01T09:15:02Z FC2 second\n");
}

TEST_F(TessalumenDiagTest, AStalledWriterBoundsThePendingBytesAndReportsWhatItDropped) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Blocks the writer at the moment it asks for the time of a line. Once release is set it stays
  // set, so later lines pass straight through.
  install(path_, [&] {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return fixedTime;
  });
  TessalumenDiag::log("FC2 held");
  {
    std::unique_lock lock(m);
    // Waits until the writer has taken the first line; otherwise the burst could be queued before
    // the writer is stuck.
    cv.wait(lock, [&] { return entered; });
  }
  // The writer is stuck inside the first line; everything else waits in the queue, which holds
  // a bounded number of bytes however long the lines are.
  const std::string burst = "FC2 burst " + std::string(16 * 1024 - 10, 'b');
  ASSERT_EQ(TessalumenDiag::escape(burst), burst);
  // A burst line has 10 + 16 * 1024 - 10 = 16384 bytes, and the check above shows that escaping
  // leaves it alone. The 8 bytes taken off are the length of "FC2 held", which this reckoning
  // still counts as pending.
  const std::size_t fitting = (TessalumenDiag::maxPendingBytes - 8) / burst.size();
  const std::size_t extra = 25;
  for (std::size_t i = 0; i < fitting + extra; ++i) {
    TessalumenDiag::log(burst);
  }
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(TessalumenDiag::flush(seconds(60)));
  install(path_); // the blocking clock goes before its locals do
  TessalumenDiag::log("FC2 after the burst");
  ASSERT_TRUE(TessalumenDiag::flush());

  const std::vector<std::string> lines = linesOf(readFile(path_));
  // The held line, the bursts that fitted, one notice for the dropped ones and the line after. The
  // bursts take indexes 1 to fitting, so the notice follows at fitting + 1.
  ASSERT_EQ(lines.size(), 1 + fitting + 2);
  EXPECT_EQ(lines.front(), "2025-03-01T09:15:02Z FC2 held");
  EXPECT_EQ(lines[fitting], "2025-03-01T09:15:02Z " + burst);
  EXPECT_EQ(lines[fitting + 1], "2025-03-01T09:15:02Z " + TessalumenDiag::droppedMessage(extra));
  EXPECT_EQ(lines.back(), "2025-03-01T09:15:02Z FC2 after the burst");
  // The system log has the dropped lines too, but not the notice: the held line, fitting + 25
  // bursts and the last line.
  EXPECT_EQ(systemLog_->lines().size(), 1 + fitting + extra + 1);
}

} // namespace
