/*
 * Keeps settings in one JSON file and answers typed reads from a cached copy of it. A read takes
 * the mutex, lets refreshLocked() reload the file if its identity changed, then prefers a value in
 * pending_ over onDisk_. A write puts its change into pending_ and runs flushLocked(), which
 * merges all pending changes into the file's current content under a lock shared between
 * processes. pending_ is emptied only after the file was replaced, so a failed write stays visible
 * to this object's reads and is retried with the next write.
 */
#include "platform/linux/UserDefaults.h"

#include "platform/linux/AtomicFile.h"
#include "platform/linux/FileLock.h"

#include <sys/stat.h>

#include <utility>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

constexpr mode_t fileMode = 0600;
constexpr mode_t folderMode = 0700;

// Appends to the whole name, so settings.json gives settings.json.lock. The lock needs a file of
// its own, because replacing the settings file would leave a lock held on the old one.
fs::path lockPathFor(const fs::path &file) {
  fs::path lock = file;
  lock += ".lock";
  return lock;
}

} // namespace

UserDefaults::UserDefaults(fs::path file)
    : UserDefaults(std::move(file), FileReader(), defaultLockTimeout) {}

UserDefaults::UserDefaults(fs::path file, FileReader reader, std::chrono::milliseconds lockTimeout)
    : file_(std::move(file)), reader_(std::move(reader)), lockTimeout_(lockTimeout) {}

std::optional<fs::path> UserDefaults::standardFile(const platform::StandardPaths &paths) {
  const auto config = paths.configHome();
  if (!config) {
    return std::nullopt;
  }
  return *config / "halvorsine" / "DialgroveCompanion.json";
}

void UserDefaults::refreshLocked() const {
  if (file_.empty()) {
    return;
  }
  const auto identity = FileReader::identify(file_);
  if (!identity) {
    // Cannot even be inspected: keep what was last read and look again next time.
    readProblem_ = identity.error().text;
    settled_.reset();
    return;
  }
  // Two absent identities are equal too, so a file that is still missing is not opened again.
  if (settled_ && *settled_ == *identity) {
    return;
  }
  // Records what was judged, its values and its problem together. Passing nullopt as seen still
  // sets the outer optional, which means that a missing file was seen, not that the next read must
  // look again.
  auto settle = [&](std::optional<FileIdentity> seen, DefaultsDocument document,
                    std::optional<std::string> problem) {
    settled_ = seen;
    onDisk_ = std::move(document);
    readProblem_ = std::move(problem);
  };
  if (!*identity) {
    settle(std::nullopt, DefaultsDocument(), std::nullopt);
    return;
  }
  auto content = reader_.read(file_, DefaultsDocument::maxTextBytes);
  if (!content) {
    if (content.error().damagedContent()) {
      settle(content.error().identity, DefaultsDocument(), content.error().text);
      return;
    }
    // A failed open or read says nothing about the content: the values last read stay.
    readProblem_ = content.error().text;
    settled_.reset();
    return;
  }
  if (!*content) {
    settle(std::nullopt, DefaultsDocument(), std::nullopt);
    return;
  }
  auto parsed = DefaultsDocument::parse((*content)->bytes);
  if (!parsed) {
    settle((*content)->identity, DefaultsDocument(), file_.string() + ": " + parsed.error());
    return;
  }
  // The identity comes with the bytes that were read, not from identify() above, so the two belong
  // together even if the file was replaced between the calls.
  settle((*content)->identity, std::move(*parsed), std::nullopt);
}

template <class Read>
auto UserDefaults::readLocked(std::string_view key, Read read) const {
  std::lock_guard lock(mutex_);
  refreshLocked();
  const auto it = pending_.find(key);
  // A document holding just this key gives a pending value the same type checks as one from disk;
  // for a pending removal it stays empty and the key reads as absent.
  if (it != pending_.end()) {
    DefaultsDocument one;
    if (it->second) {
      one.setRaw(key, *it->second);
    }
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
  // A later change to the same key replaces the earlier one, so only the last unsaved value is
  // written.
  pending_.insert_or_assign(std::string(key), std::move(value));
  return flushLocked();
}

UserDefaults::WriteResult UserDefaults::flushLocked() {
  if (file_.empty()) {
    return Unexpected(std::string("no settings folder is known (no home folder)"));
  }
  const AtomicFile file(file_, fileMode);
  if (auto made = file.makeFolder(folderMode); !made) {
    return Unexpected(made.error());
  }
  auto fileLock = FileLock::acquire(lockPathFor(file_), lockTimeout_);
  if (!fileLock) {
    return Unexpected(fileLock.error());
  }

  // Start from what is on disk now, not from our cached copy, so other writers' keys survive.
  DefaultsDocument document;
  bool damaged = false;
  const auto content = reader_.read(file_, DefaultsDocument::maxTextBytes);
  if (!content) {
    if (!content.error().damagedContent()) {
      return Unexpected("not replacing a settings file that cannot be read: " +
                        content.error().text);
    }
    damaged = true;
  } else if (*content) {
    auto parsed = DefaultsDocument::parse((*content)->bytes);
    if (parsed) {
      document = std::move(*parsed);
    } else {
      damaged = true;
    }
  }

  for (const auto &[key, value] : pending_) {
    if (value) {
      document.setRaw(key, *value);
    } else {
      document.remove(key);
    }
  }
  const std::string text = document.serialize();
  // A file past the bound would read back as damaged, losing every setting at once.
  if (text.size() > DefaultsDocument::maxTextBytes) {
    return Unexpected("not writing settings of " + std::to_string(text.size()) +
                      " bytes, more than " + std::to_string(DefaultsDocument::maxTextBytes));
  }
  // Done only once the new text is known to fit, so a write refused for its size leaves the
  // damaged file where it was.
  if (damaged) {
    auto aside = file.moveAside("corrupt");
    if (!aside) {
      return Unexpected("not replacing damaged settings file: " + aside.error());
    }
    setAside_ = *aside;
  }
  file.removeStaleTemporaries();
  if (auto written = file.replace(text); !written) {
    return Unexpected(written.error());
  }
  // Reached only when the file holds every pending change; each earlier return keeps them for the
  // next write.
  pending_.clear();
  onDisk_ = std::move(document);
  readProblem_.reset();
  settled_.reset(); // the next read picks up the file as it now is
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
