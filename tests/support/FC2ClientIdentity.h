#pragma once
// A client key pair for tests of the FC2 remote client, and the way a finished pairing stores it:
// the secret key in the secret store, the public key and the paired flag in the user defaults.

#include "companion/FC2RemoteClient.h"
#include "core/Hex.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace dialgrove::testing {

struct FC2ClientIdentity {
  FC2ClientIdentity() {
    if (sodium_init() < 0) {
      throw std::runtime_error("libsodium could not be initialised");
    }
    crypto_box_keypair(publicKey.data(), secretKey.data());
  }

  std::string publicHex() const { return hex(publicKey); }

  // The identity the client finds at start, not yet paired.
  void plant(platform::SecretStore &secrets, platform::UserDefaults &defaults) const {
    secrets.write(FC2RemoteClient::secretService, FC2RemoteClient::secretAccount, secretKey);
    defaults.setString(FC2RemoteClient::publicKeyKey, publicHex());
  }
  // As a finished pairing leaves it.
  void storePaired(platform::SecretStore &secrets, platform::UserDefaults &defaults) const {
    plant(secrets, defaults);
    defaults.setBool(FC2RemoteClient::pairedKey, true);
  }

  std::array<std::uint8_t, 32> publicKey{}, secretKey{};
};

} // namespace dialgrove::testing
