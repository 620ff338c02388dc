#pragma once
// A label slot on the knob: the kind (the raw value of BLEMIDIHostEncoder::LabelKind) and the
// zero-based slot number within that kind.

#include "core/BLEMIDIHostEncoder.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace dialgrove {

struct PuckLabelTarget {
  std::uint8_t kind = 0;
  std::uint8_t index = 0;

  static constexpr PuckLabelTarget volumeStrip(std::uint8_t index) {
    return {BLEMIDIHostEncoder::rawValue(BLEMIDIHostEncoder::LabelKind::volumeStrip), index};
  }
  static constexpr PuckLabelTarget analogueInput(std::uint8_t index) {
    return {BLEMIDIHostEncoder::rawValue(BLEMIDIHostEncoder::LabelKind::analogueInput), index};
  }

  // Ordered by kind, then index, so that ordered maps list the slots the way the knob numbers them.
  friend constexpr auto operator<=>(const PuckLabelTarget &, const PuckLabelTarget &) = default;
};

} // namespace dialgrove

template <>
struct std::hash<dialgrove::PuckLabelTarget> {
  std::size_t operator()(const dialgrove::PuckLabelTarget &t) const noexcept {
    return (static_cast<std::size_t>(t.kind) << 8) | t.index;
  }
};
