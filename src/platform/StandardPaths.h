#pragma once
// The user's standard folders (XDG base directories on Linux), so that no other code reads the
// environment itself. Each is absent when it cannot be determined (no usable home folder);
// callers then report that instead of writing somewhere unexpected.

#include <filesystem>
#include <optional>

namespace dialgrove::platform {

class StandardPaths {
public:
  virtual ~StandardPaths() = default;

  // The current user's folders, read once at first use. Defined by the platform's backend, so
  // code above the platform layer gets them without naming a backend.
  static const StandardPaths &currentUser();

  virtual std::optional<std::filesystem::path> home() const = 0;
  // Settings ($XDG_CONFIG_HOME, else ~/.config).
  virtual std::optional<std::filesystem::path> configHome() const = 0;
  // Data files that outlive a session ($XDG_DATA_HOME, else ~/.local/share).
  virtual std::optional<std::filesystem::path> dataHome() const = 0;
  // State such as logs ($XDG_STATE_HOME, else ~/.local/state).
  virtual std::optional<std::filesystem::path> stateHome() const = 0;
  // Log files a user may be asked to send in ($XDG_STATE_HOME on Linux, ~/Library/Logs on
  // macOS).
  virtual std::optional<std::filesystem::path> logHome() const = 0;
  // Disposable caches ($XDG_CACHE_HOME, else ~/.cache).
  virtual std::optional<std::filesystem::path> cacheHome() const = 0;
  // Sockets and other per-login runtime files ($XDG_RUNTIME_DIR); no fallback.
  virtual std::optional<std::filesystem::path> runtimeDir() const = 0;
};

} // namespace dialgrove::platform
