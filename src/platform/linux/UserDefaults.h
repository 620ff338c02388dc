#pragma once
// User defaults in one JSON file, $XDG_CONFIG_HOME/halvorsine/DialgroveCompanion.json.
//
// Every write takes an exclusive lock next to the file, reads the file afresh, applies its change
// and replaces the file atomically, so writers in several processes (or several objects) neither
// tear the file nor drop each other's keys. Reads reload the file only when it has changed.
//
// A file that exists but cannot be read or parsed reads as empty. It is never overwritten: the
// next write first renames it to "DialgroveCompanion.json.corrupt" (or ".corrupt.N"), and
// refuses to write if that rename fails.

#include "core/DefaultsDocument.h"
#include "platform/StandardPaths.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class UserDefaults final : public platform::UserDefaults {
public:
  // The database at `file`; an empty path keeps values in memory only and fails every write.
  explicit UserDefaults(std::filesystem::path file);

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
  // Why the file last read as empty although it exists, if it did.
  std::optional<std::string> readProblem() const;
  // Where the last unreadable file was set aside, if one was.
  std::optional<std::filesystem::path> setAsidePath() const;

private:
  struct Stamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Stamp &) const = default;
  };

  void refreshLocked() const;
  template <class Read>
  auto readLocked(std::string_view key, Read read) const;
  WriteResult change(std::string_view key, std::optional<nlohmann::json> value);
  WriteResult flushLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable std::optional<Stamp> stamp_;
  mutable DefaultsDocument onDisk_;
  mutable std::optional<std::string> readProblem_;
  std::optional<std::filesystem::path> setAside_;
  // Changes not yet persisted (absent value = removal), applied on top of the file's content.
  std::map<std::string, std::optional<nlohmann::json>, std::less<>> pending_;
};

} // namespace dialgrove::platform::linux
