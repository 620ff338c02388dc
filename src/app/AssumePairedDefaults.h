#pragma once
// The user defaults with FC2's paired flag held in memory, for --assume-paired: the remote client
// connects as if paired, and a refusal by FC2 clears nothing that is stored. Every other key is
// read from and written to the stored defaults.

#include "companion/FC2RemoteClient.h"
#include "platform/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::app {

class AssumePairedDefaults final : public platform::UserDefaults {
public:
  explicit AssumePairedDefaults(platform::UserDefaults &stored) : stored_(stored) {}

  std::optional<bool> boolValue(std::string_view key) const override {
    return key == FC2RemoteClient::pairedKey ? std::optional(true) : stored_.boolValue(key);
  }
  std::optional<std::int64_t> integerValue(std::string_view key) const override {
    return stored_.integerValue(key);
  }
  std::optional<std::string> stringValue(std::string_view key) const override {
    return stored_.stringValue(key);
  }
  WriteResult setBool(std::string_view key, bool value) override {
    return key == FC2RemoteClient::pairedKey ? WriteResult() : stored_.setBool(key, value);
  }
  WriteResult setInteger(std::string_view key, std::int64_t value) override {
    return stored_.setInteger(key, value);
  }
  WriteResult setString(std::string_view key, std::string_view value) override {
    return stored_.setString(key, value);
  }
  WriteResult remove(std::string_view key) override {
    return key == FC2RemoteClient::pairedKey ? WriteResult() : stored_.remove(key);
  }

private:
  platform::UserDefaults &stored_;
};

} // namespace dialgrove::app
