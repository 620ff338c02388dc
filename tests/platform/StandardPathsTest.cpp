/*
 * Checks how the Linux backend picks a user's standard folders from environment variables and the
 * password database. A table of cases feeds made-up environments through pathsFor, which builds a
 * StandardPaths on a lookup function instead of the real environment, and compares each folder as
 * optional text. A second test uses the process's own environment, where the values can't be
 * known, so it checks that found folders are absolute and that the platform-wide entry point
 * agrees with this backend.
 */
#include "platform/linux/StandardPaths.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup stays valid after the caller's Env is
// gone. A missing variable gives nullopt while one set to an empty string gives that string, which
// lets the table test the two separately.
StandardPaths pathsFor(const Env &env, std::optional<std::string> passwdHome) {
  return StandardPaths(
      [env](const std::string &name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) {
          return std::nullopt;
        }
        return it->second;
      },
      std::move(passwdHome));
}

// Keeps "no folder" distinct from a path and compares the exact spelling: "/data/" has to come
// back with its trailing slash.
std::optional<std::string> text(const std::optional<std::filesystem::path> &p) {
  if (!p) {
    return std::nullopt;
  }
  return p->string();
}

TEST(LinuxStandardPaths, FollowsXdgVariablesAndFallbacks) {
  struct Case {
    const char *name;
    Env env;
    std::optional<std::string> passwd;
    std::optional<std::string> home, config, data, state, cache, runtime;
  };
  const std::optional<std::string> none;
  // After the environment and the password database's home come the expected home, config, data,
  // state, cache and runtime folders. An absolute HOME beats the password database; with HOME
  // "ana" the home is /srv/ana, so config becomes /srv/ana/.config. The runtime folder has no
  // fallback and stays empty unless XDG_RUNTIME_DIR is absolute.
  const Case cases[] = {
      {"fallbacks under HOME",
       {{"HOME", "/home/ana"}},
       "/srv/ana",
       "/home/ana",
       "/home/ana/.config",
       "/home/ana/.local/share",
       "/home/ana/.local/state",
       "/home/ana/.cache",
       none},
      {"variables win",
       {{"HOME", "/home/ana"},
        {"XDG_CONFIG_HOME", "/cfg"},
        {"XDG_DATA_HOME", "/data/"},
        {"XDG_STATE_HOME", "/st"},
        {"XDG_CACHE_HOME", "/c"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       none,
       "/home/ana",
       "/cfg",
       "/data/",
       "/st",
       "/c",
       "/run/user/1000"},
      {"relative and empty variables are ignored",
       {{"HOME", "/home/ana"},
        {"XDG_CONFIG_HOME", "cfg"},
        {"XDG_STATE_HOME", ""},
        {"XDG_RUNTIME_DIR", "run"}},
       none,
       "/home/ana",
       "/home/ana/.config",
       "/home/ana/.local/share",
       "/home/ana/.local/state",
       "/home/ana/.cache",
       none},
      {"no HOME uses the password database",
       {},
       "/srv/ana",
       "/srv/ana",
       "/srv/ana/.config",
       "/srv/ana/.local/share",
       "/srv/ana/.local/state",
       "/srv/ana/.cache",
       none},
      {"relative HOME uses the password database",
       {{"HOME", "ana"}},
       "/srv/ana",
       "/srv/ana",
       "/srv/ana/.config",
       "/srv/ana/.local/share",
       "/srv/ana/.local/state",
       "/srv/ana/.cache",
       none},
      {"no home at all leaves only absolute variables",
       {{"XDG_STATE_HOME", "/st"}},
       none,
       none,
       none,
       none,
       "/st",
       none,
       none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const StandardPaths paths = pathsFor(c.env, c.passwd);
    EXPECT_EQ(text(paths.home()), c.home);
    EXPECT_EQ(text(paths.configHome()), c.config);
    EXPECT_EQ(text(paths.dataHome()), c.data);
    EXPECT_EQ(text(paths.stateHome()), c.state);
    EXPECT_EQ(text(paths.logHome()), c.state); // logs are state on Linux
    EXPECT_EQ(text(paths.cacheHome()), c.cache);
    EXPECT_EQ(text(paths.runtimeDir()), c.runtime);
  }
}

TEST(LinuxStandardPaths, ProcessEnvironmentGivesAbsoluteFolders) {
  const StandardPaths paths;
  // Under CI and in containers HOME may be anything; whatever is found must be absolute.
  for (const auto &p : {paths.home(), paths.configHome(), paths.dataHome(), paths.stateHome()}) {
    if (p) {
      EXPECT_TRUE(p->is_absolute()) << *p;
    }
  }
  EXPECT_TRUE(StandardPaths::passwdHomeOfCurrentUser().has_value());
  // What code above the platform layer gets for the current user is this backend's answer.
  EXPECT_EQ(platform::StandardPaths::currentUser().logHome(), paths.logHome());
  // Comparing addresses shows that both calls return the same object, not two equal copies.
  EXPECT_EQ(&platform::StandardPaths::currentUser(), &platform::StandardPaths::currentUser());
}

} // namespace
} // namespace dialgrove::platform::linux
