#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

std::string errnoText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  const char *text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(error);
}

namespace {

std::string failure(std::string_view what, const fs::path &path, int error) {
  return std::string(what) + " " + path.string() + ": " + errnoText(error);
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close() gives, which can be a delayed write error.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

private:
  int fd_;
};

FileResult fsyncDirectory(const fs::path &dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0)
    return Unexpected(failure("cannot open folder", dir, errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL)
    return Unexpected(failure("cannot sync folder", dir, errno));
  return {};
}

std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000U);
}

} // namespace

FileResult makeDirectories(const fs::path &dir, mode_t mode, bool tighten) {
  if (dir.empty())
    return Unexpected(std::string("no folder given"));
  std::vector<fs::path> missing;
  fs::path current = dir;
  struct stat st {};
  while (!current.empty() && ::stat(current.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return Unexpected(failure("cannot inspect folder", current, errno));
    missing.push_back(current);
    const fs::path parent = current.parent_path();
    if (parent == current)
      break;
    current = parent;
  }
  if (missing.empty()) {
    if (!S_ISDIR(st.st_mode))
      return Unexpected(dir.string() + " is not a folder");
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST)
      return Unexpected(failure("cannot create folder", *it, errno));
  }
  if (tighten) {
    if (::stat(dir.c_str(), &st) != 0)
      return Unexpected(failure("cannot inspect folder", dir, errno));
    if ((st.st_mode & 07777) != mode && ::chmod(dir.c_str(), mode) != 0)
      return Unexpected(failure("cannot restrict folder", dir, errno));
  }
  return {};
}

dialgrove::Expected<std::optional<std::string>, std::string> readWholeFile(const fs::path &file,
                                                                           std::size_t maxBytes) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT)
      return std::optional<std::string>{};
    return Unexpected(failure("cannot open", file, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return Unexpected(failure("cannot inspect", file, errno));
  if (!S_ISREG(st.st_mode))
    return Unexpected(file.string() + " is not a regular file");
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Unexpected(failure("cannot read", file, errno));
    }
    if (n == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > maxBytes)
      return Unexpected(file.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
  }
  return std::optional<std::string>(std::move(content));
}

FileResult writeFileAtomically(const fs::path &file, std::string_view bytes, mode_t mode) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const fs::path temp = dir / ("." + file.filename().string() + ".tmp-" + uniqueSuffix());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0)
    return Unexpected(failure("cannot create", temp, errno));
  auto fail = [&](std::string message) -> FileResult {
    ::unlink(temp.c_str());
    return Unexpected(std::move(message));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(failure("cannot write", temp, errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0)
    return fail(failure("cannot sync", temp, errno));
  if (fd.close() != 0)
    return fail(failure("cannot close", temp, errno));
  if (::rename(temp.c_str(), file.c_str()) != 0)
    return fail(failure("cannot replace", file, errno));
  return fsyncDirectory(dir);
}

void removeStaleTemporaries(const fs::path &file) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string prefix = "." + file.filename().string() + ".tmp-";
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error)
    return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error)
      return;
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0)
      ::unlink(it->path().c_str());
  }
}

dialgrove::Expected<fs::path, std::string> moveAside(const fs::path &file,
                                                     std::string_view suffix) {
  constexpr int maxCopies = 100;
  for (int n = 0; n < maxCopies; ++n) {
    fs::path target = file;
    target += "." + std::string(suffix);
    if (n > 0)
      target += "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      const auto synced =
          fsyncDirectory(file.parent_path().empty() ? fs::path(".") : file.parent_path());
      if (!synced)
        return Unexpected(synced.error());
      return target;
    }
    if (errno == EEXIST)
      continue;
    return Unexpected(failure("cannot set aside", file, errno));
  }
  return Unexpected("cannot set aside " + file.string() + ": " + std::to_string(maxCopies) +
                    " earlier copies are in the way");
}

dialgrove::Expected<FileLock, std::string> FileLock::acquire(const fs::path &lockFile,
                                                             std::chrono::milliseconds timeout) {
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return Unexpected(failure("cannot open lock", lockFile, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
    return FileLock(fd);
  if (errno != EWOULDBLOCK && errno != EINTR) {
    const int error = errno;
    ::close(fd);
    return Unexpected(failure("cannot lock", lockFile, error));
  }

  // Held by another writer. A blocking flock queues us behind it (polling would starve against
  // a busy writer); it waits on a helper thread so that the wait stays bounded. When we give up,
  // the helper releases the lock as soon as it gets it.
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, abandoned = false;
    int error = 0;
  };
  auto wait = std::make_shared<Wait>();
  std::thread([wait, fd] {
    int result;
    do {
      result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    std::lock_guard guard(wait->mutex);
    if (wait->abandoned || error != 0) {
      ::close(fd);
    }
    wait->error = error;
    wait->finished = true;
    wait->done.notify_all();
  }).detach();

  std::unique_lock guard(wait->mutex);
  if (!wait->done.wait_for(guard, timeout, [&] { return wait->finished; })) {
    wait->abandoned = true;
    return Unexpected(lockFile.string() + " is held by another writer");
  }
  if (wait->error != 0)
    return Unexpected(failure("cannot lock", lockFile, wait->error));
  return FileLock(fd);
}

FileLock::FileLock(FileLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock &FileLock::operator=(FileLock &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0)
    ::close(fd_); // closing the last descriptor releases the flock
}

} // namespace dialgrove::platform::linux
