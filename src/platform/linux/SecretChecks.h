#pragma once
// What every secret store of this backend accepts: service and account names that are non-empty
// UTF-8 (libsecret's attributes and the key file's JSON keys both need that) and secrets of at
// most maxSecretBytes. The texts never contain the secret.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dialgrove::platform::linux {

inline constexpr std::size_t maxSecretBytes = 64 * 1024;

// Why the names cannot be used, if they cannot.
std::optional<std::string> checkNames(std::string_view service, std::string_view account);
// Why the write cannot be done, if it cannot.
std::optional<std::string> checkWrite(std::string_view service, std::string_view account,
                                      std::span<const std::uint8_t> secret);

} // namespace dialgrove::platform::linux
