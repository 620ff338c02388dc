#pragma once
// How the FC2 link writes numbers into its diagnostic log lines: lists of ONos or bytes as
// [101, 102], maps of ONo to CC as [310: 20, 318: 21] ([:] when empty), and floats in their
// shortest decimal form (-12.5).

#include <cstdint>
#include <map>
#include <string>

namespace dialgrove::FC2LogText {

template <class Range>
std::string decimalList(const Range &values) {
  std::string out = "[";
  bool first = true;
  for (const auto value : values) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += std::to_string(value);
  }
  return out + "]";
}

std::string ccMap(const std::map<std::uint32_t, std::uint8_t> &map);

// The shortest text that reads back as the same float.
std::string shortest(float value);

} // namespace dialgrove::FC2LogText
