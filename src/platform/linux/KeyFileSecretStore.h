#pragma once
// Secrets in a key file, <data home>/halvorsine/keys/secrets.json: mode 0600 in a folder of mode
// 0700, each secret as lowercase hexadecimal under its service and account, replaced atomically
// under a lock. Used alone when no Secret Service answers, and as the fallback beside one.
// Nothing here logs; error texts never contain a secret.

#include "platform/SecretStore.h"
#include "platform/StandardPaths.h"
#include "platform/linux/FileReader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class KeyFileSecretStore final : public platform::SecretStore {
public:
  // Secrets in `folder`/secrets.json; an empty folder fails every call. A key file that cannot
  // be opened or read (or is not a regular file) fails reads and writes alike and is kept; only
  // damaged content is set aside, by the next write.
  explicit KeyFileSecretStore(std::filesystem::path folder, FileReader reader = FileReader());
  // <data home>/halvorsine/keys, absent without a data folder.
  static std::optional<std::filesystem::path> standardFolder(const platform::StandardPaths &paths);

  ReadResult read(std::string_view service, std::string_view account) override;
  WriteResult write(std::string_view service, std::string_view account,
                    std::span<const std::uint8_t> secret) override;
  WriteResult remove(std::string_view service, std::string_view account) override;
  std::string description() const override;

  std::filesystem::path file() const;

  // A read that also says whether the key file exists but could not be read at all (open or
  // read failed, not a regular file), as opposed to absent or damaged.
  struct Lookup {
    ReadResult result;
    bool fileUnreadable = false;
  };
  Lookup lookUp(std::string_view service, std::string_view account);

private:
  static ReadResult entryIn(nlohmann::json &document, std::string_view service,
                            std::string_view account);
  template <class Change>
  WriteResult update(Change change);

  std::filesystem::path folder_;
  FileReader reader_;
};

} // namespace dialgrove::platform::linux
