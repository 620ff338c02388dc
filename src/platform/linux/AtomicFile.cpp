/*
 * Replaces a file through a temporary sibling: write, fsync, close, rename, then fsync the folder,
 * with any failure before the rename removing the temporary and leaving the old file alone. The
 * temporaries share a prefix built from the file's name, by which removeStaleTemporaries() finds
 * leftovers. moveAside() renames the file to the first free name instead. All steps work in the
 * file's own folder, because a rename is atomic only within one file system.
 */
#include "platform/linux/AtomicFile.h"

#include "platform/linux/FileError.h"
#include "platform/linux/UniqueFd.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

constexpr int maxSetAsideCopies = 100;

std::string failure(std::string_view what, const fs::path &path, int error) {
  return std::string(what) + " " + path.string() + ": " + errnoText(error);
}

AtomicFile::Result fsyncFolder(const fs::path &dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return Unexpected(failure("cannot open folder", dir, errno));
  }
  // EINVAL is let pass because some file systems do not support fsync on a folder.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    return Unexpected(failure("cannot sync folder", dir, errno));
  }
  return {};
}

// Process id, a counter shared by all threads and a random number keep names apart between
// processes, between calls and when a process id is used again. The generator is per thread and so
// needs no lock.
std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000U);
}

std::string temporaryPrefix(const fs::path &file) {
  return "." + file.filename().string() + ".tmp-";
}

} // namespace

AtomicFile::AtomicFile(fs::path file, mode_t mode) : file_(std::move(file)), mode_(mode) {}

fs::path AtomicFile::folder() const {
  // A bare file name has an empty parent, which cannot be opened or listed; "." names the same
  // place.
  return file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
}

AtomicFile::Result AtomicFile::makeFolder(mode_t folderMode, bool tighten) const {
  const fs::path dir = file_.parent_path();
  if (dir.empty()) {
    return Unexpected(std::string("no folder given"));
  }
  // Walks up until a folder exists, collecting the missing ones deepest first, then creates them
  // in reverse. With only /a present, /a/b/c collects /a/b/c and /a/b and creates /a/b first.
  std::vector<fs::path> missing;
  fs::path current = dir;
  struct stat st {};
  while (!current.empty() && ::stat(current.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return Unexpected(failure("cannot inspect folder", current, errno));
    }
    missing.push_back(current);
    const fs::path parent = current.parent_path();
    if (parent == current) {
      break;
    }
    current = parent;
  }
  // Only when nothing was missing does `st` describe `dir` itself and not one of its parents.
  if (missing.empty() && !S_ISDIR(st.st_mode)) {
    return Unexpected(dir.string() + " is not a folder");
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have created the folder since the check
    // above.
    if (::mkdir(it->c_str(), folderMode) != 0 && errno != EEXIST) {
      return Unexpected(failure("cannot create folder", *it, errno));
    }
  }
  // Done after creation as well, since the umask can take bits away from what mkdir was given. The
  // mode is changed only if it differs.
  if (tighten) {
    if (::stat(dir.c_str(), &st) != 0) {
      return Unexpected(failure("cannot inspect folder", dir, errno));
    }
    if ((st.st_mode & 07777) != folderMode && ::chmod(dir.c_str(), folderMode) != 0) {
      return Unexpected(failure("cannot restrict folder", dir, errno));
    }
  }
  return {};
}

AtomicFile::Result AtomicFile::replace(std::string_view bytes) const {
  const fs::path temp = folder() / (temporaryPrefix(file_) + uniqueSuffix());
  // O_EXCL makes the open fail if the name exists, so another writer's temporary is never
  // truncated.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_));
  if (!fd.valid()) {
    return Unexpected(failure("cannot create", temp, errno));
  }
  // The message is passed in ready-made, so errno has been read before unlink can change it.
  auto fail = [&](std::string message) -> Result {
    ::unlink(temp.c_str());
    return Unexpected(std::move(message));
  };
  std::size_t written = 0;
  // A write may take only part of the data, so it continues from `written`; an interrupted one is
  // repeated.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(failure("cannot write", temp, errno));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name with
  // incomplete content.
  if (::fsync(fd.get()) != 0) {
    return fail(failure("cannot sync", temp, errno));
  }
  if (fd.close() != 0) {
    return fail(failure("cannot close", temp, errno));
  }
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    return fail(failure("cannot replace", file_, errno));
  }
  // An error from here on means that the new content is already in place, but the rename may not
  // survive a crash.
  return fsyncFolder(folder());
}

void AtomicFile::removeStaleTemporaries() const {
  const std::string prefix = temporaryPrefix(file_);
  std::error_code error;
  fs::directory_iterator it(folder(), error);
  if (error) {
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) {
      return;
    }
    const std::string name = it->path().filename().string();
    // Matches by prefix alone, so the temporary of a writer still at work would go too; hence the
    // lock.
    if (name.compare(0, prefix.size(), prefix) == 0) {
      ::unlink(it->path().c_str());
    }
  }
}

dialgrove::Expected<fs::path, std::string> AtomicFile::moveAside(std::string_view suffix) const {
  for (int n = 0; n < maxSetAsideCopies; ++n) {
    fs::path target = file_;
    target += "." + std::string(suffix);
    if (n > 0) {
      target += "." + std::to_string(n);
    }
    if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      // The rename has happened; a failed sync only makes it less durable, and the new file's
      // own replace syncs the folder again.
      (void)fsyncFolder(folder());
      return target;
    }
    if (errno == EEXIST) {
      continue;
    }
    return Unexpected(failure("cannot set aside", file_, errno));
  }
  return Unexpected("cannot set aside " + file_.string() + ": " +
                    std::to_string(maxSetAsideCopies) + " earlier copies are in the way");
}

} // namespace dialgrove::platform::linux
