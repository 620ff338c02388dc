#pragma once
// The XDG autostart entry: <config home>/autostart/<name>.desktop starts the application at
// login on every desktop that follows the XDG autostart rules. The entry is the installed
// template with its Exec line naming this executable; where no template is installed (a build
// tree) or it is no desktop entry, a built-in copy of it stands in. The entry is written whole
// (an atomic replace), so a crash leaves the old entry or the new one. An entry with
// "Hidden=true" counts as disabled, as the desktops read it.

#include "platform/LoginItem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::platform::linux {

class LoginItem final : public platform::LoginItem {
public:
  struct EntryTemplate {
    // Read at each enabling, so the entry follows the installed package.
    std::filesystem::path installed;
    std::string builtIn;
  };

  // `configHome` absent: every change fails (no folder to write to). `executable` is written as
  // the entry's Exec program; it is quoted for the desktop-entry rules.
  LoginItem(std::optional<std::filesystem::path> configHome, std::string name,
            std::filesystem::path executable, EntryTemplate entryTemplate);

  bool isEnabled() const override;
  Result setEnabled(bool enabled) override;

  // The entry's path, or absent without a config home.
  std::optional<std::filesystem::path> entryPath() const;
  // The entry this item writes: the installed template when it is a desktop entry, else the
  // built-in one, with `executable` as its program.
  std::string entryText() const;
  // Where an install puts the template of `name`: <data>/<name>/autostart/<name>.desktop, with
  // <data> found from the executable's folder by `dataFromBin` (the install's relative path from
  // its bin folder to its data folder, "../share").
  static std::filesystem::path installedTemplate(const std::filesystem::path &executable,
                                                 const std::filesystem::path &dataFromBin,
                                                 const std::string &name);
  // `templateText` with the Exec line of its [Desktop Entry] group running `executable` (its
  // arguments kept; a line added where it has none); absent when the text is no desktop entry.
  static std::optional<std::string> entryFromTemplate(std::string_view templateText,
                                                      const std::filesystem::path &executable);

private:
  std::optional<std::filesystem::path> configHome_;
  std::string name_;
  std::filesystem::path executable_;
  EntryTemplate template_;
};

} // namespace dialgrove::platform::linux
