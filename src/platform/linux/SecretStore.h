#pragma once
// Secrets on Linux: the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret when one answers on the session bus, otherwise a key file.
//
// The key file is <data home>/halvorsine/keys/secrets.json, mode 0600, in a folder of mode 0700,
// replaced atomically under a lock. With a Secret Service, a write that the keyring refuses
// (locked, prompt dismissed, time-out) goes to the key file so the secret is not lost; a key-file
// copy is therefore the newest and is read first, and a later successful keyring write removes
// it. Nothing here logs; error texts never contain a secret.

#include "platform/SecretStore.h"
#include "platform/StandardPaths.h"
#include "platform/linux/FileReader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

// The key-file store on its own.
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

// libsecret on its own. Every call gives up after `timeout`, so a keyring that waits for a
// password prompt nobody answers cannot hang the caller.
class SecretServiceStore final : public platform::SecretStore {
public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // True when a Secret Service answers a ping on the session bus (or on the bus at
  // `busAddress`) within `timeout`. Without a session bus it returns at once.
  static bool available(std::chrono::milliseconds timeout,
                        const std::optional<std::string> &busAddress = std::nullopt);

  ReadResult read(std::string_view service, std::string_view account) override;
  WriteResult write(std::string_view service, std::string_view account,
                    std::span<const std::uint8_t> secret) override;
  WriteResult remove(std::string_view service, std::string_view account) override;
  std::string description() const override { return "Secret Service"; }

private:
  std::chrono::milliseconds timeout_;
};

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

  bool usesSecretService() const { return keyring_ != nullptr; }

private:
  std::unique_ptr<platform::SecretStore> keyring_;
  KeyFileSecretStore keyFile_;
};

} // namespace dialgrove::platform::linux
