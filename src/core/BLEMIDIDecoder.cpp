#include "core/BLEMIDIDecoder.h"

namespace dialgrove {

namespace {

// Data bytes of a channel-voice status.
constexpr std::size_t dataCount(std::uint8_t status) {
  const unsigned high = status & 0xF0u;
  return high == 0xC0 || high == 0xD0 ? 1 : 2;
}

constexpr bool isData(std::uint8_t b) {
  return b < 0x80;
}

} // namespace

std::vector<MIDIMessage> BLEMIDIDecoder::decode(std::span<const std::uint8_t> bytes) {
  std::vector<MIDIMessage> out;
  decode(bytes, out);
  return out;
}

std::size_t BLEMIDIDecoder::decode(std::span<const std::uint8_t> bytes,
                                   std::vector<MIDIMessage> &out) {
  const std::uint8_t *p = bytes.data();
  const std::size_t len = bytes.size();
  if (len < 2 || isData(p[0]))
    return 0;

  const std::size_t before = out.size();
  bool reserved = false;
  std::uint8_t running = 0; // 0: no running status
  std::size_t i = 1;

  // Every message uses at least one byte at or after `at`, so the rest of the packet bounds how
  // many can still come: one reservation on the first message is enough.
  const auto emit = [&](std::size_t at, std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                        int count) {
    if (!reserved) {
      const std::size_t needed = out.size() + (len - at);
      if (out.capacity() < needed)
        out.reserve(needed);
      reserved = true;
    }
    out.push_back(MIDIMessage{status, d1, d2, count});
  };

  while (i < len) {
    const std::uint8_t b = p[i];

    if (inSysEx_) {
      if (isData(b)) { // payload, never delivered
        ++i;
        continue;
      }
      if (b == 0xF7) { // end without a timestamp
        inSysEx_ = false;
        ++i;
        continue;
      }
      // b is a timestamp
      if (i + 1 >= len)
        break;
      const std::uint8_t n = p[i + 1];
      if (n == 0xF7) {
        inSysEx_ = false;
        i += 2;
        continue;
      }
      if (n >= 0xF8) { // real time may interleave with SysEx
        emit(i, n, 0, 0, 1);
        i += 2;
        continue;
      }
      if (isData(n)) { // n is read next as payload
        ++i;
        continue;
      }
      // A new status cuts the SysEx off; handle it below as in normal mode.
      inSysEx_ = false;
    }

    if (isData(b)) {
      // Running status inside one timestamp.
      if (running == 0) {
        ++i;
        continue;
      }
      const std::size_t k = dataCount(running);
      if (i + k > len)
        break;
      if (k == 1) {
        emit(i, running, b, 0, 2);
        ++i;
      } else if (!isData(p[i + 1])) {
        ++i;
      } else {
        emit(i, running, b, p[i + 1], 3);
        i += 2;
      }
      continue;
    }

    // b is a timestamp.
    if (i + 1 >= len)
      break;
    const std::uint8_t n = p[i + 1];

    if (isData(n)) {
      // Running status with its own timestamp.
      if (running == 0) {
        i += 2;
        continue;
      }
      const std::size_t k = dataCount(running);
      if (i + 1 + k > len)
        break;
      if (k == 1) {
        emit(i, running, n, 0, 2);
        i += 2;
      } else if (!isData(p[i + 2])) {
        i += 2;
      } else {
        emit(i, running, n, p[i + 2], 3);
        i += 3;
      }
      continue;
    }

    if (n >= 0xF8) { // real time leaves running status alone
      emit(i, n, 0, 0, 1);
      i += 2;
      continue;
    }

    switch (n) {
    case 0xF7: // end of SysEx outside a SysEx
      i += 2;
      break;
    case 0xF0:
      inSysEx_ = true;
      running = 0;
      i += 2;
      break;
    case 0xF1: // MTC quarter frame
    case 0xF3: // song select
      running = 0;
      if (i + 2 < len && isData(p[i + 2])) {
        emit(i, n, p[i + 2], 0, 2);
        i += 3;
      } else {
        i += 2;
      }
      break;
    case 0xF2: // song position
      running = 0;
      if (i + 3 < len && isData(p[i + 2]) && isData(p[i + 3])) {
        emit(i, n, p[i + 2], p[i + 3], 3);
        i += 4;
      } else {
        i += 2;
      }
      break;
    case 0xF4:
    case 0xF5: // undefined
      running = 0;
      i += 2;
      break;
    case 0xF6: // tune request
      running = 0;
      emit(i, n, 0, 0, 1);
      i += 2;
      break;
    default: { // channel voice 0x80..0xEF
      const std::size_t k = dataCount(n);
      if (i + 2 + k > len)
        return out.size() - before;
      const std::uint8_t d1 = p[i + 2];
      running = n;
      if (!isData(d1)) {
        // The status stands alone; d1 is read next as a timestamp.
        i += 2;
      } else if (k == 1) {
        emit(i, n, d1, 0, 2);
        i += 3;
      } else if (!isData(p[i + 3])) {
        i += 3;
      } else {
        emit(i, n, d1, p[i + 3], 3);
        i += 4;
      }
      break;
    }
    }
  }
  return out.size() - before;
}

} // namespace dialgrove
