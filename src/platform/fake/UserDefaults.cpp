/*
 * Reads go straight to an in-memory document; each write changes the document first and then
 * passes through recorded(), which logs the key and picks the result.
 */
#include "platform/fake/UserDefaults.h"

namespace dialgrove::platform::fake {

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  return document_.boolValue(key);
}

std::optional<std::int64_t> UserDefaults::integerValue(std::string_view key) const {
  return document_.integerValue(key);
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  return document_.stringValue(key);
}

UserDefaults::WriteResult UserDefaults::setBool(std::string_view key, bool value) {
  document_.setBool(key, value);
  return recorded(key);
}

UserDefaults::WriteResult UserDefaults::setInteger(std::string_view key, std::int64_t value) {
  document_.setInteger(key, value);
  return recorded(key);
}

UserDefaults::WriteResult UserDefaults::setString(std::string_view key, std::string_view value) {
  document_.setString(key, value);
  return recorded(key);
}

UserDefaults::WriteResult UserDefaults::remove(std::string_view key) {
  document_.remove(key);
  return recorded(key);
}

// The key is logged before the error is looked at, so writes() also lists the writes that report a
// failure. Repeated keys are kept, one entry per call.
UserDefaults::WriteResult UserDefaults::recorded(std::string_view key) {
  writes_.emplace_back(key);
  if (writeError_) {
    return Unexpected(*writeError_);
  }
  return {};
}

} // namespace dialgrove::platform::fake
