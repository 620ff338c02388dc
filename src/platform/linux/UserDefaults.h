#pragma once
// User defaults in one JSON file, $XDG_CONFIG_HOME/halvorsine/DialgroveCompanion.json.
//
// Every write takes an exclusive lock next to the file, reads the file afresh, applies its change
// and replaces the file atomically, so writers in several processes (or several objects) neither
// tear the file nor drop each other's keys. Reads reload the file only when its identity (device,
// inode, size, change times) differs from the one last read, so a damaged or oversized file is
// judged once, not on every read.
//
// Damaged content (not JSON, not an object, nested too deep, larger than 8 MiB) reads as empty.
// It is never overwritten: the next write first renames it to "DialgroveCompanion.json.corrupt"
// (or ".corrupt.N"), and refuses to write if that rename fails. A file that cannot be opened or
// read (EACCES, EMFILE, EIO) or is not a regular file is not damaged: reads keep the values last
// read from it (none, if it never could be read) and writes are refused, leaving it untouched.

#include "core/DefaultsDocument.h"
#include "platform/StandardPaths.h"
#include "platform/UserDefaults.h"
#include "platform/linux/FileIdentity.h"
#include "platform/linux/FileReader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class UserDefaults final : public platform::UserDefaults {
public:
  static constexpr std::chrono::milliseconds defaultLockTimeout{2000};

  // The database at `file`; an empty path keeps values in memory only and fails every write.
  explicit UserDefaults(std::filesystem::path file);
  // With a given reader (tests inject open failures) and time bound for the writers' lock.
  UserDefaults(std::filesystem::path file, FileReader reader,
               std::chrono::milliseconds lockTimeout);

  // <config home>/halvorsine/DialgroveCompanion.json, absent without a config folder.
  static std::optional<std::filesystem::path> standardFile(const platform::StandardPaths &paths);

  std::optional<bool> boolValue(std::string_view key) const override;
  std::optional<std::int64_t> integerValue(std::string_view key) const override;
  std::optional<std::string> stringValue(std::string_view key) const override;

  WriteResult setBool(std::string_view key, bool value) override;
  WriteResult setInteger(std::string_view key, std::int64_t value) override;
  WriteResult setString(std::string_view key, std::string_view value) override;
  WriteResult remove(std::string_view key) override;

  const std::filesystem::path &file() const { return file_; }
  // Why the file last read as damaged or could not be read, if it did.
  std::optional<std::string> readProblem() const;
  // Where the last damaged file was set aside, if one was.
  std::optional<std::filesystem::path> setAsidePath() const;

private:
  void refreshLocked() const;
  template <class Read>
  auto readLocked(std::string_view key, Read read) const;
  WriteResult change(std::string_view key, std::optional<nlohmann::json> value);
  WriteResult flushLocked();

  std::filesystem::path file_;
  FileReader reader_;
  std::chrono::milliseconds lockTimeout_;
  mutable std::mutex mutex_;
  // What stood at the path when onDisk_ was last settled (inner absent: no file); absent when
  // the next read must look again.
  mutable std::optional<std::optional<FileIdentity>> settled_;
  mutable DefaultsDocument onDisk_;
  mutable std::optional<std::string> readProblem_;
  std::optional<std::filesystem::path> setAside_;
  // Changes not yet persisted (absent value = removal), applied on top of the file's content.
  std::map<std::string, std::optional<nlohmann::json>, std::less<>> pending_;
};

} // namespace dialgrove::platform::linux
