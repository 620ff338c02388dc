#pragma once
// Where Focusrite Control 2's remote server listens and who it is, as found by discovery.

#include <cstdint>
#include <vector>

namespace dialgrove {

struct FC2Endpoint {
  int onboardingPort = 0; // TCP port of the announced service: the plain socket used for pairing
  int securePort = 0;     // the announcement's "securePort=" entry; always > 0 once discovered
  std::vector<std::uint8_t> serverPublicKey; // exactly 32 bytes, from "publicKey="

  static constexpr std::size_t publicKeySize = 32;

  friend bool operator==(const FC2Endpoint &, const FC2Endpoint &) = default;
};

} // namespace dialgrove
