#pragma once
// The XDG autostart entry: <config home>/autostart/<name>.desktop starts the application at
// login on every desktop that follows the XDG autostart rules. The entry is written whole (an
// atomic replace), so a crash leaves the old entry or the new one. An entry with
// "Hidden=true" counts as disabled, as the desktops read it.

#include "platform/LoginItem.h"

#include <filesystem>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class LoginItem final : public platform::LoginItem {
public:
  // `configHome` absent: every change fails (no folder to write to). `executable` is written as
  // the entry's Exec line; it is quoted for the desktop-entry rules.
  LoginItem(std::optional<std::filesystem::path> configHome, std::string name,
            std::filesystem::path executable);

  bool isEnabled() const override;
  Result setEnabled(bool enabled) override;

  // The entry's path, or absent without a config home.
  std::optional<std::filesystem::path> entryPath() const;
  // The entry's text for `executable`.
  static std::string entryText(const std::filesystem::path &executable);

private:
  std::optional<std::filesystem::path> configHome_;
  std::string name_;
  std::filesystem::path executable_;
};

} // namespace dialgrove::platform::linux
