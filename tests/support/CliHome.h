#pragma once
// A private home for the processes a test starts: a fresh folder with config, data and state
// subfolders, HOME and the XDG base folders pointed into it, and no session bus (so the secret
// store falls back to its file). The variables stay set after it goes, as a test process ends
// with its test.

#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>

namespace dialgrove::testing {

class CliHome {
public:
  CliHome() {
    for (const char *sub : {"config", "data", "state"}) {
      std::filesystem::create_directories(folder_.path() / sub);
    }
    ::setenv("HOME", folder_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_.path() / "state").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  const std::filesystem::path &path() const { return folder_.path(); }

private:
  TempFolder folder_;
};

} // namespace dialgrove::testing
