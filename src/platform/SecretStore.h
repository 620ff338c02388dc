#pragma once
// Storage of small secrets (the FC2 client's secret key) by service and account, in the
// platform's credential store. Error texts never contain the secret.

#include "core/Expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform {

class SecretStore {
public:
  using Secret = std::vector<std::uint8_t>;
  // Absent when no secret is stored under that service and account.
  using ReadResult = dialgrove::Expected<std::optional<Secret>, std::string>;
  using WriteResult = dialgrove::Expected<void, std::string>;

  virtual ~SecretStore() = default;

  virtual ReadResult read(std::string_view service, std::string_view account) = 0;
  // Replaces any secret stored under the same service and account.
  virtual WriteResult write(std::string_view service, std::string_view account,
                            std::span<const std::uint8_t> secret) = 0;
  // Removing a secret that is not there succeeds.
  virtual WriteResult remove(std::string_view service, std::string_view account) = 0;

  // Where secrets go, for diagnostics (e.g. "Secret Service" or "key file /path").
  virtual std::string description() const = 0;

  // Set while the secret under service and account is kept somewhere other than the platform's
  // credential store (a missing or locked keyring): where it is and why, as the end of the
  // sentence "The key is in …" ("the key file /path (readable only by you), because no Secret
  // Service answers on the session bus"). Absent when it is in the credential store, or not
  // stored at all. May block like read().
  virtual std::optional<std::string> fallbackNote(std::string_view service,
                                                  std::string_view account) {
    (void)service;
    (void)account;
    return std::nullopt;
  }
};

} // namespace dialgrove::platform
