/*
 * Keeps watches and file contents in memory as two separate halves. watch() gives its caller a
 * handle that owns the shared entry, while the list here holds only a weak reference, so change()
 * reaches an entry only as long as its handle lives. read() answers from a map under the mutex.
 * Setting content calls no handler: a test calls setContent() and then change(). The watch half
 * takes no lock and must stay on one thread.
 */
#include "platform/fake/FileWatch.h"

#include <utility>

namespace dialgrove::platform::fake {

struct FileWatch::Entry {
  std::filesystem::path file;
  ChangeHandler onChange;
  bool active = true;
  bool stopped = false;
};

namespace {

class FakeHandle final : public platform::FileWatch::Handle {
public:
  explicit FakeHandle(std::shared_ptr<FileWatch::Entry> entry) : entry_(std::move(entry)) {}
  // Sets the flag as well as letting go of the entry, because change() may still hold a reference
  // to it: the flag keeps a watch stopped by an earlier handler from being called.
  ~FakeHandle() override { entry_->stopped = true; }
  bool active() const override { return entry_->active && !entry_->stopped; }

private:
  std::shared_ptr<FileWatch::Entry> entry_;
};

} // namespace

FileWatch::WatchResult FileWatch::watch(const std::filesystem::path &file, ChangeHandler onChange) {
  ++watchCalls_;
  if (watchError_) {
    return Unexpected(*watchError_);
  }
  auto entry = std::make_shared<Entry>(Entry{file, std::move(onChange)});
  watches_.push_back(entry);
  return std::unique_ptr<Handle>(std::make_unique<FakeHandle>(std::move(entry)));
}

FileWatch::ReadResult FileWatch::read(const std::filesystem::path &file, std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  ++reads_[file];
  auto found = files_.find(file);
  if (found == files_.end()) {
    return Unexpected(FileReadError::missing);
  }
  // The limit is inclusive: with maxBytes 4, four bytes are returned and five give tooLarge. A
  // stored error skips the size test and is returned as it is.
  if (found->second && found->second->size() > maxBytes) {
    return Unexpected(FileReadError::tooLarge);
  }
  return found->second;
}

void FileWatch::setContent(const std::filesystem::path &file, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_.insert_or_assign(file, ReadResult(std::move(bytes)));
}

void FileWatch::setReadError(const std::filesystem::path &file, FileReadError error) {
  std::lock_guard lock(mutex_);
  files_.insert_or_assign(file, ReadResult(Unexpected(error)));
}

void FileWatch::remove(const std::filesystem::path &file) {
  std::lock_guard lock(mutex_);
  files_.erase(file);
}

void FileWatch::failWatches(std::optional<FileWatchError> error) {
  watchError_ = error;
}

std::size_t FileWatch::change(const std::filesystem::path &file, FileChange change) {
  // Collected before any call, since a handler may call watch() and grow watches_, which would
  // invalidate a loop over it. The strong references also keep a handler alive while it destroys
  // its own handle.
  std::vector<std::shared_ptr<Entry>> due;
  for (const auto &weak : watches_) {
    if (auto entry = weak.lock();
        entry && entry->file == file && entry->active && !entry->stopped) {
      due.push_back(entry);
    }
  }
  for (const auto &entry : due) {
    if (!entry->stopped && entry->onChange) {
      entry->onChange(change);
    }
  }
  return due.size();
}

void FileWatch::loseWatches(const std::filesystem::path &file) {
  for (const auto &weak : watches_) {
    if (auto entry = weak.lock(); entry && entry->file == file) {
      entry->active = false;
    }
  }
}

std::size_t FileWatch::activeWatches(const std::filesystem::path &file) const {
  std::size_t count = 0;
  for (const auto &weak : watches_) {
    if (auto entry = weak.lock();
        entry && entry->file == file && entry->active && !entry->stopped) {
      ++count;
    }
  }
  return count;
}

std::size_t FileWatch::reads(const std::filesystem::path &file) const {
  std::lock_guard lock(mutex_);
  auto found = reads_.find(file);
  return found == reads_.end() ? 0 : found->second;
}

} // namespace dialgrove::platform::fake
