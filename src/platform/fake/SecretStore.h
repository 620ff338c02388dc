#pragma once
// In-memory secret store for tests, with inspection and failure injection.

#include "platform/SecretStore.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace dialgrove::platform::fake {

class SecretStore final : public platform::SecretStore {
public:
  ReadResult read(std::string_view service, std::string_view account) override;
  WriteResult write(std::string_view service, std::string_view account,
                    std::span<const std::uint8_t> secret) override;
  WriteResult remove(std::string_view service, std::string_view account) override;
  std::string description() const override { return "in-memory secrets"; }
  std::optional<std::string> fallbackNote(std::string_view, std::string_view) override {
    return note;
  }
  // What fallbackNote() answers, as a store whose keyring refused the secret would.
  std::optional<std::string> note;

  // Every later call fails with `error` and changes nothing (a locked or missing keyring).
  void failWith(std::optional<std::string> error) { error_ = std::move(error); }
  const std::map<std::pair<std::string, std::string>, Secret> &entries() const { return entries_; }

private:
  std::map<std::pair<std::string, std::string>, Secret> entries_;
  std::optional<std::string> error_;
};

} // namespace dialgrove::platform::fake
