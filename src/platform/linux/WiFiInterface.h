#pragma once
// The default Wi-Fi interface from NetworkManager, through its command-line client in terse
// mode (`nmcli -t`), run in the C locale so that its words are not translated. The first device
// of type wifi is the default one; its radio state and the network it is on come from two more
// nmcli runs. Without NetworkManager (nmcli missing, the daemon or the bus not running) the
// answer is an error that says which; an output that is not UTF-8, or a run past its time
// bound, is one too.

#include "platform/ProcessRunner.h"
#include "platform/WiFiInterface.h"

#include <filesystem>

namespace dialgrove::platform::linux {

class WiFiInterface final : public platform::WiFiInterface {
public:
  static constexpr double toolTimeoutSeconds = 2.0;

  explicit WiFiInterface(platform::ProcessRunner &runner,
                         std::filesystem::path nmcli = "/usr/bin/nmcli",
                         std::filesystem::path env = "/usr/bin/env");

  Answer defaultInterface() override;

private:
  Expected<std::string, std::string> nmcli(std::vector<std::string> arguments);

  platform::ProcessRunner &runner_;
  std::filesystem::path nmcli_;
  std::filesystem::path env_;
};

} // namespace dialgrove::platform::linux
