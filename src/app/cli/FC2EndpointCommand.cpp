// dialgrove fc2 endpoint ...: the FC2 endpoint read from captured DNS-SD tool outputs.

#include "app/cli/Cli.h"
#include "app/cli/InputFile.h"
#include "core/FC2DiscoveryParser.h"
#include "core/Hex.h"
#include "platform/ProcessRunner.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace dialgrove::cli {

namespace {

struct EndpointFiles {
  std::string browse;
  std::string resolve;
};

// The file's text; nullopt when it cannot be read (after a message, with `unreadable` set) or
// is not UTF-8 (which reads as no answer, as the tool's own output would).
std::optional<std::string> readOutput(const std::string &path, bool &unreadable) {
  std::string error;
  const auto bytes =
      readWholeFile(path, platform::ProcessRequest{}.maxOutputBytes,
                    "the companion keeps no more of the DNS-SD tool's output", error);
  if (!bytes) {
    report("fc2 endpoint", "cannot read " + path + ": " + error);
    unreadable = true;
    return std::nullopt;
  }
  return FC2DiscoveryParser::toolOutputText(
      std::span(reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size()));
}

void runEndpoint(const EndpointFiles &files) {
  bool unreadable = false;
  const auto browse = readOutput(files.browse, unreadable);
  const auto resolve = readOutput(files.resolve, unreadable);
  if (unreadable)
    throw ExitStatus{1};
  std::optional<FC2Endpoint> found;
  if (browse && resolve)
    found = FC2DiscoveryParser::endpoint(*browse, *resolve);
  if (!found) {
    // Nothing complete announced is an answer, not a failure, like every decoder's null.
    std::cout << "null\n";
    return;
  }
  nlohmann::ordered_json j;
  j["onboardingPort"] = found->onboardingPort;
  j["securePort"] = found->securePort;
  j["serverPublicKey"] = hex(found->serverPublicKey);
  std::cout << j.dump() << '\n';
}

} // namespace

void registerFC2EndpointCommand(CLI::App &app) {
  CLI::App &fc2 = group(app, "fc2", "Focusrite Control 2: its server, its settings file");
  auto files = std::make_shared<EndpointFiles>();
  CLI::App *endpoint = fc2.add_subcommand(
      "endpoint", "Read FC2's endpoint from captured DNS-SD browse and resolve outputs");
  endpoint->add_option("BROWSE_FILE", files->browse, "Output of the browse (-B _ocaws._tcp)")
      ->required();
  endpoint->add_option("RESOLVE_FILE", files->resolve, "Output of the resolve (-L <instance>)")
      ->required();
  endpoint->callback([files] { runEndpoint(*files); });
}

} // namespace dialgrove::cli
