#include "platform/linux/SecretServiceStore.h"

#include "platform/linux/BusConnection.h"
#include "platform/linux/SecretChecks.h"

#include <libsecret/secret.h>
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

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

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

bool SecretServiceStore::available(std::chrono::milliseconds timeout,
                                   const std::optional<std::string> &busAddress) {
  sd_bus *bus = nullptr;
  int r = openBus(&bus, BusKind::user, busAddress);
  sd_bus_message *ping = nullptr;
  if (r >= 0) {
    // Pinging the service name also starts an activatable keyring daemon.
    r = sd_bus_message_new_method_call(bus, &ping, "org.freedesktop.secrets",
                                       "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
                                       "Ping");
  }
  sd_bus_message *reply = nullptr;
  if (r >= 0) {
    r = callWithin(bus, ping, std::chrono::duration_cast<std::chrono::microseconds>(timeout),
                   &reply);
  }
  const bool answered = r >= 0 && sd_bus_message_is_method_error(reply, nullptr) == 0;
  sd_bus_message_unref(reply);
  sd_bus_message_unref(ping);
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

} // namespace dialgrove::platform::linux
