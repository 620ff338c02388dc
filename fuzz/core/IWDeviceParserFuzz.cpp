// The iw device list is read from a child process and may hold anything: the parser must return
// without reading past the text, and a device it returns is a non-empty name without blanks at
// either end.

#include "core/IWDeviceParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto device = dialgrove::IWDeviceParser::parseWiFiDevice(text);
  if (device) {
    if (device->empty() || device->front() == ' ' || device->back() == ' ' ||
        device->find('\n') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
