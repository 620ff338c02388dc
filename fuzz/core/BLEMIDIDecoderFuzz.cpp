// Splits the input into BLE-MIDI packets (each prefixed by one length byte) and feeds them to one
// decoder, checking that every message it delivers is well formed.

#include "core/BLEMIDIDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

void checkMessage(const dialgrove::MIDIMessage &m) {
  check(m.byteCount >= 1 && m.byteCount <= 3);
  check(m.status >= 0x80);
  // SysEx bytes, the undefined statuses and stray ends are never delivered.
  check(m.status != 0xF0 && m.status != 0xF7 && m.status != 0xF4 && m.status != 0xF5);
  check(m.data1 < 0x80 && m.data2 < 0x80);
  if (m.byteCount < 2)
    check(m.data1 == 0);
  if (m.byteCount < 3)
    check(m.data2 == 0);
  if (m.isChannelVoice()) {
    const int high = m.status & 0xF0;
    check(m.byteCount == (high == 0xC0 || high == 0xD0 ? 2 : 3));
    check(m.channel() >= 1 && m.channel() <= 16);
    check((m.umpWord() >> 28) == 2);
  } else {
    check(m.channel() == 0);
    check((m.umpWord() >> 28) == 1);
  }
  if (m.isSystemRealTime())
    check(m.byteCount == 1);
  check(((m.umpWord() >> 16) & 0xFF) == m.status);
  check(!m.summary().empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  dialgrove::BLEMIDIDecoder decoder;
  dialgrove::BLEMIDIDecoder appending;
  std::vector<dialgrove::MIDIMessage> reused;
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t wanted = data[pos++];
    const std::size_t len = wanted < size - pos ? wanted : size - pos;
    // A copy of exactly the packet, so that a read past its end is caught by ASan.
    const std::vector<std::uint8_t> packet(data + pos, data + pos + len);
    pos += len;

    const dialgrove::MIDIMessageList messages = decoder.decode(packet);
    check(messages.size() <= (len > 0 ? len - 1 : 0));
    for (const auto &m : messages)
      checkMessage(m);

    // The appending overload agrees with the returning one and keeps what was there.
    reused.resize(reused.size() % 3);
    const std::size_t kept = reused.size();
    const std::size_t added = appending.decode(packet, reused);
    check(added == messages.size() && reused.size() == kept + added);
    for (std::size_t i = 0; i < added; ++i)
      check(reused[kept + i] == messages[i]);
    check(appending.isInSysEx() == decoder.isInSysEx());
  }
  return 0;
}
