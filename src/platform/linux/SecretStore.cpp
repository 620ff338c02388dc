#include "platform/linux/SecretStore.h"

#include "platform/linux/SecretServiceStore.h"

#include <utility>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

SecretStore::SecretStore(const platform::StandardPaths &paths) : SecretStore(paths, Options{}) {}

SecretStore::SecretStore(const platform::StandardPaths &paths, Options options)
    : keyFile_(KeyFileSecretStore::standardFolder(paths).value_or(fs::path())) {
  if (options.trySecretService && SecretServiceStore::available(options.probeTimeout)) {
    keyring_ = std::make_unique<SecretServiceStore>(options.callTimeout);
  }
}

SecretStore::SecretStore(std::unique_ptr<platform::SecretStore> keyring, fs::path keyFileFolder,
                         FileReader keyFileReader)
    : keyring_(std::move(keyring)), keyFile_(std::move(keyFileFolder), std::move(keyFileReader)) {}

std::string SecretStore::description() const {
  if (keyring_) {
    return keyring_->description() + " (" + keyFile_.description() + " as fallback)";
  }
  return keyFile_.description();
}

SecretStore::ReadResult SecretStore::read(std::string_view service, std::string_view account) {
  // A key-file copy exists only when the keyring was missing or refused the last write, so it
  // is the newest; a successful keyring write removes it. A key file that exists but cannot be
  // read may hold that newest copy, so its error stands rather than an older keyring copy.
  auto [fromFile, fileUnreadable] = keyFile_.lookUp(service, account);
  if (!keyring_ || (fromFile && *fromFile) || fileUnreadable) {
    return fromFile;
  }
  auto fromKeyring = keyring_->read(service, account);
  if (fromKeyring && *fromKeyring) {
    return fromKeyring;
  }
  // Nothing found: a keyring that failed may still hold it, so say so rather than "absent".
  if (!fromKeyring) {
    return fromKeyring;
  }
  return fromFile;
}

SecretStore::WriteResult SecretStore::write(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> secret) {
  if (!keyring_) {
    return keyFile_.write(service, account, secret);
  }
  auto stored = keyring_->write(service, account, secret);
  if (stored) {
    (void)keyFile_.remove(service, account); // one copy only, in the keyring
    return stored;
  }
  auto fallback = keyFile_.write(service, account, secret);
  if (fallback) {
    std::lock_guard lock(refusalMutex_);
    lastRefusal_ = stored.error();
    return fallback;
  }
  return Unexpected(stored.error() + "; " + fallback.error());
}

std::optional<std::string> SecretStore::fallbackNote(std::string_view service,
                                                     std::string_view account) {
  const auto inFile = keyFile_.lookUp(service, account);
  if (!inFile.result || !*inFile.result) {
    return std::nullopt;
  }
  std::string note = "the key file " + keyFile_.file().string() + " (readable only by you), ";
  if (!keyring_) {
    return note + "because no Secret Service answers on the session bus";
  }
  std::lock_guard lock(refusalMutex_);
  if (lastRefusal_) {
    return note + "because the Secret Service refused it (" + *lastRefusal_ + ")";
  }
  return note + "because the Secret Service refused it when it was stored";
}

SecretStore::WriteResult SecretStore::remove(std::string_view service, std::string_view account) {
  auto fromFile = keyFile_.remove(service, account);
  if (!keyring_) {
    return fromFile;
  }
  auto fromKeyring = keyring_->remove(service, account);
  if (!fromKeyring) {
    return fromKeyring;
  }
  return fromFile;
}

} // namespace dialgrove::platform::linux
