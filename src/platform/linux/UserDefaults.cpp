#include "platform/linux/UserDefaults.h"

#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {
constexpr auto lockTimeout = std::chrono::milliseconds(2000);
constexpr mode_t fileMode = 0600;
constexpr mode_t folderMode = 0700;

fs::path lockPathFor(const fs::path &file) {
  fs::path lock = file;
  lock += ".lock";
  return lock;
}
} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {}

std::optional<fs::path> UserDefaults::standardFile(const platform::StandardPaths &paths) {
  const auto config = paths.configHome();
  if (!config)
    return std::nullopt;
  return *config / "halvorsine" / "DialgroveCompanion.json";
}

void UserDefaults::refreshLocked() const {
  if (file_.empty())
    return;
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  Stamp stamp;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    stamp.ctimeSec = st.st_ctim.tv_sec;
    stamp.ctimeNsec = st.st_ctim.tv_nsec;
  } else if (fd < 0 && errno != ENOENT) {
    // Exists but cannot be opened: read as empty and remember why.
    stamp.exists = true;
  }
  if (fd >= 0)
    ::close(fd);
  if (stamp_ && *stamp_ == stamp && stamp.inode != 0)
    return;
  stamp_ = stamp;
  onDisk_ = DefaultsDocument();
  readProblem_.reset();
  if (!stamp.exists)
    return;
  const auto content = readWholeFile(file_, DefaultsDocument::maxTextBytes);
  if (!content) {
    readProblem_ = content.error();
    stamp_.reset(); // try again on the next read
    return;
  }
  if (!*content)
    return;
  auto parsed = DefaultsDocument::parse(**content);
  if (!parsed) {
    readProblem_ = file_.string() + ": " + parsed.error();
    return;
  }
  onDisk_ = std::move(*parsed);
}

template <class Read>
auto UserDefaults::readLocked(std::string_view key, Read read) const {
  std::lock_guard lock(mutex_);
  refreshLocked();
  const auto it = pending_.find(key);
  if (it != pending_.end()) {
    DefaultsDocument one;
    if (it->second)
      one.setRaw(key, *it->second);
    return read(one);
  }
  return read(onDisk_);
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  return readLocked(key, [&](const DefaultsDocument &d) { return d.boolValue(key); });
}

std::optional<std::int64_t> UserDefaults::integerValue(std::string_view key) const {
  return readLocked(key, [&](const DefaultsDocument &d) { return d.integerValue(key); });
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  return readLocked(key, [&](const DefaultsDocument &d) { return d.stringValue(key); });
}

UserDefaults::WriteResult UserDefaults::setBool(std::string_view key, bool value) {
  return change(key, nlohmann::json(value));
}

UserDefaults::WriteResult UserDefaults::setInteger(std::string_view key, std::int64_t value) {
  return change(key, nlohmann::json(value));
}

UserDefaults::WriteResult UserDefaults::setString(std::string_view key, std::string_view value) {
  return change(key, nlohmann::json(std::string(value)));
}

UserDefaults::WriteResult UserDefaults::remove(std::string_view key) {
  return change(key, std::nullopt);
}

UserDefaults::WriteResult UserDefaults::change(std::string_view key,
                                               std::optional<nlohmann::json> value) {
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(std::string(key), std::move(value));
  return flushLocked();
}

UserDefaults::WriteResult UserDefaults::flushLocked() {
  if (file_.empty())
    return Unexpected(std::string("no settings folder is known (no home folder)"));
  const fs::path dir = file_.parent_path();
  if (auto made = makeDirectories(dir, folderMode); !made)
    return Unexpected(made.error());
  auto fileLock = FileLock::acquire(lockPathFor(file_), lockTimeout);
  if (!fileLock)
    return Unexpected(fileLock.error());

  // Start from what is on disk now, not from our cached copy, so other writers' keys survive.
  DefaultsDocument document;
  const auto content = readWholeFile(file_, DefaultsDocument::maxTextBytes);
  bool unreadable = !content;
  if (content && *content) {
    auto parsed = DefaultsDocument::parse(**content);
    if (parsed)
      document = std::move(*parsed);
    else
      unreadable = true;
  }
  if (unreadable) {
    auto aside = moveAside(file_, "corrupt");
    if (!aside)
      return Unexpected("not replacing unreadable settings file: " + aside.error());
    setAside_ = *aside;
  }

  for (const auto &[key, value] : pending_) {
    if (value)
      document.setRaw(key, *value);
    else
      document.remove(key);
  }
  removeStaleTemporaries(file_);
  if (auto written = writeFileAtomically(file_, document.serialize(), fileMode); !written)
    return Unexpected(written.error());
  pending_.clear();
  onDisk_ = std::move(document);
  readProblem_.reset();
  stamp_.reset(); // the next read picks up the file as it now is
  return {};
}

std::optional<std::string> UserDefaults::readProblem() const {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return readProblem_;
}

std::optional<fs::path> UserDefaults::setAsidePath() const {
  std::lock_guard lock(mutex_);
  return setAside_;
}

} // namespace dialgrove::platform::linux
