#pragma once
// XDG base directories. A variable counts only when it holds an absolute path (relative ones are
// ignored, as the XDG specification says); the home folder is $HOME when absolute, else the
// password database's entry for this user. Everything is read once, at construction.

#include "platform/StandardPaths.h"

#include <functional>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class StandardPaths final : public platform::StandardPaths {
public:
  using Environment = std::function<std::optional<std::string>(const std::string &name)>;

  // Reads the process environment.
  StandardPaths();
  // Reads `environment` instead (tests); `passwdHome` stands in for the password database.
  StandardPaths(const Environment &environment, std::optional<std::string> passwdHome);

  std::optional<std::filesystem::path> home() const override { return home_; }
  std::optional<std::filesystem::path> configHome() const override { return config_; }
  std::optional<std::filesystem::path> dataHome() const override { return data_; }
  std::optional<std::filesystem::path> stateHome() const override { return state_; }
  std::optional<std::filesystem::path> logHome() const override { return state_; }
  std::optional<std::filesystem::path> cacheHome() const override { return cache_; }
  std::optional<std::filesystem::path> runtimeDir() const override { return runtime_; }

  static Environment processEnvironment();
  static std::optional<std::string> passwdHomeOfCurrentUser();

private:
  std::optional<std::filesystem::path> home_, config_, data_, state_, cache_, runtime_;
};

} // namespace dialgrove::platform::linux
