#pragma once
// Focusrite Control 2's settings file as the stand-in keeps it: one Scarlett device with its
// analogue inputs (128, 129), their mixer strips (774, 775), the playback pair (1536, 1537) and
// two outputs, each with the user's custom name. Written where FC2 keeps it on a Mac, under the
// home folder, replaced by a rename or rewritten in place.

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

  // How the next writes reach the disk: a new file renamed over the old one, or the old file
  // truncated and rewritten; FC2 has been seen to do both.
  enum class WriteMode {
    replace,
    inPlace,
  };
  void setWriteMode(WriteMode mode) { mode_ = mode; }

  // Writes the file; the error text when that fails, nullopt once written.
  std::optional<std::string> write() const;
  // Removes the file, as before FC2's first run; the error text when that fails.
  std::optional<std::string> remove() const;

  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
  std::map<std::int64_t, std::string> inputNames_;
  WriteMode mode_ = WriteMode::replace;
};

} // namespace dialgrove::fc2emulator
