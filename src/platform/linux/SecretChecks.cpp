#include "platform/linux/SecretChecks.h"

#include <glib.h>

namespace dialgrove::platform::linux {

std::optional<std::string> checkNames(std::string_view service, std::string_view account) {
  for (std::string_view name : {service, account}) {
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
      return std::string("service and account must be non-empty UTF-8 text");
    }
  }
  return std::nullopt;
}

std::optional<std::string> checkWrite(std::string_view service, std::string_view account,
                                      std::span<const std::uint8_t> secret) {
  if (auto bad = checkNames(service, account)) {
    return bad;
  }
  if (secret.size() > maxSecretBytes) {
    return "secret is larger than " + std::to_string(maxSecretBytes) + " bytes";
  }
  return std::nullopt;
}

} // namespace dialgrove::platform::linux
