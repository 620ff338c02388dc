#pragma once
// Finds Focusrite Control 2's remote server on this computer from its DNS-SD announcement: runs
// the DNS-SD tool for one second to browse for _ocaws._tcp, then one second to resolve the
// instance it saw (the tool never exits by itself; what it printed until it was stopped is the
// answer), and reads the ports and the server key. Where that tool is missing and Avahi's
// avahi-browse is there, one Avahi run (-p -r -t) resolves the same service instead.
//
// Absent means "Focusrite Control 2 is not running": a missing tool, no announcement or an
// incomplete one. No state and no caching: every call browses afresh. locate() blocks for one to
// two seconds and must not run on the loop's thread; locateAsync() runs it on a background runner.

#include "core/FC2Endpoint.h"
#include "platform/ProcessRunner.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/Loop.h"
#include "runtime/Task.h"

#include <filesystem>
#include <optional>

namespace dialgrove {

class FC2Discovery {
public:
  struct Settings {
    std::filesystem::path browseTool = "/usr/bin/dns-sd";
    // Tried only when the browse tool cannot be started.
    std::filesystem::path avahiBrowseTool = "/usr/bin/avahi-browse";
    double toolSeconds = 1.0;
    // Avahi ends by itself once it has resolved what it found; this only bounds a stuck run.
    double avahiSeconds = 2.0;
  };

  // `runner` must outlive every locate, background ones included.
  explicit FC2Discovery(platform::ProcessRunner &runner);
  FC2Discovery(platform::ProcessRunner &runner, Settings settings);

  std::optional<FC2Endpoint> locate() const { return locate(runner_, settings_); }
  // The same on `background`; the result comes back on `loop`.
  runtime::Task<std::optional<FC2Endpoint>> locateAsync(runtime::BackgroundRunner &background,
                                                        runtime::Loop &loop) const;

  static std::optional<FC2Endpoint> locate(platform::ProcessRunner &runner,
                                           const Settings &settings);

  const Settings &settings() const noexcept { return settings_; }

private:
  platform::ProcessRunner &runner_;
  Settings settings_;
};

} // namespace dialgrove
