#pragma once
// Where Focusrite Control 2's remote server listens and who it is, as found by discovery.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dialgrove {

struct FC2Endpoint {
  int onboardingPort = 0; // TCP port of the announced service: the plain socket used for pairing
  int securePort = 0;     // the announcement's "securePort=" entry
  std::vector<std::uint8_t> serverPublicKey; // exactly 32 bytes, from "publicKey="

  static constexpr std::size_t publicKeySize = 32;
  static constexpr int maxPort = 65535;

  // A TCP port one can connect to: 1 to 65,535. Both ports of a discovered endpoint are.
  static constexpr bool isUsablePort(int port) { return port > 0 && port <= maxPort; }

  friend bool operator==(const FC2Endpoint &, const FC2Endpoint &) = default;
};

} // namespace dialgrove
