#pragma once
// File watches on inotify, without a thread: one inotify descriptor per backend, drained on the
// loop's thread through Loop::watchReadable.
//
// Each watch holds two kernel watches: the folder, whose events are filtered by the file's name
// (a rename over the file or a new file is only seen there), and the file itself (which also
// sees writes through a symbolic link or a hard link elsewhere). The file's watch is re-armed on
// whatever stands at the path after every create, rename, delete and lost event (IN_Q_OVERFLOW).
// Losing the folder (removed or renamed) ends the watch: the handle turns inactive.
//
// Loop thread only, except read(). Destroy the backend before its loop; a handle that outlives
// the backend is inert.

#include "platform/FileWatch.h"
#include "platform/linux/UniqueFd.h"
#include "runtime/Loop.h"

#include <cstdint>
#include <map>
#include <memory>

namespace dialgrove::platform::linux {

class FileWatch final : public platform::FileWatch {
public:
  explicit FileWatch(runtime::Loop &loop);
  ~FileWatch() override;
  FileWatch(const FileWatch &) = delete;
  FileWatch &operator=(const FileWatch &) = delete;

  WatchResult watch(const std::filesystem::path &file, ChangeHandler onChange) override;
  ReadResult read(const std::filesystem::path &file, std::size_t maxBytes) override;

  // The inotify descriptor, -1 before the first watch: tests on a VirtualLoop make it readable.
  int descriptor() const;

  struct Core;

private:
  std::shared_ptr<Core> core_;
};

} // namespace dialgrove::platform::linux
