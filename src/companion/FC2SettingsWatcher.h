#pragma once
// Follows Focusrite Control 2's settings file and delivers the knob labels found in it whenever
// they change, so that renaming a channel in FC2 reaches the knob within moments.
//
// Three triggers end in the same reload: the file-watch seam (the file and its folder; a burst of
// events gives one reload 0.2 s after the last), and a 2 s poll, which also picks the file up when
// its folder only appears later. A reload reads the whole file and stops when the bytes equal
// those of the last reload; otherwise it parses them and delivers the labels when they differ
// from those last delivered. Reading and parsing run on the background runner, one reload at a
// time, so a huge or binary file never stalls the loop; a file above maxFileBytes is not read and
// the labels already delivered stay in force, as they do when the file cannot be read at all.
//
// Loop thread only. The seam and the runner must outlive the watcher and its jobs (destroy the
// runner before the seam). Created and started once; it lives as long as its owner.

#include "core/FC2SettingsParser.h"
#include "platform/FileWatch.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove {

class FC2SettingsWatcher {
public:
  static constexpr double debounceSeconds = 0.2;
  static constexpr double pollSeconds = 2.0;
  // Far above any real settings file; a larger one is not ours to parse.
  static constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

  runtime::Signal<> changed;
  // The labels last delivered. Every assignment is a delivery (the start's first load, and each
  // change), so a subscriber to this value is what receives the labels.
  runtime::Published<FC2SettingsParser::LabelMap> labels{changed};

  // Nothing is read or watched before start(). productID picks the interface whose names are
  // used; absent, the first one in the file.
  FC2SettingsWatcher(runtime::Loop &loop, platform::FileWatch &files,
                     runtime::BackgroundRunner &runner, std::filesystem::path file,
                     std::optional<std::int64_t> productID = std::nullopt);
  FC2SettingsWatcher(const FC2SettingsWatcher &) = delete;
  FC2SettingsWatcher &operator=(const FC2SettingsWatcher &) = delete;

  // Loads the file (delivering its labels even when there are none; nothing when it cannot be
  // read), then starts the watch and the poll. A second call does nothing.
  void start();

  // Reads the file and delivers its labels if they changed; with force, parses and delivers
  // even when nothing changed. A reload asked for while one runs follows it.
  void reload(bool force);

  // Where FC2 keeps its settings under a home folder.
  static std::filesystem::path defaultPath(const std::filesystem::path &home);

  const std::filesystem::path &file() const { return file_; }
  // True while the file-watch seam reports changes (false before start and while polling only).
  bool watching() const { return watch_ && watch_->active(); }

private:
  struct Outcome;

  void watch();
  void scheduleReload();
  void finish(bool force, Outcome outcome);
  static void note(std::string &slot, std::string problem);

  runtime::Loop &loop_;
  platform::FileWatch &files_;
  runtime::BackgroundRunner &runner_;
  std::filesystem::path file_;
  std::optional<std::int64_t> productID_;
  // The bytes of the last reload that read the file; shared with the job comparing against it.
  std::shared_ptr<const std::string> lastData_;
  std::unique_ptr<platform::FileWatch::Handle> watch_;
  runtime::Timer poll_;
  runtime::Timer debounce_;
  bool started_ = false;
  bool reading_ = false;
  std::optional<bool> queued_; // a reload waiting for the running one; true when forced
  std::string watchProblem_;   // each logged once until it changes
  std::string readProblem_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
