#pragma once
// Host facts on Linux. The user-visible computer name is PRETTY_HOSTNAME from /etc/machine-info
// (what hostnamectl sets and desktop settings show), else the kernel's host name.

#include "platform/HostInfo.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::platform::linux {

class HostInfo final : public platform::HostInfo {
public:
  HostInfo();
  explicit HostInfo(std::filesystem::path machineInfoFile);

  std::string localHostName() const override;

  // PRETTY_HOSTNAME from the text of a machine-info file (environment-file syntax: comments,
  // single or double quotes, backslash escapes). Absent when the key is missing or empty.
  static std::optional<std::string> prettyHostname(std::string_view machineInfo);
  // The kernel's host name; empty when it cannot be read.
  static std::string kernelHostName();

private:
  std::filesystem::path machineInfoFile_;
};

} // namespace dialgrove::platform::linux
