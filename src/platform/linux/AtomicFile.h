#pragma once
// A small persisted file that is only ever replaced whole: the new content goes to a temporary
// file in the same folder, is synced and renamed over the old one, and the folder is synced, so
// readers see the old or the new content, never a mix, also across a crash. Damaged content is
// set aside under a new name instead of being overwritten.
//
// Not synchronised: writers serialise through a FileLock beside the file.

#include "core/Expected.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace dialgrove::platform::linux {

class AtomicFile {
public:
  using Result = dialgrove::Expected<void, std::string>;

  // The file at `file`; `mode` is given to each new version.
  AtomicFile(std::filesystem::path file, mode_t mode);

  const std::filesystem::path &path() const { return file_; }

  // Creates the file's folder and any missing parents with `folderMode`; when `tighten` is set,
  // an existing folder is also brought down to `folderMode` (for folders that hold secrets).
  Result makeFolder(mode_t folderMode, bool tighten = false) const;

  // Replaces the content with `bytes`.
  Result replace(std::string_view bytes) const;

  // Removes temporary files that a writer left beside the file when it died before its rename.
  // Call only while holding the lock that every writer takes.
  void removeStaleTemporaries() const;

  // Renames the file to "<file>.<suffix>" (or "<file>.<suffix>.N" when that is taken) and
  // returns the new path; never replaces an earlier copy. Once the rename is done it succeeds,
  // even if the folder cannot be synced afterwards.
  dialgrove::Expected<std::filesystem::path, std::string> moveAside(std::string_view suffix) const;

private:
  std::filesystem::path folder() const;

  std::filesystem::path file_;
  mode_t mode_;
};

} // namespace dialgrove::platform::linux
