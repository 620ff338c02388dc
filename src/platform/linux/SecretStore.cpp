#include "platform/linux/SecretStore.h"

#include "core/DefaultsDocument.h"
#include "core/Hex.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/FileLock.h"

#include <libsecret/secret.h>
#include <systemd/sd-bus.h>

#include <nlohmann/json.hpp>

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxSecretBytes = 64 * 1024;
constexpr std::size_t maxKeyFileBytes = 4 * 1024 * 1024;
constexpr auto lockTimeout = std::chrono::milliseconds(2000);
constexpr const char *keyFileName = "secrets.json";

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

void wipe(std::string &text) {
  if (!text.empty()) {
    explicit_bzero(text.data(), text.size());
  }
  text.clear();
}

// Why the key file could not be loaded. Damaged content may be set aside; a file that could not
// be read is kept, since it may well hold the only copy of a pairing key.
struct KeyFileProblem {
  bool damaged = false;
  std::string text;
};

// The key file's content: {"<service>": {"<account>": "<hex>"}}.
dialgrove::Expected<nlohmann::json, KeyFileProblem> loadKeyFile(const FileReader &reader,
                                                                const fs::path &file) {
  auto content = reader.read(file, maxKeyFileBytes);
  if (!content) {
    return Unexpected(KeyFileProblem{content.error().damagedContent(),
                                     "key file unreadable: " + content.error().text});
  }
  if (!*content) {
    return nlohmann::json::object();
  }
  std::string &text = (*content)->bytes;
  // The serializer recurses, so a deeply nested value would crash every later write.
  nlohmann::json parsed = DefaultsDocument::withinNestingLimit(text)
                              ? nlohmann::json::parse(text, nullptr, false)
                              : nlohmann::json(nlohmann::json::value_t::discarded);
  wipe(text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Unexpected(
        KeyFileProblem{true, "key file " + file.string() + " is damaged (not a JSON object)"});
  }
  return parsed;
}

// Cancels a libsecret call that has not finished within the time bound.
class CallTimeout {
public:
  explicit CallTimeout(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, timeout, [this] { return finished_; })) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  CallTimeout(const CallTimeout &) = delete;
  CallTimeout &operator=(const CallTimeout &) = delete;
  ~CallTimeout() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable *get() const { return cancellable_; }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_) != 0; }

private:
  GCancellable *cancellable_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

const SecretSchema *schema() {
  static const SecretSchema *const value =
      secret_schema_new("com.halvorsine.dialgrove.Secret", SECRET_SCHEMA_NONE, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        static_cast<const char *>(nullptr));
  return value;
}

std::string keyringError(GError *error, const CallTimeout &timeout,
                         std::chrono::milliseconds limit) {
  std::string text;
  if (timeout.expired()) {
    text = "the Secret Service did not answer within " + std::to_string(limit.count()) + " ms";
  } else if (error != nullptr && error->message != nullptr) {
    text = std::string("Secret Service: ") + error->message;
  } else {
    text = "Secret Service: request failed";
  }
  if (error != nullptr) {
    g_error_free(error);
  }
  return text;
}

} // namespace

// ---- key file ----------------------------------------------------------------------------

KeyFileSecretStore::KeyFileSecretStore(fs::path folder, FileReader reader)
    : folder_(std::move(folder)), reader_(std::move(reader)) {}

std::optional<fs::path> KeyFileSecretStore::standardFolder(const platform::StandardPaths &paths) {
  const auto data = paths.dataHome();
  if (!data) {
    return std::nullopt;
  }
  return *data / "halvorsine" / "keys";
}

fs::path KeyFileSecretStore::file() const {
  return folder_.empty() ? fs::path() : folder_ / keyFileName;
}

std::string KeyFileSecretStore::description() const {
  return folder_.empty() ? std::string("no key file (no data folder)")
                         : "key file " + file().string();
}

KeyFileSecretStore::ReadResult KeyFileSecretStore::read(std::string_view service,
                                                        std::string_view account) {
  return lookUp(service, account).result;
}

KeyFileSecretStore::Lookup KeyFileSecretStore::lookUp(std::string_view service,
                                                      std::string_view account) {
  if (auto bad = checkNames(service, account)) {
    return {Unexpected(*bad), false};
  }
  if (folder_.empty()) {
    return {Unexpected(std::string("no folder for the key file is known (no home folder)")), false};
  }
  auto document = loadKeyFile(reader_, file());
  if (!document) {
    return {Unexpected(document.error().text), !document.error().damaged};
  }
  return {entryIn(*document, service, account), false};
}

KeyFileSecretStore::ReadResult KeyFileSecretStore::entryIn(nlohmann::json &document,
                                                           std::string_view service,
                                                           std::string_view account) {
  const auto byService = document.find(service);
  if (byService == document.end() || !byService->is_object()) {
    return std::optional<Secret>{};
  }
  const auto entry = byService->find(account);
  if (entry == byService->end()) {
    return std::optional<Secret>{};
  }
  if (!entry->is_string()) {
    return Unexpected(std::string("stored secret is damaged"));
  }
  auto &stored = entry->get_ref<std::string &>();
  auto bytes = unhex(stored);
  wipe(stored);
  if (!bytes) {
    return Unexpected(std::string("stored secret is damaged"));
  }
  return std::optional<Secret>(std::move(*bytes));
}

template <class Change>
KeyFileSecretStore::WriteResult KeyFileSecretStore::update(Change change) {
  if (folder_.empty()) {
    return Unexpected(std::string("no folder for the key file is known (no home folder)"));
  }
  const AtomicFile path(file(), 0600);
  std::error_code ignored;
  const bool existed = fs::exists(path.path(), ignored);
  if (auto made = path.makeFolder(0700, true); !made) {
    return Unexpected(made.error());
  }
  fs::path lockFile = path.path();
  lockFile += ".lock";
  auto lock = FileLock::acquire(lockFile, lockTimeout);
  if (!lock) {
    return Unexpected(lock.error());
  }

  auto document = loadKeyFile(reader_, path.path());
  if (!document) {
    if (!document.error().damaged) {
      return Unexpected("not replacing a key file that cannot be read: " + document.error().text);
    }
    // Keep the damaged file for whoever wants to recover it, and start afresh.
    auto aside = path.moveAside("corrupt");
    if (!aside) {
      return Unexpected("not replacing damaged key file: " + aside.error());
    }
    document = nlohmann::json::object();
  }
  if (!change(*document) && existed) {
    return {};
  }
  path.removeStaleTemporaries();
  std::string text = document->dump(2) + "\n";
  auto written = path.replace(text);
  wipe(text);
  if (!written) {
    return Unexpected(written.error());
  }
  return {};
}

KeyFileSecretStore::WriteResult KeyFileSecretStore::write(std::string_view service,
                                                          std::string_view account,
                                                          std::span<const std::uint8_t> secret) {
  if (auto bad = checkWrite(service, account, secret)) {
    return Unexpected(*bad);
  }
  return update([&](nlohmann::json &document) {
    nlohmann::json &byService = document[std::string(service)];
    if (!byService.is_object()) {
      byService = nlohmann::json::object();
    }
    byService[std::string(account)] = hex(secret);
    return true;
  });
}

KeyFileSecretStore::WriteResult KeyFileSecretStore::remove(std::string_view service,
                                                           std::string_view account) {
  if (auto bad = checkNames(service, account)) {
    return Unexpected(*bad);
  }
  std::error_code ignored;
  if (!folder_.empty() && !fs::exists(file(), ignored)) {
    return {};
  }
  return update([&](nlohmann::json &document) {
    const auto byService = document.find(service);
    if (byService == document.end() || !byService->is_object()) {
      return false;
    }
    if (byService->erase(std::string(account)) == 0) {
      return false;
    }
    if (byService->empty()) {
      document.erase(byService);
    }
    return true;
  });
}

// ---- Secret Service ----------------------------------------------------------------------

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

bool SecretServiceStore::available(std::chrono::milliseconds timeout,
                                   const std::optional<std::string> &busAddress) {
  sd_bus *bus = nullptr;
  int r = 0;
  if (busAddress) {
    r = sd_bus_new(&bus);
    if (r >= 0) {
      r = sd_bus_set_address(bus, busAddress->c_str());
    }
    if (r >= 0) {
      r = sd_bus_set_bus_client(bus, 1);
    }
    if (r >= 0) {
      r = sd_bus_start(bus);
    }
  } else {
    r = sd_bus_open_user(&bus);
  }
  // Driven by hand with a deadline: a blocking call would wait out sd-bus's own 90-second
  // authentication time-out on a bus socket that accepts but never answers.
  struct Ping {
    bool done = false, answered = false;
  } ping;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (r >= 0) {
    sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(timeout.count()) * 1000U);
    // Pinging the service name also starts an activatable keyring daemon.
    r = sd_bus_call_method_async(
        bus, nullptr, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.DBus.Peer", "Ping",
        [](sd_bus_message *reply, void *userdata, sd_bus_error *) -> int {
          auto *p = static_cast<Ping *>(userdata);
          p->done = true;
          p->answered = sd_bus_message_is_method_error(reply, nullptr) == 0;
          return 0;
        },
        &ping, "");
  }
  while (r >= 0 && !ping.done) {
    r = sd_bus_process(bus, nullptr);
    if (r != 0) {
      continue;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      break;
    }
    r = sd_bus_wait(bus, static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  }
  const bool answered = ping.answered;
  if (bus != nullptr) {
    sd_bus_close_unref(bus);
  }
  return answered;
}

SecretServiceStore::ReadResult SecretServiceStore::read(std::string_view service,
                                                        std::string_view account) {
  if (auto bad = checkNames(service, account)) {
    return Unexpected(*bad);
  }
  const std::string s(service), a(account);
  CallTimeout timeout(timeout_);
  GError *error = nullptr;
  SecretValue *value =
      secret_password_lookup_binary_sync(schema(), timeout.get(), &error, "service", s.c_str(),
                                         "account", a.c_str(), static_cast<const char *>(nullptr));
  if (error != nullptr || timeout.expired()) {
    if (value != nullptr) {
      secret_value_unref(value);
    }
    return Unexpected(keyringError(error, timeout, timeout_));
  }
  if (value == nullptr) {
    return std::optional<Secret>{};
  }
  gsize length = 0;
  const auto *data = reinterpret_cast<const std::uint8_t *>(secret_value_get(value, &length));
  Secret secret(data, data + length);
  secret_value_unref(value);
  return std::optional<Secret>(std::move(secret));
}

SecretServiceStore::WriteResult SecretServiceStore::write(std::string_view service,
                                                          std::string_view account,
                                                          std::span<const std::uint8_t> secret) {
  if (auto bad = checkWrite(service, account, secret)) {
    return Unexpected(*bad);
  }
  const std::string s(service), a(account);
  const std::string label = "Dialgrove Companion: " + s + " (" + a + ")";
  SecretValue *value =
      secret_value_new(reinterpret_cast<const gchar *>(secret.data()),
                       static_cast<gssize>(secret.size()), "application/octet-stream");
  CallTimeout timeout(timeout_);
  GError *error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, timeout.get(), &error, "service",
      s.c_str(), "account", a.c_str(), static_cast<const char *>(nullptr));
  secret_value_unref(value);
  if (stored == 0 || error != nullptr) {
    return Unexpected(keyringError(error, timeout, timeout_));
  }
  return {};
}

SecretServiceStore::WriteResult SecretServiceStore::remove(std::string_view service,
                                                           std::string_view account) {
  if (auto bad = checkNames(service, account)) {
    return Unexpected(*bad);
  }
  const std::string s(service), a(account);
  CallTimeout timeout(timeout_);
  GError *error = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), timeout.get(), &error, "service", s.c_str(), "account",
                             a.c_str(), static_cast<const char *>(nullptr));
  if (error != nullptr) {
    return Unexpected(keyringError(error, timeout, timeout_));
  }
  return {};
}

// ---- the application's store -------------------------------------------------------------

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
    return fallback;
  }
  return Unexpected(stored.error() + "; " + fallback.error());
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
