#pragma once
// File watches and files in memory, for tests: the test says what the file holds and when the
// watch sees a change. Events are delivered synchronously by change(), on the calling (loop)
// thread; reads may come from any thread and are counted.

#include "platform/FileWatch.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class FileWatch final : public platform::FileWatch {
public:
  WatchResult watch(const std::filesystem::path &file, ChangeHandler onChange) override;
  ReadResult read(const std::filesystem::path &file, std::size_t maxBytes) override;

  // What read() gives for `file` from now on.
  void setContent(const std::filesystem::path &file, std::string bytes);
  void setReadError(const std::filesystem::path &file, FileReadError error);
  void remove(const std::filesystem::path &file);
  // Until cleared, watch() fails with `error`.
  void failWatches(std::optional<FileWatchError> error);

  // Calls every active watch of `file` with `change`; returns how many there were.
  std::size_t change(const std::filesystem::path &file, FileChange change = FileChange::written);
  // The watches of `file` turn inactive, as when its folder is removed.
  void loseWatches(const std::filesystem::path &file);

  std::size_t activeWatches(const std::filesystem::path &file) const;
  // Calls of watch(), successful or not.
  std::size_t watchCalls() const { return watchCalls_; }
  std::size_t reads(const std::filesystem::path &file) const;

  struct Entry;

private:
  std::vector<std::weak_ptr<Entry>> watches_;
  std::optional<FileWatchError> watchError_;
  std::size_t watchCalls_ = 0;

  mutable std::mutex mutex_; // guards what read() touches
  std::map<std::filesystem::path, ReadResult> files_;
  std::map<std::filesystem::path, std::size_t> reads_;
};

} // namespace dialgrove::platform::fake
