// FC2SettingsWatcher on the inotify watch against a real settings file, as FC2 (or its stand-in)
// writes it: in place, by rename, deleted and re-created, appearing later, huge or binary. Time
// is virtual; the test says when the inotify descriptor is readable (the kernel has queued the
// events by the time the file call returns), and changes are made away from the 2 s poll, so a
// delivery within 0.2 s proves the watch carried it.

#include "companion/FC2SettingsWatcher.h"
#include "companion/TessalumenDiag.h"
#include "platform/fake/SystemLog.h"
#include "platform/linux/FileWatch.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/VirtualLoop.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

namespace fs = std::filesystem;
using FC2SettingsParser::LabelMap;

std::string settings(const std::string &name) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Settings><Device productId="33305"><Inputs>)"
         R"(<MonoEntry inputId="128" customName=")" +
         name + R"("/></Inputs></Device></Settings>)";
}

LabelMap labelsNamed(const std::string &name) {
  return FC2SettingsParser::labels(std::string_view(settings(name)), std::nullopt);
}

class FC2SettingsWatcherFileTest : public ::testing::Test {
protected:
  FC2SettingsWatcherFileTest() { TessalumenDiag::install({std::nullopt, systemLog, nullptr}); }
  ~FC2SettingsWatcherFileTest() override { TessalumenDiag::install({}); }

  void start() {
    watcher = std::make_unique<FC2SettingsWatcher>(loop, files, runner, file);
    subscription = watcher->labels.subscribe([this](const LabelMap &m) { delivered.push_back(m); });
    watcher->start();
    loop.runUntilIdle();
  }
  // Keeps the next change clear of a poll tick, so only the watch can deliver it in time.
  void awayFromPoll() {
    const double phase = std::fmod(loop.now(), FC2SettingsWatcher::pollSeconds);
    if (phase > 1.4 || phase < 0.1) {
      loop.advance(FC2SettingsWatcher::pollSeconds - phase + 0.1);
    }
  }
  // The kernel's events reach the watcher; the debounced reload runs 0.2 s later.
  void events() {
    loop.makeReadable(files.descriptor());
    loop.advance(FC2SettingsWatcher::debounceSeconds + 0.001);
  }

  testing::TempFolder home;
  fs::path folder = home.path() / "Focusrite Control 2";
  fs::path file = folder / "settings.xml";
  runtime::VirtualLoop loop;
  platform::linux::FileWatch files{loop};
  runtime::InlineRunner runner;
  std::shared_ptr<platform::fake::SystemLog> systemLog =
      std::make_shared<platform::fake::SystemLog>();
  std::unique_ptr<FC2SettingsWatcher> watcher;
  runtime::Subscription subscription;
  std::vector<LabelMap> delivered;
};

TEST_F(FC2SettingsWatcherFileTest, RewriteInPlaceAndReplaceByRenameBothKeepLabelsFlowing) {
  testing::writeFile(file, settings("Vox"));
  start();
  ASSERT_EQ(delivered, std::vector<LabelMap>{labelsNamed("Vox")});

  awayFromPoll();
  testing::writeFile(file, settings("Kick"));
  events();
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered.back(), labelsNamed("Kick"));

  for (const std::string name : {"Snare", "Hat", "Tom"}) {
    awayFromPoll();
    const fs::path temporary = folder / ".settings.xml.new";
    testing::writeFile(temporary, settings(name));
    fs::rename(temporary, file);
    events();
    EXPECT_EQ(delivered.back(), labelsNamed(name)) << "renamed over: " << name;
  }
  // The file that came by rename is the one watched now: edits in place still arrive.
  awayFromPoll();
  {
    std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::string text = settings("Tom");
    inPlace.seekp(static_cast<std::streamoff>(text.find("Tom")));
    inPlace << "Tub";
  }
  events();
  EXPECT_EQ(delivered.back(), labelsNamed("Tub"));
  EXPECT_EQ(delivered.size(), 6U);

  // Saved again with the same bytes: nothing new.
  awayFromPoll();
  testing::writeFile(file, settings("Tub"));
  events();
  EXPECT_EQ(delivered.size(), 6U);
}

TEST_F(FC2SettingsWatcherFileTest, DeletedThenRecreatedAndAFileThatAppearsLater) {
  fs::create_directories(folder);
  start();
  EXPECT_TRUE(delivered.empty());

  awayFromPoll();
  testing::writeFile(file, settings("Late"));
  events();
  ASSERT_EQ(delivered, std::vector<LabelMap>{labelsNamed("Late")});

  awayFromPoll();
  fs::remove(file);
  events();
  EXPECT_EQ(delivered.size(), 1U) << "a missing file keeps the labels";
  EXPECT_EQ(watcher->labels.get(), labelsNamed("Late"));

  awayFromPoll();
  testing::writeFile(file, settings("Back"));
  events();
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered.back(), labelsNamed("Back"));
}

TEST_F(FC2SettingsWatcherFileTest, AFolderThatAppearsLaterIsFoundByThePollAndThenWatched) {
  start();
  EXPECT_FALSE(watcher->watching());
  testing::writeFile(file, settings("First"));
  loop.advance(FC2SettingsWatcher::pollSeconds);
  ASSERT_EQ(delivered, std::vector<LabelMap>{labelsNamed("First")});
  EXPECT_TRUE(watcher->watching());

  awayFromPoll();
  testing::writeFile(file, settings("Second"));
  events();
  EXPECT_EQ(delivered.back(), labelsNamed("Second"));
}

TEST_F(FC2SettingsWatcherFileTest, HugeOrBinaryFilesNeitherCrashNorLoseWhatWasDelivered) {
  testing::writeFile(file, settings("Vox"));
  start();

  // 100 MB (sparse): judged by its size, never read.
  awayFromPoll();
  testing::writeFile(file, "");
  fs::resize_file(file, 100'000'000);
  events();
  EXPECT_EQ(delivered.size(), 1U);
  EXPECT_EQ(watcher->labels.get(), labelsNamed("Vox"));
  EXPECT_TRUE(systemLog->contains("Tessalumen FC2 settings: " + file.string() +
                                  " is larger than 16777216 bytes, not read; keeping the labels"));

  // A megabyte of noise parses to no labels, which is delivered as a change.
  awayFromPoll();
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char &c : noise) {
    c = static_cast<char>(random());
  }
  testing::writeFile(file, noise);
  events();
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_TRUE(delivered.back().empty());

  // Half-written: the device was not closed yet, so no labels either; then finished.
  awayFromPoll();
  const std::string whole = settings("Done");
  testing::writeFile(file, whole.substr(0, whole.size() / 2));
  events();
  EXPECT_EQ(delivered.size(), 2U) << "still no labels: nothing new to deliver";
  testing::writeFile(file, whole);
  events();
  EXPECT_EQ(delivered.back(), labelsNamed("Done"));
}

} // namespace
} // namespace dialgrove
