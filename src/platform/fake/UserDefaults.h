#pragma once
// In-memory user defaults for tests. Tests can plant values of any JSON type (to show wrong-type
// handling), make writes fail, and inspect everything that was stored.

#include "core/DefaultsDocument.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class UserDefaults final : public platform::UserDefaults {
public:
  std::optional<bool> boolValue(std::string_view key) const override;
  std::optional<std::int64_t> integerValue(std::string_view key) const override;
  std::optional<std::string> stringValue(std::string_view key) const override;

  WriteResult setBool(std::string_view key, bool value) override;
  WriteResult setInteger(std::string_view key, std::int64_t value) override;
  WriteResult setString(std::string_view key, std::string_view value) override;
  WriteResult remove(std::string_view key) override;

  // Inspection and set-up.
  const DefaultsDocument &document() const { return document_; }
  bool contains(std::string_view key) const { return document_.contains(key); }
  std::optional<nlohmann::json> rawValue(std::string_view key) const {
    return document_.rawValue(key);
  }
  void plant(std::string_view key, nlohmann::json value) {
    document_.setRaw(key, std::move(value));
  }
  // Every later write is still applied (as the real store does in memory) but reports `error`.
  void failWrites(std::optional<std::string> error) { writeError_ = std::move(error); }
  // Keys written or removed, in order.
  const std::vector<std::string> &writes() const { return writes_; }

private:
  WriteResult recorded(std::string_view key);

  DefaultsDocument document_;
  std::optional<std::string> writeError_;
  std::vector<std::string> writes_;
};

} // namespace dialgrove::platform::fake
