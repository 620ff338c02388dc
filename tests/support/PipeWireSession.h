#pragma once
// A PipeWire sound server of the test's own: a private runtime folder (mode 0700) and session
// bus, `pipewire` and then `wireplumber` started in it with their configuration and state in the
// temporary folder, so nothing of the user's sound set-up is seen or changed. This process's
// XDG_RUNTIME_DIR points at it while the session lives (libpipewire connects there), and tool()
// runs PipeWire's command-line tools against it. Every process is the session's own, ended by its
// process id; every wait is bounded.

#include "ChildProcess.h"
#include "SessionBus.h"
#include "TempFolder.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove::testing {

class PipeWireSession {
public:
  PipeWireSession() {
    runtime_ = folder_.path() / "runtime";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    for (const char *name : {"config", "state", "data", "home"})
      std::filesystem::create_directories(folder_.path() / name);
    // No Bluetooth audio: WirePlumber's Bluetooth monitor would reach the machine's BlueZ, and
    // its seat arbitration stops WirePlumber altogether where logind does not run (no
    // /run/systemd/seats, as in the device lab's guest).
    const auto bluetooth = folder_.path() / "config" / "wireplumber" / "bluetooth.lua.d";
    std::filesystem::create_directories(bluetooth);
    std::ofstream(bluetooth / "80-dialgrove-test-no-bluetooth.lua")
        << "bluez_monitor.enabled = false\n";
    if (!bus_.address()) {
      error_ = bus_.error();
      return;
    }
    environment_ = {
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"XDG_CONFIG_HOME", (folder_.path() / "config").string()},
        {"XDG_STATE_HOME", (folder_.path() / "state").string()},
        {"XDG_DATA_HOME", (folder_.path() / "data").string()},
        {"HOME", (folder_.path() / "home").string()},
        {"DBUS_SESSION_BUS_ADDRESS", *bus_.address()},
        // Another server named by the caller's environment must not be used.
        {"PIPEWIRE_REMOTE", ""},
        {"PIPEWIRE_RUNTIME_DIR", ""},
        {"PULSE_SERVER", ""},
    };
    saveEnvironment();
    for (const auto &[name, value] : environment_) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    pipewire_ = std::make_unique<ChildProcess>("pipewire", environment_, log("pipewire"));
    if (!waitUntil([this] { return tool({"pw-cli", "info", "0"}) == 0; }, 20.0)) {
      error_ = "pipewire did not answer within 20 s (scripts/setup installs pipewire and "
               "pipewire-bin):\n" +
               pipewire_->log();
      return;
    }
    wireplumber_ = std::make_unique<ChildProcess>("wireplumber", environment_, log("wireplumber"));
    // The session manager is ready once it has published the default-nodes metadata.
    if (!waitUntil(
            [this] {
              return toolOutput({"pw-cli", "ls", "Metadata"}).find("\"default\"") !=
                     std::string::npos;
            },
            20.0)) {
      error_ = "wireplumber did not come up within 20 s:\n" + wireplumber_->log();
      return;
    }
    ready_ = true;
  }

  ~PipeWireSession() {
    // The session manager first, then the server, each by its own process id.
    for (auto *process : {wireplumber_.get(), pipewire_.get()}) {
      if (process != nullptr && process->alive()) {
        process->signal(SIGTERM);
        process->waitForExit(3.0);
      }
    }
    wireplumber_.reset();
    pipewire_.reset();
    restoreEnvironment();
  }

  PipeWireSession(const PipeWireSession &) = delete;
  PipeWireSession &operator=(const PipeWireSession &) = delete;

  bool ready() const { return ready_; }
  const std::string &error() const { return error_; }
  const std::filesystem::path &folder() const { return folder_.path(); }
  pid_t serverPid() const { return pipewire_ ? pipewire_->pid() : -1; }
  const std::map<std::string, std::string> &environment() const { return environment_; }
  std::string serverLog() const {
    return (pipewire_ ? pipewire_->log() : "") + (wireplumber_ ? wireplumber_->log() : "");
  }

  // Runs a PipeWire tool to its end (at most `seconds`); its exit status, or -1 when it did not
  // end in time or did not exit normally.
  int tool(const std::vector<std::string> &words, double seconds = 10.0) {
    ChildProcess process(words.front(), environment_, log("tool"),
                         std::vector<std::string>(words.begin() + 1, words.end()));
    const std::optional<int> status = process.waitForExit(seconds);
    if (!status || !WIFEXITED(*status))
      return -1;
    return WEXITSTATUS(*status);
  }
  // The same, for what it printed (both streams).
  std::string toolOutput(const std::vector<std::string> &words, double seconds = 10.0) {
    ChildProcess process(words.front(), environment_, log("tool"),
                         std::vector<std::string>(words.begin() + 1, words.end()));
    process.waitForExit(seconds);
    return process.log();
  }
  // A long-running program in the session (a player, a recorder).
  std::unique_ptr<ChildProcess> spawn(const std::vector<std::string> &words,
                                      const std::string &logName) {
    return std::make_unique<ChildProcess>(words.front(), environment_, log(logName),
                                          std::vector<std::string>(words.begin() + 1, words.end()));
  }

  // Polls `done` every 50 ms for at most `seconds`.
  template <typename Done>
  static bool waitUntil(Done done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

private:
  std::filesystem::path log(const std::string &name) const {
    return folder_.path() / (name + ".log");
  }

  void saveEnvironment() {
    for (const auto &[name, value] : environment_) {
      const char *old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
  }
  void restoreEnvironment() {
    for (const auto &[name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  TempFolder folder_;
  SessionBus bus_;
  std::filesystem::path runtime_;
  std::map<std::string, std::string> environment_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::unique_ptr<ChildProcess> pipewire_;
  std::unique_ptr<ChildProcess> wireplumber_;
  std::string error_;
  bool ready_ = false;
};

} // namespace dialgrove::testing
