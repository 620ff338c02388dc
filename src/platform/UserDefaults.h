#pragma once
// Persisted user settings: booleans, integers and texts under reverse-DNS keys
// ("com.halvorsine...."), used exactly as given.
//
// Reads never fail: a missing key, a value of another type or a damaged database read as
// absent; a database that passingly cannot be read keeps giving the values last read from it. A
// write is seen at once by later reads through the same object, even when it could not be
// persisted; the returned error then says why, and the backend tries again on the next write.
// A backend never replaces a database it could not read.

#include "core/Expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::platform {

class UserDefaults {
public:
  using WriteResult = dialgrove::Expected<void, std::string>;

  virtual ~UserDefaults() = default;

  virtual std::optional<bool> boolValue(std::string_view key) const = 0;
  virtual std::optional<std::int64_t> integerValue(std::string_view key) const = 0;
  virtual std::optional<std::string> stringValue(std::string_view key) const = 0;

  virtual WriteResult setBool(std::string_view key, bool value) = 0;
  virtual WriteResult setInteger(std::string_view key, std::int64_t value) = 0;
  virtual WriteResult setString(std::string_view key, std::string_view value) = 0;
  // Removing a key that is not there succeeds.
  virtual WriteResult remove(std::string_view key) = 0;
};

} // namespace dialgrove::platform
