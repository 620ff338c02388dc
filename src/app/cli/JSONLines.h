#pragma once
// The commands that report as they run print one JSON object per line, flushed at once so a
// reader sees each as it happens. Text that is not UTF-8 is printed with U+FFFD in its place
// rather than ending the command.

#include "runtime/Signal.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace dialgrove::cli {

inline void printLine(const nlohmann::ordered_json &line, std::FILE *stream = stdout) {
  std::fprintf(stream, "%s\n",
               line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  std::fflush(stream);
}

// Prints the line `make()` gives now, and again after each `changed` that alters it.
template <typename Make>
[[nodiscard]] runtime::Subscription printWhenChanged(runtime::Signal<> &changed, Make make) {
  auto shown = std::make_shared<std::optional<nlohmann::ordered_json>>();
  auto print = [shown, make = std::move(make)] {
    auto line = make();
    if (line != *shown) {
      printLine(line);
      *shown = std::move(line);
    }
  };
  print();
  return changed.connect(std::move(print));
}

} // namespace dialgrove::cli
