#pragma once
// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret:
// the default collection, schema "com.halvorsine.dialgrove.Secret", attributes service and
// account. Nothing here logs; error texts never contain a secret.

#include "platform/SecretStore.h"

#include <chrono>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

// Every call gives up after `timeout`, so a keyring that waits for a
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

} // namespace dialgrove::platform::linux
