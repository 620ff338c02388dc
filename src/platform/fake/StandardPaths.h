#pragma once
// Standard folders for tests: all under one root folder, each one settable or removable.

#include "platform/StandardPaths.h"

namespace dialgrove::platform::fake {

class StandardPaths final : public platform::StandardPaths {
public:
  // root/home, root/home/.config, root/home/.local/share, root/home/.local/state,
  // root/home/.cache and root/run; logs go to the state folder.
  explicit StandardPaths(const std::filesystem::path &root)
      : home_(root / "home"), config_(root / "home/.config"), data_(root / "home/.local/share"),
        state_(root / "home/.local/state"), log_(root / "home/.local/state"),
        cache_(root / "home/.cache"), runtime_(root / "run") {}

  std::optional<std::filesystem::path> home() const override { return home_; }
  std::optional<std::filesystem::path> configHome() const override { return config_; }
  std::optional<std::filesystem::path> dataHome() const override { return data_; }
  std::optional<std::filesystem::path> stateHome() const override { return state_; }
  std::optional<std::filesystem::path> logHome() const override { return log_; }
  std::optional<std::filesystem::path> cacheHome() const override { return cache_; }
  std::optional<std::filesystem::path> runtimeDir() const override { return runtime_; }

  std::optional<std::filesystem::path> home_, config_, data_, state_, log_, cache_, runtime_;
};

} // namespace dialgrove::platform::fake
