/*
 * Keeps secrets in a map keyed by service and account together; an injected error answers each
 * operation before the map is touched.
 */
#include "platform/fake/SecretStore.h"

namespace dialgrove::platform::fake {

SecretStore::ReadResult SecretStore::read(std::string_view service, std::string_view account) {
  if (error_) {
    return Unexpected(*error_);
  }
  const auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) {
    // Nothing stored is still a successful read, with an empty optional, so it stays distinct from
    // a failure.
    return std::optional<Secret>{};
  }
  return std::optional<Secret>(it->second);
}

SecretStore::WriteResult SecretStore::write(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> secret) {
  if (error_) {
    return Unexpected(*error_);
  }
  entries_[{std::string(service), std::string(account)}] = Secret(secret.begin(), secret.end());
  return {};
}

SecretStore::WriteResult SecretStore::remove(std::string_view service, std::string_view account) {
  if (error_) {
    return Unexpected(*error_);
  }
  // Erasing an absent key does nothing and still succeeds.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

} // namespace dialgrove::platform::fake
