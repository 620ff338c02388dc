/*
 * Works out the user's base folders from environment variables and the password database, then
 * only hands out the stored results. The home folder is settled first because the fallback paths
 * are built on it. The shared instance is built on first use, so later changes to the environment
 * don't reach it.
 */
#include "platform/linux/StandardPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all count as absent. Normalising is purely textual:
// "/home/a/../b" becomes "/home/b" without touching the disk or resolving links.
std::optional<fs::path> absolute(const std::optional<std::string> &value) {
  if (!value || value->empty() || (*value)[0] != '/') {
    return std::nullopt;
  }
  return fs::path(*value).lexically_normal();
}

} // namespace

StandardPaths::Environment StandardPaths::processEnvironment() {
  return [](const std::string &name) -> std::optional<std::string> {
    const char *value = std::getenv(name.c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

std::optional<std::string> StandardPaths::passwdHomeOfCurrentUser() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it names no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd *result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr) {
    return std::nullopt;
  }
  // pw_dir points into the local buffer, so the text is copied before that goes.
  return std::string(result->pw_dir);
}

} // namespace dialgrove::platform::linux

namespace dialgrove::platform {

const StandardPaths &StandardPaths::currentUser() {
  static const linux::StandardPaths paths;
  return paths;
}

} // namespace dialgrove::platform

namespace dialgrove::platform::linux {

StandardPaths::StandardPaths() : StandardPaths(processEnvironment(), passwdHomeOfCurrentUser()) {}

StandardPaths::StandardPaths(const Environment &environment,
                             std::optional<std::string> passwdHome) {
  home_ = absolute(environment("HOME"));
  if (!home_) {
    home_ = absolute(passwdHome);
  }
  auto base = [&](const char *variable, const char *fallback) -> std::optional<fs::path> {
    if (auto set = absolute(environment(variable))) {
      return set;
    }
    if (!home_) {
      return std::nullopt;
    }
    // With HOME=/home/a and no usable XDG_DATA_HOME this gives /home/a/.local/share.
    return *home_ / fallback;
  };
  config_ = base("XDG_CONFIG_HOME", ".config");
  data_ = base("XDG_DATA_HOME", ".local/share");
  state_ = base("XDG_STATE_HOME", ".local/state");
  cache_ = base("XDG_CACHE_HOME", ".cache");
  // No fallback under the home folder here: without a usable variable it stays absent.
  runtime_ = absolute(environment("XDG_RUNTIME_DIR"));
}

} // namespace dialgrove::platform::linux
