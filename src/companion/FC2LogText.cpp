#include "companion/FC2LogText.h"

#include <charconv>
#include <system_error>

namespace dialgrove::FC2LogText {

std::string ccMap(const std::map<std::uint32_t, std::uint8_t> &map) {
  if (map.empty()) {
    return "[:]";
  }
  std::string out = "[";
  for (const auto &[ono, cc] : map) {
    if (out.size() > 1) {
      out += ", ";
    }
    out += std::to_string(ono) + ": " + std::to_string(cc);
  }
  return out + "]";
}

std::string shortest(float value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

} // namespace dialgrove::FC2LogText
