#pragma once
// One companion per session on Linux: the well-known name com.halvorsine.DialgroveCompanion on
// the session bus, whose owner answers the method ShowPopover of the interface of the same name
// at /com/halvorsine/DialgroveCompanion. Where there is no session bus, an flock on
// $XDG_RUNTIME_DIR/dialgrove-companion.lock guards it, and its holder listens on
// dialgrove-companion.socket beside it: a connection there is a hand-over, answered "ok". Without
// either, nothing guards the start and every start is the first.
//
// The bus connection or the socket lives as long as the object; the name and the lock go with
// it (also when the process is killed). Loop thread only, after claim().

#include "platform/SingleInstance.h"
#include "platform/linux/UniqueFd.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class SingleInstance final : public platform::SingleInstance {
public:
  static constexpr const char *busName = "com.halvorsine.DialgroveCompanion";
  static constexpr const char *objectPath = "/com/halvorsine/DialgroveCompanion";
  static constexpr const char *interfaceName = "com.halvorsine.DialgroveCompanion";

  struct Options {
    // Replaces the session bus (tests run their own); `useBus` false skips the bus altogether.
    std::optional<std::string> busAddress;
    bool useBus = true;
    // The folder of the lock and the socket; absent: no lock.
    std::optional<std::filesystem::path> runtimeDir;
    std::chrono::milliseconds answerTimeout = std::chrono::seconds(5);
  };

  // The session bus, and the lock in the user's runtime folder.
  SingleInstance();
  explicit SingleInstance(Options options);
  ~SingleInstance() override;

  ClaimResult claim() override;
  runtime::ReadWatch serve(runtime::Loop &loop, std::function<void()> onHandOver) override;
  std::string description() const override { return description_; }

private:
  ClaimResult claimName();
  ClaimResult claimLock();
  ClaimResult handOverBySocket(const std::filesystem::path &socket);
  void readBus();
  void acceptHandOvers();
  void handOver();
  static int onShowPopover(sd_bus_message *message, void *self, sd_bus_error *error);

  Options options_;
  std::string description_ = "not claimed";
  sd_bus *bus_ = nullptr;
  sd_bus_slot *object_ = nullptr;
  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socketPath_;
  runtime::Loop *loop_ = nullptr;
  std::function<void()> onHandOver_;
  // Asked before serve() began: shown once serving starts.
  bool pendingHandOver_ = false;
};

} // namespace dialgrove::platform::linux
