#include "app/cli/PrintingBLECentral.h"

#include "core/BLEMIDIHostEncoder.h"
#include "core/Hex.h"

#include <algorithm>
#include <string>

namespace dialgrove::cli {

namespace {

namespace Encoder = BLEMIDIHostEncoder;
using JSON = nlohmann::ordered_json;

} // namespace

JSON knobPacketJSON(std::span<const std::uint8_t> p) {
  const std::size_t n = p.size();
  if (n == 5 && p[0] == 0x80 && p[1] == 0x80 && (p[2] & 0xF0) == 0xB0) {
    JSON j{{"event", "knob"}, {"cc", p[3]}, {"value", p[4]}};
    if ((p[2] & 0x0F) != 0) {
      j["channel"] = (p[2] & 0x0F) + 1;
    }
    return j;
  }
  const auto &prefix = Encoder::sysexPrefix;
  const bool sysex = n >= 11 && p[0] == 0x80 && p[1] == 0x80 &&
                     std::equal(prefix.begin(), prefix.end(), p.begin() + 2) && p[n - 2] == 0x80 &&
                     p[n - 1] == 0xF7;
  if (sysex && p[6] == Encoder::setLabelCommand) {
    const auto kind = Encoder::labelKind(p[7]);
    JSON j{{"event", "label"}};
    j["kind"] = kind ? JSON(std::string(name(*kind))) : JSON(p[7]);
    j["index"] = p[8];
    j["text"] = std::string(p.begin() + 9, p.end() - 2);
    return j;
  }
  if (sysex && p[6] == Encoder::setHostStatusCommand && n == 11) {
    const auto state = Encoder::hostStatusState(p[7]);
    JSON j{{"event", "hostStatus"}};
    j["state"] = state ? JSON(std::string(name(*state))) : JSON(p[7]);
    j["flags"] = p[8];
    return j;
  }
  if (sysex && p[6] == Encoder::setInputMeterCommand && n == 13) {
    return JSON{
        {"event", "meter"}, {"channel", p[7]}, {"level", p[8]}, {"peak", p[9]}, {"flags", p[10]}};
  }
  return JSON{{"event", "packet"}, {"hex", hex(p)}};
}

} // namespace dialgrove::cli
