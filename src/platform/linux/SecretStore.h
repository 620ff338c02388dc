#pragma once
// Secrets on Linux: the desktop's Secret Service (SecretServiceStore) when one answers on the
// session bus, otherwise the key file (KeyFileSecretStore).
//
// With a Secret Service, a write that the keyring refuses (locked, prompt dismissed, time-out)
// goes to the key file so the secret is not lost; a key-file copy is therefore the newest and is
// read first, and a later successful keyring write removes it. Nothing here logs; error texts
// never contain a secret.

#include "platform/SecretStore.h"
#include "platform/StandardPaths.h"
#include "platform/linux/FileReader.h"
#include "platform/linux/KeyFileSecretStore.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

// The store the application uses: Secret Service when available, with the key file beside it.
// Construction probes the session bus once, for at most `probeTimeout`.
class SecretStore final : public platform::SecretStore {
public:
  struct Options {
    bool trySecretService = true;
    std::chrono::milliseconds probeTimeout = std::chrono::milliseconds(1500);
    std::chrono::milliseconds callTimeout = std::chrono::seconds(10);
  };

  explicit SecretStore(const platform::StandardPaths &paths);
  SecretStore(const platform::StandardPaths &paths, Options options);
  // A given keyring (absent: none) beside the key file in `keyFileFolder`.
  SecretStore(std::unique_ptr<platform::SecretStore> keyring, std::filesystem::path keyFileFolder,
              FileReader keyFileReader = FileReader());

  ReadResult read(std::string_view service, std::string_view account) override;
  WriteResult write(std::string_view service, std::string_view account,
                    std::span<const std::uint8_t> secret) override;
  WriteResult remove(std::string_view service, std::string_view account) override;
  std::string description() const override;
  std::optional<std::string> fallbackNote(std::string_view service,
                                          std::string_view account) override;

  bool usesSecretService() const { return keyring_ != nullptr; }

private:
  std::unique_ptr<platform::SecretStore> keyring_;
  KeyFileSecretStore keyFile_;
  // Why the keyring refused the last write of this process that went to the key file instead.
  std::mutex refusalMutex_;
  std::optional<std::string> lastRefusal_;
};

} // namespace dialgrove::platform::linux
