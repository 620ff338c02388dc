#include "companion/AdoptionStore.h"

#include "platform/DesktopWords.h"

#include "core/ProvisionCommand.h"
#include "core/UTF8Text.h"

#include <limits>
#include <random>
#include <utility>

namespace dialgrove {

std::int32_t AdoptionStore::systemUniqueIDDraw() {
  std::random_device source;
  std::uniform_int_distribution<std::int32_t> distribution(0, maxUniqueIDDraw);
  return distribution(source);
}

AdoptionStore::AdoptionStore(platform::UserDefaults &defaults, const platform::HostInfo &host,
                             platform::SystemLog *log, UniqueIDDraw draw)
    : defaults_(defaults), host_(host), log_(log),
      draw_(draw ? std::move(draw) : UniqueIDDraw(systemUniqueIDDraw)) {
  std::optional<UUID> peripheral;
  if (const auto text = defaults_.stringValue(adoptedPeripheralUUIDKey))
    peripheral = UUID::parse(*text);
  adoptedPeripheralUUID = peripheral;
  adoptedHostName = defaults_.stringValue(adoptedHostNameKey);
}

void AdoptionStore::logIfFailed(const platform::UserDefaults::WriteResult &result,
                                const char *key) {
  if (!result && log_ != nullptr)
    log_->error(std::string("Tessalumen adoption: could not save ") + key + ": " + result.error());
}

std::string AdoptionStore::hostID() {
  if (auto stored = defaults_.stringValue(hostIDKey); stored && !stored->empty())
    return *stored;
  std::string created = UUID::random().uuidString();
  logIfFailed(defaults_.setString(hostIDKey, created), hostIDKey);
  return created;
}

std::int32_t AdoptionStore::virtualMIDIUniqueID() {
  const std::int64_t stored = defaults_.integerValue(virtualMIDIUniqueIDKey).value_or(0);
  if (stored != 0 && stored >= std::numeric_limits<std::int32_t>::min() &&
      stored <= std::numeric_limits<std::int32_t>::max())
    return static_cast<std::int32_t>(stored);
  std::int32_t drawn = draw_();
  if (drawn < 0 || drawn > maxUniqueIDDraw) // a faulty source must not leave the range
    drawn = systemUniqueIDDraw();
  const std::int32_t id = drawn + minUniqueID;
  replaceVirtualMIDIUniqueID(id);
  return id;
}

void AdoptionStore::replaceVirtualMIDIUniqueID(std::int32_t id) {
  logIfFailed(defaults_.setInteger(virtualMIDIUniqueIDKey, id), virtualMIDIUniqueIDKey);
}

std::string AdoptionStore::localHostName(const platform::HostInfo &host) {
  std::string name = UTF8Text::trimWhitespaceAndNewlines(host.localHostName());
  if (name.empty())
    name = platform::DesktopWords::current().fallbackHostName();
  return ProvisionCommand::truncateUTF8(name, maxLocalHostNameBytes);
}

void AdoptionStore::saveAdoption(const UUID &peripheralUUID, std::optional<std::string> hostName) {
  std::string name = hostName ? std::move(*hostName) : localHostName();
  logIfFailed(defaults_.setString(adoptedPeripheralUUIDKey, peripheralUUID.uuidString()),
              adoptedPeripheralUUIDKey);
  logIfFailed(defaults_.setString(adoptedHostNameKey, name), adoptedHostNameKey);
  adoptedPeripheralUUID = peripheralUUID;
  adoptedHostName = std::move(name);
}

void AdoptionStore::clearAdoption() {
  logIfFailed(defaults_.remove(adoptedPeripheralUUIDKey), adoptedPeripheralUUIDKey);
  logIfFailed(defaults_.remove(adoptedHostNameKey), adoptedHostNameKey);
  adoptedPeripheralUUID = std::nullopt;
  adoptedHostName = std::nullopt;
}

} // namespace dialgrove
