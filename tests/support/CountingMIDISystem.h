#pragma once
// A MIDI system for benchmarks whose own cost is not the measured path's: it keeps no client or
// source, and of what it is sent only the number of words and their sum, so nothing grows and the
// sends cannot be optimised away.

#include "platform/MIDISystem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dialgrove::testing {

class CountingMIDISystem final : public platform::MIDISystem {
public:
  Expected<void, platform::MIDISystemError> createClient(std::string_view) override { return {}; }
  Expected<void, platform::MIDISystemError> createSource(std::string_view) override { return {}; }
  platform::MIDIUniqueIDResult setSourceUniqueID(std::int32_t) override {
    return platform::MIDIUniqueIDResult::set;
  }
  void setSourceMaker(std::string_view, std::string_view) override {}
  std::optional<std::int32_t> sourceUniqueID() const override { return std::nullopt; }
  Expected<void, platform::MIDISystemError> send(std::span<const std::uint32_t> umpWords) override {
    count += umpWords.size();
    for (const std::uint32_t word : umpWords) {
      checksum += word;
    }
    return {};
  }
  std::vector<platform::MIDISource> sources() const override { return {}; }
  runtime::Subscription onSetupChanged(std::function<void()>) override { return {}; }

  std::size_t count = 0;
  std::uint64_t checksum = 0;
};

} // namespace dialgrove::testing
