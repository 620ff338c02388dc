// Arbitrary text (also malformed UTF-8) as a channel label: the packet must stay a well-formed,
// self-contained SysEx that the knob-side decoder skips completely.

#include "core/BLEMIDIDecoder.h"
#include "core/BLEMIDIHostEncoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {
// Aborts rather than using assert, so the checks also hold in builds with NDEBUG.
void check(bool ok) {
  if (!ok)
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  namespace enc = dialgrove::BLEMIDIHostEncoder;
  std::uint8_t kind = 0;
  std::uint8_t index = 0;
  // Inputs shorter than two bytes keep kind and index at 0 and are used whole as the name.
  if (size >= 2) {
    kind = data[0];
    index = data[1];
    data += 2;
    size -= 2;
  }
  const std::string_view name(reinterpret_cast<const char *>(data), size);

  const std::vector<std::uint8_t> label = enc::sanitizeLabel(name);
  check(label.size() <= static_cast<std::size_t>(enc::maxLabelLength));
  for (const std::uint8_t b : label)
    check(b >= 32 && b <= 126);
  if (!label.empty())
    check(label.front() != ' ' && label.back() != ' ');

  const std::vector<std::uint8_t> packet = enc::setLabelPacket(kind, index, name);
  // The packet is built from the raw name, so its size shows that it carries a label as long as
  // the sanitized one, plus 11 bytes of framing.
  check(packet.size() == 11 + label.size());
  // Leaves out the two leading BLE-MIDI header bytes, the SysEx start at 2 and the closing
  // timestamp and end byte. An empty label gives 11 bytes, so 3 to 8 are checked.
  for (std::size_t i = 2; i + 2 < packet.size(); ++i)
    check(i == 2 || packet[i] < 0x80);

  dialgrove::BLEMIDIDecoder decoder;
  check(decoder.decode(packet).empty());
  check(!decoder.isInSysEx());
  return 0;
}
