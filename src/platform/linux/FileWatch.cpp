#include "platform/linux/FileWatch.h"

#include "platform/linux/FileReader.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

// One mask for folders and files alike: the kernel keeps one watch (and one mask) per inode and
// descriptor, so two watches landing on the same inode must not overwrite each other's mask.
constexpr std::uint32_t watchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                    IN_MOVE_SELF;

struct Record {
  fs::path file;
  fs::path folder;
  std::string name;
  FileWatch::ChangeHandler onChange;
  int folderWatch = -1;
  int fileWatch = -1;
  bool stopped = false;
};

using Delivery = std::pair<std::shared_ptr<Record>, FileChange>;

} // namespace

struct FileWatch::Core {
  explicit Core(runtime::Loop &l) : loop(l) {}
  ~Core() {
    readable.stop();
    for (auto &[id, record] : records) {
      record->stopped = true;
    }
  }

  runtime::Loop &loop;
  UniqueFd fd;
  runtime::ReadWatch readable;
  // Kernel watch → how many of our watches use it: the kernel hands out one per inode.
  std::map<int, int> uses;
  std::map<std::uint64_t, std::shared_ptr<Record>> records;
  std::uint64_t nextID = 0;

  bool open(const std::weak_ptr<Core> &self) {
    if (fd.valid()) {
      return true;
    }
    fd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) {
      return false;
    }
    readable = loop.watchReadable(fd.get(), [self] {
      // Held for the whole drain, so a callback that destroys the backend cannot pull it away
      // from under the loop below.
      if (auto core = self.lock()) {
        core->drain();
      }
    });
    return true;
  }

  int add(const fs::path &path, bool folder) {
    const int wd =
        ::inotify_add_watch(fd.get(), path.c_str(), watchMask | (folder ? IN_ONLYDIR : 0U));
    if (wd >= 0) {
      ++uses[wd];
    }
    return wd;
  }

  void drop(int wd) {
    auto found = uses.find(wd);
    if (found == uses.end()) {
      return;
    }
    if (--found->second == 0) {
      ::inotify_rm_watch(fd.get(), wd);
      uses.erase(found);
    }
  }

  // The kernel watch is gone (or must go) for everybody who shares it.
  void release(int wd) {
    if (uses.erase(wd) != 0) {
      ::inotify_rm_watch(fd.get(), wd); // EINVAL when the kernel removed it already: harmless
    }
    for (auto &[id, record] : records) {
      if (record->folderWatch == wd) {
        record->folderWatch = -1;
      }
      if (record->fileWatch == wd) {
        record->fileWatch = -1;
      }
    }
  }

  // Points the file's watch at whatever stands at the path now (possibly nothing).
  void rearm(Record &record) {
    if (record.fileWatch >= 0) {
      drop(record.fileWatch);
      record.fileWatch = -1;
    }
    if (record.folderWatch >= 0) {
      record.fileWatch = add(record.file, false);
    }
  }

  void remove(std::uint64_t id) {
    auto found = records.find(id);
    if (found == records.end()) {
      return;
    }
    const std::shared_ptr<Record> record = found->second;
    records.erase(found);
    record->stopped = true;
    if (record->fileWatch >= 0) {
      drop(record->fileWatch);
    }
    if (record->folderWatch >= 0) {
      drop(record->folderWatch);
    }
    record->fileWatch = record->folderWatch = -1;
  }

  std::vector<std::shared_ptr<Record>> snapshot() const {
    std::vector<std::shared_ptr<Record>> all;
    all.reserve(records.size());
    for (const auto &[id, record] : records) {
      all.push_back(record);
    }
    return all;
  }

  static void note(std::vector<Delivery> &out, const std::shared_ptr<Record> &record,
                   FileChange change) {
    // A burst of writes arrives as many events; the user only needs to hear it once per read.
    for (const Delivery &d : out) {
      if (d.first == record && d.second == change) {
        return;
      }
    }
    out.emplace_back(record, change);
  }

  void handle(const inotify_event &event, std::vector<Delivery> &out) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      for (const auto &record : snapshot()) {
        rearm(*record);
        note(out, record, FileChange::eventsLost);
      }
      return;
    }
    if (event.wd < 0) {
      return;
    }
    const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    constexpr std::uint32_t gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
    // Who this kernel watch belongs to, settled before release() clears it for all of them.
    std::vector<std::shared_ptr<Record>> byFolder;
    std::vector<std::shared_ptr<Record>> byFile;
    for (const auto &record : snapshot()) {
      if (record->folderWatch == event.wd) {
        byFolder.push_back(record);
      } else if (record->fileWatch == event.wd) {
        byFile.push_back(record);
      }
    }
    if ((event.mask & gone) != 0 && (!byFolder.empty() || !byFile.empty())) {
      release(event.wd);
    }
    for (const auto &record : byFolder) {
      if ((event.mask & gone) != 0) {
        // The folder went: nothing at the path can be seen any more, so the watch ends.
        if (record->fileWatch >= 0) {
          drop(record->fileWatch);
          record->fileWatch = -1;
        }
        note(out, record, FileChange::removed);
      } else if (name != record->name) {
        continue;
      } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        rearm(*record);
        note(out, record, FileChange::replaced);
      } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        rearm(*record);
        note(out, record, FileChange::removed);
      } else {
        if (record->fileWatch < 0) {
          rearm(*record);
        }
        note(out, record, FileChange::written);
      }
    }
    for (const auto &record : byFile) {
      if ((event.mask & gone) != 0) {
        rearm(*record);
        note(out, record, FileChange::removed);
      } else {
        note(out, record, FileChange::written);
      }
    }
  }

  // The descriptor broke (it never should): every watch ends and says so.
  void fail(std::vector<Delivery> &out) {
    readable.stop();
    fd.reset();
    uses.clear();
    for (const auto &record : snapshot()) {
      record->folderWatch = record->fileWatch = -1;
      note(out, record, FileChange::eventsLost);
    }
  }

  void drain() {
    std::vector<Delivery> out;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          fail(out);
        }
        break;
      }
      if (n == 0) {
        break;
      }
      std::size_t at = 0;
      const auto length = static_cast<std::size_t>(n);
      while (at + sizeof(inotify_event) <= length) {
        // The kernel pads each name so that the next event is aligned again.
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        const std::size_t size = sizeof(inotify_event) + event->len;
        if (at + size > length) {
          break;
        }
        handle(*event, out);
        at += size;
      }
    }
    // Last, touching nothing of the backend: a handler may end its watch or the backend itself.
    for (const auto &[record, change] : out) {
      if (!record->stopped && record->onChange) {
        record->onChange(change);
      }
    }
  }
};

namespace {

class WatchHandle final : public platform::FileWatch::Handle {
public:
  WatchHandle(std::weak_ptr<FileWatch::Core> core, std::uint64_t id, std::shared_ptr<Record> record)
      : core_(std::move(core)), id_(id), record_(std::move(record)) {}
  ~WatchHandle() override {
    record_->stopped = true;
    if (auto core = core_.lock()) {
      core->remove(id_);
    }
  }

  bool active() const override {
    return !record_->stopped && record_->folderWatch >= 0 && !core_.expired();
  }

private:
  std::weak_ptr<FileWatch::Core> core_;
  std::uint64_t id_;
  std::shared_ptr<Record> record_;
};

} // namespace

FileWatch::FileWatch(runtime::Loop &loop) : core_(std::make_shared<Core>(loop)) {}

FileWatch::~FileWatch() = default;

int FileWatch::descriptor() const {
  return core_->fd.get();
}

FileWatch::WatchResult FileWatch::watch(const fs::path &file, ChangeHandler onChange) {
  if (file.filename().empty()) {
    return Unexpected(FileWatchError::folderMissing);
  }
  if (!core_->open(core_)) {
    return Unexpected(FileWatchError::unavailable);
  }
  auto record = std::make_shared<Record>();
  record->file = file;
  record->folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  record->name = file.filename().string();
  record->onChange = std::move(onChange);
  record->folderWatch = core_->add(record->folder, true);
  if (record->folderWatch < 0) {
    const int error = errno;
    return Unexpected(error == ENOENT || error == ENOTDIR ? FileWatchError::folderMissing
                                                          : FileWatchError::unavailable);
  }
  record->fileWatch = core_->add(record->file, false); // absent until the file exists
  const std::uint64_t id = ++core_->nextID;
  core_->records.emplace(id, record);
  return std::unique_ptr<Handle>(std::make_unique<WatchHandle>(core_, id, std::move(record)));
}

FileWatch::ReadResult FileWatch::read(const fs::path &file, std::size_t maxBytes) {
  const FileReader reader;
  auto result = reader.read(file, maxBytes);
  if (!result) {
    switch (result.error().kind) {
    case FileError::Kind::unreadable:
      return Unexpected(FileReadError::unreadable);
    case FileError::Kind::notRegular:
      return Unexpected(FileReadError::notRegular);
    case FileError::Kind::tooLarge:
      return Unexpected(FileReadError::tooLarge);
    }
    return Unexpected(FileReadError::unreadable);
  }
  if (!*result) {
    return Unexpected(FileReadError::missing);
  }
  return std::move((*result)->bytes);
}

} // namespace dialgrove::platform::linux
