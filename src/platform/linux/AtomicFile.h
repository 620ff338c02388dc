#pragma once
// File helpers shared by the Linux backends that persist small files: whole-file reads with a
// size bound, atomic replacement (temporary file in the same folder, fsync, rename, fsync of the
// folder), an inter-process lock, and setting a damaged file aside instead of overwriting it.

#include "core/Expected.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::platform::linux {

using FileResult = dialgrove::Expected<void, std::string>;

std::string errnoText(int error);

// Creates `dir` and any missing parents. The folders it creates get `mode`; when `tighten` is
// set, an existing `dir` itself is also brought down to `mode` (for folders that hold secrets).
FileResult makeDirectories(const std::filesystem::path &dir, mode_t mode, bool tighten = false);

// The whole content of `file`, absent when it does not exist, an error when it cannot be read,
// is not a regular file or is larger than `maxBytes`.
dialgrove::Expected<std::optional<std::string>, std::string>
readWholeFile(const std::filesystem::path &file, std::size_t maxBytes);

// Replaces `file` with `bytes` so that readers see either the old or the new content, never a
// mix, also across a crash. The new file gets `mode`.
FileResult writeFileAtomically(const std::filesystem::path &file, std::string_view bytes,
                               mode_t mode);

// Removes temporary files that writeFileAtomically left beside `file` when a writer died before
// its rename. Call only while holding the lock that every writer of `file` takes.
void removeStaleTemporaries(const std::filesystem::path &file);

// Renames `file` to "<file>.<suffix>" (or "<file>.<suffix>.N" when that is taken) and returns the
// new path; never replaces an earlier one.
dialgrove::Expected<std::filesystem::path, std::string> moveAside(const std::filesystem::path &file,
                                                                  std::string_view suffix);

// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime. Excludes
// other processes and other objects of this process alike.
class FileLock {
public:
  static dialgrove::Expected<FileLock, std::string> acquire(const std::filesystem::path &lockFile,
                                                            std::chrono::milliseconds timeout);
  FileLock(FileLock &&other) noexcept;
  FileLock &operator=(FileLock &&other) noexcept;
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  ~FileLock();

private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

} // namespace dialgrove::platform::linux
