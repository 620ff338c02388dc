#include "companion/FC2Discovery.h"

#include "core/FC2AvahiBrowseParser.h"
#include "core/FC2DiscoveryParser.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove {

namespace {

struct Run {
  bool started = false;
  std::optional<std::string> text; // absent also for output that is not UTF-8
};

// Runs a tool for a fixed time; stopping it at the end is the normal case, not a failure.
Run run(platform::ProcessRunner &runner, const std::filesystem::path &tool,
        std::vector<std::string> arguments, double seconds) {
  platform::ProcessRequest request;
  request.executable = tool;
  request.arguments = std::move(arguments);
  request.timeoutSeconds = seconds;
  const auto result = runner.run(request);
  if (!result) {
    return {};
  }
  const auto &out = result->standardOutput;
  return {true, FC2DiscoveryParser::toolOutputText(
                    std::span(reinterpret_cast<const std::uint8_t *>(out.data()), out.size()))};
}

} // namespace

FC2Discovery::FC2Discovery(platform::ProcessRunner &runner) : FC2Discovery(runner, Settings()) {}

FC2Discovery::FC2Discovery(platform::ProcessRunner &runner, Settings settings)
    : runner_(runner), settings_(std::move(settings)) {}

std::optional<FC2Endpoint> FC2Discovery::locate(platform::ProcessRunner &runner,
                                                const Settings &settings) {
  const auto browse =
      run(runner, settings.browseTool, {"-B", "_ocaws._tcp", "local."}, settings.toolSeconds);
  if (!browse.started) {
    if (settings.avahiBrowseTool.empty()) {
      return std::nullopt;
    }
    const auto avahi = run(runner, settings.avahiBrowseTool, {"-p", "-r", "-t", "_ocaws._tcp"},
                           settings.avahiSeconds);
    return avahi.text ? FC2AvahiBrowseParser::endpoint(*avahi.text) : std::nullopt;
  }
  if (!browse.text) {
    return std::nullopt;
  }
  const auto instance = FC2DiscoveryParser::instanceName(*browse.text);
  if (!instance) {
    return std::nullopt;
  }
  const auto resolve = run(runner, settings.browseTool, {"-L", *instance, "_ocaws._tcp", "local."},
                           settings.toolSeconds);
  return resolve.text ? FC2DiscoveryParser::endpoint(*resolve.text) : std::nullopt;
}

runtime::Task<std::optional<FC2Endpoint>>
FC2Discovery::locateAsync(runtime::BackgroundRunner &background, runtime::Loop &loop) const {
  // The job owns a copy of the settings, so it may outlive this object. Named locals, not
  // temporaries inside the co_await: GCC 12 mishandles non-trivial temporaries there.
  auto job = [&runner = runner_, settings = settings_] { return locate(runner, settings); };
  auto found = co_await runtime::inBackground(background, loop, std::move(job));
  co_return found;
}

} // namespace dialgrove
