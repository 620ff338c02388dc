// FC2SettingsWatcher in virtual time with the fake file watch: what is delivered, when, and what
// is read. Reads run on a runner the test releases by hand where the order of work matters.

#include "companion/FC2SettingsWatcher.h"
#include "companion/TessalumenDiag.h"
#include "platform/fake/FileWatch.h"
#include "platform/fake/SystemLog.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using FC2SettingsParser::LabelMap;
using platform::FileChange;
using platform::FileReadError;

// extra lands among the attributes of the Device tag, so a test can change the file's bytes while
// the labels stay the same.
std::string settings(const std::string &firstName, const std::string &extra = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Settings><Device productId="33305" )" + extra +
         R"(><Inputs><MonoEntry inputId="128" customName=")" + firstName +
         R"("/></Inputs></Device></Settings>)";
}

// The expected map comes from the same parser the watcher's labels are compared with, so these
// tests check delivery, not parsing.
LabelMap labelsNamed(const std::string &firstName) {
  return FC2SettingsParser::labels(std::string_view(settings(firstName)), std::nullopt);
}

// Jobs wait until the test runs them, so that a read can be held "in flight".
class HeldRunner final : public runtime::BackgroundRunner {
public:
  // Delivery stops in the destructor's body, while the queue and the jobs left in it still exist.
  ~HeldRunner() override { stopDelivering(); }
  void submit(runtime::Work job) override { jobs.push_back(std::move(job)); }
  // The job leaves the queue before it runs, so a job that submits another finds the queue
  // consistent. False means there was nothing to run, which is what ends settle().
  bool runOne() {
    if (jobs.empty()) {
      return false;
    }
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
    return true;
  }
  std::deque<runtime::Work> jobs;
};

class FC2SettingsWatcherTest : public ::testing::Test {
protected:
  // The subscription is made before any test calls start(), so the first delivery is recorded too.
  FC2SettingsWatcherTest() {
    TessalumenDiag::install({std::nullopt, systemLog, nullptr});
    deliveries_ = watcher->labels.subscribe([this](const LabelMap &m) { delivered.push_back(m); });
  }
  // The log is installed through a static call and would otherwise stay in place for the next
  // test.
  ~FC2SettingsWatcherTest() override { TessalumenDiag::install({}); }

  // Runs due work and the reads it started, at the current instant.
  void settle() {
    // The loop goes first because its work submits the reads, and again after each job to hand
    // over the result. It ends on a pass that leaves no job waiting.
    do {
      loop.runUntilIdle();
    } while (runner.runOne());
  }
  // Moves time forward, letting each read finish when it is started.
  void advance(double seconds) {
    const double until = loop.now() + seconds;
    // Steps of 0.01 s let a read finish close to the moment a timer started it. In a single jump
    // of 6 s, the read from the first poll would still be out when the next polls came due. The
    // 1e-9 absorbs rounding in the summed steps.
    while (loop.now() < until - 1e-9) {
      loop.advance(std::min(0.01, until - loop.now()));
      settle();
    }
  }

  const std::filesystem::path path = "/home/u/settings.xml";
  runtime::VirtualLoop loop;
  platform::fake::FileWatch files;
  HeldRunner runner;
  std::shared_ptr<platform::fake::SystemLog> systemLog =
      std::make_shared<platform::fake::SystemLog>();
  // Declared after the loop, the file watch and the runner it refers to, so it is destroyed before
  // them.
  std::unique_ptr<FC2SettingsWatcher> watcher =
      std::make_unique<FC2SettingsWatcher>(loop, files, runner, path);
  std::vector<LabelMap> delivered;

private:
  runtime::Subscription deliveries_;
};

TEST_F(FC2SettingsWatcherTest, StartDeliversTheFileAsItIsEvenWithoutLabels) {
  files.setContent(path, "<Settings/>");
  watcher->start();
  EXPECT_TRUE(delivered.empty()) << "the read runs off the loop, nothing is delivered inline";
  settle();
  ASSERT_EQ(delivered.size(), 1U);
  // The first read is delivered even though its map is empty; later reads need a difference or a
  // forced reload.
  EXPECT_TRUE(delivered[0].empty());
  EXPECT_TRUE(watcher->watching());
  EXPECT_EQ(files.activeWatches(path), 1U);
}

TEST_F(FC2SettingsWatcherTest, NoFileAtStartDeliversNothingUntilItAppears) {
  watcher->start();
  settle();
  EXPECT_TRUE(delivered.empty());

  files.setContent(path, settings("Vox"));
  files.change(path, FileChange::replaced);
  // Well short of the 2 s poll, so the event must have caused the read.
  advance(0.2);
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_EQ(delivered[0], labelsNamed("Vox"));
  EXPECT_EQ(watcher->labels.get(), labelsNamed("Vox"));
}

TEST_F(FC2SettingsWatcherTest, ABurstOfEventsGivesOneReadTwoTenthsAfterTheLast) {
  files.setContent(path, settings("Vox"));
  watcher->start();
  settle();
  advance(0.5);
  const std::size_t readsBefore = files.reads(path);
  files.setContent(path, settings("Lead"));
  // Counted from the first event, the events come at 0, 0.1, 0.2 and 0.3 s and the loop ends at
  // 0.4. The checks below fall at 0.49 and 0.51, either side of the read due at 0.5. Were the wait
  // not restarted by each event, a read would come at 0.2 already.
  for (int i = 0; i < 4; ++i) {
    files.change(path);
    advance(0.1); // each event 0.1 s after the previous one
  }
  EXPECT_EQ(files.reads(path), readsBefore);
  advance(0.09);
  EXPECT_EQ(files.reads(path), readsBefore);
  advance(0.02);
  EXPECT_EQ(files.reads(path), readsBefore + 1);
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered[1], labelsNamed("Lead"));
}

TEST_F(FC2SettingsWatcherTest, OnlyChangedLabelsAreDeliveredAndEqualBytesAreNotParsed) {
  files.setContent(path, settings("Vox"));
  watcher->start();
  settle();
  ASSERT_EQ(delivered.size(), 1U);

  struct Step {
    const char *what;
    std::string content;
    // A running total that includes the delivery at start, so the order of the steps matters.
    std::size_t deliveries;
  };
  const std::vector<Step> steps = {
      {"the same bytes saved again", settings("Vox"), 1},
      {"an unrelated setting changed", settings("Vox", R"(serialNumber="S1")"), 1},
      {"a channel renamed", settings("Kick"), 2},
      {"renamed back", settings("Vox"), 3},
      {"not XML any more: no labels, which differs", "\x01\x02garbage", 4},
  };
  for (const Step &step : steps) {
    files.setContent(path, step.content);
    files.change(path);
    // Longer than the 0.2 s wait after an event, while all five steps take 1.25 s and stay clear
    // of the 2 s poll.
    advance(0.25);
    EXPECT_EQ(delivered.size(), step.deliveries) << step.what;
  }
  EXPECT_TRUE(delivered.back().empty());
}

TEST_F(FC2SettingsWatcherTest, ThePollReadsEveryTwoSecondsWithoutAnyEvent) {
  files.setContent(path, settings("Vox"));
  watcher->start();
  settle();
  const std::size_t readsAtStart = files.reads(path);
  advance(1.99);
  EXPECT_EQ(files.reads(path), readsAtStart);
  advance(0.02);
  EXPECT_EQ(files.reads(path), readsAtStart + 1);
  // No event is announced, so only the poll at 4 s can find this change.
  files.setContent(path, settings("Bass"));
  advance(2.0);
  EXPECT_EQ(files.reads(path), readsAtStart + 2);
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered[1], labelsNamed("Bass"));
}

TEST_F(FC2SettingsWatcherTest, UnreadableMissingOrHugeFilesKeepTheLabelsAndAreLoggedOnce) {
  files.setContent(path, settings("Vox"));
  watcher->start();
  settle();

  files.setReadError(path, FileReadError::unreadable);
  // Three failed reads give one log line; a different kind of trouble further down gets its own.
  advance(6.0); // three polls
  files.remove(path);
  advance(2.0);
  // One byte over the limit, the smallest size that is refused.
  files.setContent(path, std::string(FC2SettingsWatcher::maxFileBytes + 1, 'x'));
  advance(4.0);
  EXPECT_EQ(delivered.size(), 1U);
  EXPECT_EQ(watcher->labels.get(), labelsNamed("Vox"));
  const std::vector<std::string> expected = {
      "Tessalumen FC2 settings: cannot read /home/u/settings.xml: cannot be read",
      "Tessalumen FC2 settings: cannot read /home/u/settings.xml: no such file",
      "Tessalumen FC2 settings: /home/u/settings.xml is larger than 16777216 bytes, not read; "
      "keeping the "
      "labels",
  };
  EXPECT_EQ(systemLog->lines(), expected);

  // A failed read doesn't make the watcher forget what it last read, so the file's return brings
  // no new delivery.
  files.setContent(path, settings("Vox"));
  advance(2.0);
  EXPECT_EQ(delivered.size(), 1U) << "the same bytes as before the trouble";
}

TEST_F(FC2SettingsWatcherTest, OneReadAtATimeAndATriggerDuringItReadsAgainAfterwards) {
  files.setContent(path, settings("Vox"));
  watcher->start();
  // Not settle(), which would run the job at once; here the read has to stay out.
  loop.runUntilIdle();
  ASSERT_EQ(runner.jobs.size(), 1U);
  // While the first read is out, the file changes and an event comes.
  files.change(path);
  // The loop is moved directly because the fixture's advance() would release the held job. 0.3 s
  // is past the 0.2 s wait, so the reload comes due while the read is out.
  loop.advance(0.3);
  EXPECT_EQ(runner.jobs.size(), 1U) << "no second read while one runs";
  ASSERT_TRUE(runner.runOne());
  loop.runUntilIdle();
  ASSERT_EQ(delivered.size(), 1U);
  // The second job is already queued, yet it finds "Late": the file is read when the job runs, not
  // when it is submitted.
  files.setContent(path, settings("Late"));
  ASSERT_EQ(runner.jobs.size(), 1U) << "the queued reload follows";
  settle();
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered[1], labelsNamed("Late"));
}

TEST_F(FC2SettingsWatcherTest, AResultArrivingAfterTheWatcherWentIsDropped) {
  files.setContent(path, settings("Vox"));
  watcher->start();
  loop.runUntilIdle();
  ASSERT_EQ(runner.jobs.size(), 1U);
  // The held job now outlives the watcher, and settle() still runs it, so its result must not
  // reach the destroyed object.
  watcher.reset();
  settle();
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(files.activeWatches(path), 0U);
}

TEST_F(FC2SettingsWatcherTest, AWatchThatCannotStartOrIsLostIsTriedAgainAtThePoll) {
  files.failWatches(platform::FileWatchError::folderMissing);
  watcher->start();
  settle();
  EXPECT_FALSE(watcher->watching());
  advance(2.0);
  // One attempt at start and one at the 2 s poll. Both fail, but the log below holds a single line
  // about the watch.
  EXPECT_EQ(files.watchCalls(), 2U);
  EXPECT_EQ(
      systemLog->lines(),
      (std::vector<std::string>{"Tessalumen FC2 settings: cannot watch /home/u/settings.xml (the "
                                "folder does not exist), checking every 2 s",
                                "Tessalumen FC2 settings: cannot read /home/u/settings.xml: "
                                "no such "
                                "file"}));

  files.failWatches(std::nullopt);
  advance(2.0);
  EXPECT_TRUE(watcher->watching());
  // watching() turns false as soon as the watch is lost, while the new attempt waits for the next
  // poll.
  files.loseWatches(path);
  EXPECT_FALSE(watcher->watching());
  advance(2.0);
  EXPECT_TRUE(watcher->watching());
  EXPECT_EQ(files.activeWatches(path), 1U);

  files.setContent(path, settings("Vox"));
  // change() returns how many watches it told, so 1 shows the renewed watch is the one in use.
  // Delivery within 0.2 s then comes from the event, not from a poll.
  EXPECT_EQ(files.change(path, FileChange::replaced), 1U);
  advance(0.2);
  EXPECT_EQ(delivered.size(), 1U);
}

TEST_F(FC2SettingsWatcherTest, ForcedReloadDeliversEvenTheSameLabels) {
  files.setContent(path, settings("Vox"));
  watcher->start();
  settle();
  // Neither the file nor its labels changed, so the second delivery is due to the force flag
  // alone; the unforced reload below adds none.
  watcher->reload(true);
  settle();
  EXPECT_EQ(delivered.size(), 2U);
  watcher->reload(false);
  settle();
  EXPECT_EQ(delivered.size(), 2U);
}

TEST(FC2SettingsWatcherPath, IsFC2sFolderUnderTheHome) {
  EXPECT_EQ(FC2SettingsWatcher::defaultPath("/home/u"),
            "/home/u/Library/Application Support/Focusrite/Focusrite Control 2/settings.xml");
}

} // namespace
} // namespace dialgrove
