// Arbitrary DNS-SD tool output through the discovery parsers: the input is split at the first NUL
// into a browse and a resolve output. A returned endpoint must keep the promised shape.

#include "core/FC2DiscoveryParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

using namespace dialgrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto cut = static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) -
                                            bytes.begin());
  const auto browseText = FC2DiscoveryParser::toolOutputText(bytes.first(cut));
  const auto resolveText =
      FC2DiscoveryParser::toolOutputText(cut < size ? bytes.subspan(cut + 1) : bytes.last(0));

  if (browseText) {
    if (const auto name = FC2DiscoveryParser::instanceName(*browseText)) {
      if (name->empty() || name->front() == ' ' || name->back() == ' ' ||
          name->find("  ") != std::string::npos || name->find('\n') != std::string::npos)
        std::abort();
    }
  }
  if (resolveText) {
    if (const auto endpoint = FC2DiscoveryParser::endpoint(*resolveText)) {
      if (endpoint->serverPublicKey.size() != FC2Endpoint::publicKeySize ||
          !FC2Endpoint::isUsablePort(endpoint->securePort) ||
          !FC2Endpoint::isUsablePort(endpoint->onboardingPort)) {
        std::abort();
      }
    }
    if (browseText)
      (void)FC2DiscoveryParser::endpoint(*browseText, *resolveText);
  }
  return 0;
}
