#pragma once
// Focusrite Control 2's settings file as the stand-in keeps it: one Scarlett device with its
// analogue inputs (128, 129), their mixer strips (774, 775), the playback pair (1536, 1537) and
// two outputs, each with the user's custom name. Written where FC2 keeps it on a Mac, under the
// home folder, and replaced atomically (a new file renamed over the old one) as FC2 may do.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::fc2emulator {

class SettingsFile {
public:
  // "Library/Application Support/Focusrite/Focusrite Control 2/settings.xml" under `home`.
  static std::filesystem::path pathUnder(const std::filesystem::path &home);

  explicit SettingsFile(std::filesystem::path path);

  // Gives the input `inputID` a custom name (an empty name clears it); an id that is not listed
  // yet joins the inputs.
  void rename(std::int64_t inputID, std::string_view name);

  // The XML text, names escaped and control characters left out.
  std::string document() const;

  // Writes the file; the error text when that fails, nullopt once written.
  std::optional<std::string> write() const;

  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
  std::map<std::int64_t, std::string> inputNames_;
};

} // namespace dialgrove::fc2emulator
