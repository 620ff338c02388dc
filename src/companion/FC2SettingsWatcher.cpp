#include "companion/FC2SettingsWatcher.h"

#include "companion/TessalumenDiag.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace dialgrove {

// What a background reload found.
struct FC2SettingsWatcher::Outcome {
  std::optional<platform::FileReadError> error;
  bool unchanged = false;
  std::shared_ptr<const std::string> data;
  FC2SettingsParser::LabelMap labels;
};

FC2SettingsWatcher::FC2SettingsWatcher(runtime::Loop &loop, platform::FileWatch &files,
                                       runtime::BackgroundRunner &runner,
                                       std::filesystem::path file,
                                       std::optional<std::int64_t> productID)
    : loop_(loop), files_(files), runner_(runner), file_(std::move(file)), productID_(productID) {}

std::filesystem::path FC2SettingsWatcher::defaultPath(const std::filesystem::path &home) {
  return home / "Library" / "Application Support" / "Focusrite" / "Focusrite Control 2" /
         "settings.xml";
}

void FC2SettingsWatcher::start() {
  if (started_) {
    return;
  }
  started_ = true;
  reload(true);
  watch();
  poll_ = runtime::every(loop_, pollSeconds, lifetime_.guard([this] {
    // A folder that did not exist (or went away) may be there now.
    if (!watching()) {
      watch();
    }
    reload(false);
  }));
}

void FC2SettingsWatcher::watch() {
  watch_.reset();
  auto result =
      files_.watch(file_, lifetime_.guard([this](platform::FileChange) { scheduleReload(); }));
  if (!result) {
    note(watchProblem_, "FC2 settings: cannot watch " + file_.string() + " (" +
                            std::string(platform::describe(result.error())) +
                            "), checking every 2 s");
    return;
  }
  watchProblem_.clear();
  watch_ = std::move(*result);
}

void FC2SettingsWatcher::scheduleReload() {
  // Reassigning cancels the pending reload: a burst of events gives one reload after the last.
  debounce_ = loop_.after(debounceSeconds, lifetime_.guard([this] { reload(false); }));
}

void FC2SettingsWatcher::reload(bool force) {
  if (reading_) {
    queued_ = force || queued_.value_or(false);
    return;
  }
  reading_ = true;
  auto job = [&files = files_, file = file_, last = lastData_, productID = productID_, force]() {
    Outcome outcome;
    try {
      auto read = files.read(file, maxFileBytes);
      if (!read) {
        outcome.error = read.error();
        return outcome;
      }
      if (!force && last && *last == *read) {
        outcome.unchanged = true;
        return outcome;
      }
      auto data = std::make_shared<const std::string>(std::move(*read));
      outcome.labels = FC2SettingsParser::labels(std::string_view(*data), productID);
      outcome.data = std::move(data);
    } catch (const std::exception &) {
      // Out of memory for a file this size: as good as unreadable, and the loop goes on.
      outcome = Outcome{};
      outcome.error = platform::FileReadError::unreadable;
    }
    return outcome;
  };
  runner_.run(loop_, std::move(job), lifetime_.guard([this, force](Outcome outcome) {
    finish(force, std::move(outcome));
  }));
}

void FC2SettingsWatcher::finish(bool force, Outcome outcome) {
  reading_ = false;
  bool deliver = false;
  if (outcome.error) {
    // Missing or unreadable: what was delivered stays in force.
    if (*outcome.error == platform::FileReadError::tooLarge) {
      note(readProblem_, "FC2 settings: " + file_.string() + " is larger than " +
                             std::to_string(maxFileBytes) + " bytes, not read; keeping the labels");
    } else {
      note(readProblem_, "FC2 settings: cannot read " + file_.string() + ": " +
                             std::string(platform::describe(*outcome.error)));
    }
  } else {
    readProblem_.clear();
    if (!outcome.unchanged) {
      lastData_ = std::move(outcome.data);
      deliver = force || outcome.labels != labels.get();
    }
  }
  if (auto next = std::exchange(queued_, std::nullopt)) {
    reload(*next);
  }
  // Last: a subscriber may destroy the watcher.
  if (deliver) {
    labels = std::move(outcome.labels);
  }
}

void FC2SettingsWatcher::note(std::string &slot, std::string problem) {
  // The poll repeats every 2 s; a lasting problem is logged once.
  if (problem == slot) {
    return;
  }
  TessalumenDiag::warning(problem);
  slot = std::move(problem);
}

} // namespace dialgrove
