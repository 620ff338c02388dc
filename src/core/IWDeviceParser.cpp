/*
 * Collects the listed interfaces in one pass, attaching each type line to the latest entry, then
 * chooses among the named ones in listing order. Radio headers add nameless entries that only keep
 * a type line from reaching the previous radio's interface.
 */
#include "core/IWDeviceParser.h"

#include <vector>

namespace dialgrove::IWDeviceParser {

namespace {

std::string_view trimmed(std::string_view line) {
  const auto begin = line.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) {
    return {};
  }
  const auto end = line.find_last_not_of(" \t\r");
  return line.substr(begin, end - begin + 1);
}

} // namespace

std::optional<std::string> parseWiFiDevice(std::string_view iwDevOutput) {
  struct Interface {
    std::string name;
    std::string type;
  };
  std::vector<Interface> interfaces;
  std::size_t start = 0;
  // `<=` lets the empty remainder after a final newline pass as one last empty line; the break
  // below then ends the loop.
  while (start <= iwDevOutput.size()) {
    const auto end = iwDevOutput.find('\n', start);
    const std::string_view line = trimmed(iwDevOutput.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (line.starts_with("Interface ")) {
      const std::string_view name = trimmed(line.substr(10));
      if (!name.empty()) {
        interfaces.push_back({std::string(name), {}});
      }
    } else if (line.starts_with("type ") && !interfaces.empty()) {
      interfaces.back().type = std::string(trimmed(line.substr(5)));
    } else if (line.starts_with("phy#")) {
      // A new radio: "type" lines below belong to its own interfaces.
      interfaces.push_back({{}, {}});
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  const Interface *first = nullptr;
  for (const Interface &interface : interfaces) {
    if (interface.name.empty()) {
      continue;
    }
    if (interface.type == "managed") {
      return interface.name;
    }
    if (first == nullptr) {
      // Points into the vector, which no longer grows at this stage, so the pointer stays good
      // until the return.
      first = &interface;
    }
  }
  if (first == nullptr) {
    return std::nullopt;
  }
  return first->name;
}

} // namespace dialgrove::IWDeviceParser
