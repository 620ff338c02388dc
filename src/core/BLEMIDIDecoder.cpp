#include "core/BLEMIDIDecoder.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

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

// Packets up to this size decode into a buffer on the stack (each message takes at least one byte
// after the header), so the result is allocated once at its exact size.
constexpr std::size_t stackMessages = 128;

// A message packed into one word with MIDIMessage's own byte layout, so that a word turns into a
// message with a single move.
constexpr bool wordIsMessage =
    std::endian::native == std::endian::little && sizeof(MIDIMessage) == 8 &&
    offsetof(MIDIMessage, status) == 0 && offsetof(MIDIMessage, data1) == 1 &&
    offsetof(MIDIMessage, data2) == 2 && offsetof(MIDIMessage, byteCount) == 4 && sizeof(int) == 4;

constexpr std::uint64_t messageWord(std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                                    int count) {
  return std::uint64_t{status} | std::uint64_t{d1} << 8 | std::uint64_t{d2} << 16 |
         std::uint64_t{static_cast<std::uint32_t>(count)} << 32;
}

inline MIDIMessage wordMessage(std::uint64_t w) {
  if constexpr (wordIsMessage) {
    return std::bit_cast<MIDIMessage>(w);
  } else {
    return MIDIMessage{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                       static_cast<std::uint8_t>(w >> 16),
                       static_cast<int>(static_cast<std::uint32_t>(w >> 32))};
  }
}

// Decodes one packet of at least two bytes with a valid header and returns the SysEx state after
// it. `emit(at, word)` receives each message as a messageWord with the position of its first
// byte. Works on locals only, so the stores of messages cannot force reloads of the decoder's
// state.
template <class Sink>
bool decodePacket(const std::uint8_t *p, std::size_t len, bool inSysEx, Sink &emit) {
  // Running status: its data byte count (0 while there is none) and its message word without data.
  std::size_t runningCount = 0;
  std::uint64_t runningWord = 0;
  const auto setRunning = [&](std::uint8_t status) {
    runningCount = dataCount(status);
    runningWord = messageWord(status, 0, 0, static_cast<int>(runningCount) + 1);
  };
  const auto withData = [](std::uint64_t word, std::uint8_t d1, std::uint8_t d2 = 0) {
    return word | std::uint64_t{d1} << 8 | std::uint64_t{d2} << 16;
  };
  std::size_t i = 1;

  while (i < len) {
    const std::uint8_t b = p[i];

    if (inSysEx) {
      if (isData(b)) { // payload, never delivered
        ++i;
        continue;
      }
      if (b == 0xF7) { // end without a timestamp
        inSysEx = false;
        ++i;
        continue;
      }
      // b is a timestamp
      if (i + 1 >= len)
        break;
      const std::uint8_t n = p[i + 1];
      if (n == 0xF7) {
        inSysEx = false;
        i += 2;
        continue;
      }
      if (n >= 0xF8) { // real time may interleave with SysEx
        emit(i, messageWord(n, 0, 0, 1));
        i += 2;
        continue;
      }
      if (isData(n)) { // n is read next as payload
        ++i;
        continue;
      }
      // A new status cuts the SysEx off; handle it below as in normal mode.
      inSysEx = false;
    }

    if (isData(b)) {
      // Running status inside one timestamp.
      if (runningCount == 0) {
        ++i;
        continue;
      }
      if (i + runningCount > len)
        break;
      if (runningCount == 1) {
        emit(i, withData(runningWord, b));
        ++i;
      } else if (!isData(p[i + 1])) {
        ++i;
      } else {
        emit(i, withData(runningWord, b, p[i + 1]));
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
      if (runningCount == 0) {
        i += 2;
        continue;
      }
      if (i + 1 + runningCount > len)
        break;
      if (runningCount == 1) {
        emit(i, withData(runningWord, n));
        i += 2;
      } else if (!isData(p[i + 2])) {
        i += 2;
      } else {
        emit(i, withData(runningWord, n, p[i + 2]));
        i += 3;
      }
      continue;
    }

    if (n < 0xF0) { // channel voice, the common case
      const std::size_t k = dataCount(n);
      if (i + 2 + k > len)
        break;
      setRunning(n);
      const std::uint8_t d1 = p[i + 2];
      if (!isData(d1)) {
        // The status stands alone; d1 is read next as a timestamp.
        i += 2;
      } else if (k == 1) {
        emit(i, withData(runningWord, d1));
        i += 3;
      } else if (!isData(p[i + 3])) {
        i += 3;
      } else {
        emit(i, withData(runningWord, d1, p[i + 3]));
        i += 4;
      }
      continue;
    }

    if (n >= 0xF8) { // real time leaves running status alone
      emit(i, messageWord(n, 0, 0, 1));
      i += 2;
      continue;
    }

    switch (n) {
    case 0xF7: // end of SysEx outside a SysEx: ignored, running status kept
      i += 2;
      break;
    case 0xF0:
      inSysEx = true;
      runningCount = 0;
      i += 2;
      break;
    case 0xF1: // MTC quarter frame
    case 0xF3: // song select
      runningCount = 0;
      if (i + 2 < len && isData(p[i + 2])) {
        emit(i, messageWord(n, p[i + 2], 0, 2));
        i += 3;
      } else {
        i += 2;
      }
      break;
    case 0xF2: // song position
      runningCount = 0;
      if (i + 3 < len && isData(p[i + 2]) && isData(p[i + 3])) {
        emit(i, messageWord(n, p[i + 2], p[i + 3], 3));
        i += 4;
      } else {
        i += 2;
      }
      break;
    case 0xF4:
    case 0xF5: // undefined
      runningCount = 0;
      i += 2;
      break;
    case 0xF6: // tune request
      runningCount = 0;
      emit(i, messageWord(n, 0, 0, 1));
      i += 2;
      break;
    }
  }
  return inSysEx;
}

// Collects the messages of one packet in a buffer on the stack that is left uninitialised (only
// the slots written are read). Each message is stored as one whole word, so the copy into the
// result never waits on byte-sized stores; where the word has MIDIMessage's layout the copy is a
// plain block move.
class StackMessages {
public:
  void operator()(std::size_t, std::uint64_t word) {
    if constexpr (wordIsMessage)
      std::memcpy(storage_ + count_ * sizeof(MIDIMessage), &word, sizeof word);
    else
      ::new (static_cast<void *>(storage_ + count_ * sizeof(MIDIMessage)))
          MIDIMessage(wordMessage(word));
    ++count_;
  }
  std::size_t size() const { return count_; }
  const MIDIMessage *begin() const {
    return std::launder(static_cast<const MIDIMessage *>(static_cast<const void *>(storage_)));
  }
  const MIDIMessage *end() const { return begin() + count_; }

private:
  alignas(MIDIMessage) unsigned char storage_[stackMessages * sizeof(MIDIMessage)];
  std::size_t count_ = 0;
};

// A long packet: grows `out` once, on the first message, by what the rest of the packet can hold.
struct VectorSink {
  std::vector<MIDIMessage> &out;
  std::size_t len;
  bool reserved = false;
  void operator()(std::size_t at, std::uint64_t word) {
    if (!reserved) {
      const std::size_t needed = out.size() + (len - at);
      if (out.capacity() < needed)
        out.reserve(needed);
      reserved = true;
    }
    out.push_back(wordMessage(word));
  }
};

// A long packet's messages: allocated on the first message with room for as many as the rest of
// the packet can hold (each takes at least one byte), so a packet without messages allocates
// nothing.
struct HeapSink {
  std::size_t len;
  std::unique_ptr<MIDIMessage[]> messages;
  std::size_t count = 0;
  void operator()(std::size_t at, std::uint64_t word) {
    if (!messages)
      messages = std::make_unique_for_overwrite<MIDIMessage[]>(len - at);
    messages[count++] = wordMessage(word);
  }
};

// The packet the knob sends for each step it is turned: one timestamped message with two data
// bytes and nothing else. Gives the same result as the general path, without its loop.
inline bool isSingleMessagePacket(const std::uint8_t *p, std::size_t len) {
  return len == 5 && !isData(p[1]) && !isData(p[2]) && p[2] < 0xF0 && dataCount(p[2]) == 2 &&
         isData(p[3]) && isData(p[4]);
}

} // namespace

std::size_t BLEMIDIDecoder::decode(std::span<const std::uint8_t> bytes,
                                   std::vector<MIDIMessage> &out) {
  const std::uint8_t *p = bytes.data();
  const std::size_t len = bytes.size();
  if (len < 2 || isData(p[0]))
    return 0;
  if (!inSysEx_ && isSingleMessagePacket(p, len)) {
    out.push_back(MIDIMessage{p[2], p[3], p[4], 3});
    return 1;
  }
  if (len - 1 <= stackMessages) {
    StackMessages messages;
    inSysEx_ = decodePacket(p, len, inSysEx_, messages);
    if (messages.size() > 0)
      out.insert(out.end(), messages.begin(), messages.end());
    return messages.size();
  }
  const std::size_t before = out.size();
  VectorSink sink{out, len};
  inSysEx_ = decodePacket(p, len, inSysEx_, sink);
  return out.size() - before;
}

MIDIMessageList BLEMIDIDecoder::decode(std::span<const std::uint8_t> bytes) {
  const std::uint8_t *p = bytes.data();
  const std::size_t len = bytes.size();
  if (len < 2 || isData(p[0]))
    return {};
  if (!inSysEx_ && isSingleMessagePacket(p, len))
    return {MIDIMessage{p[2], p[3], p[4], 3}};
  if (len - 1 <= stackMessages) {
    StackMessages messages;
    inSysEx_ = decodePacket(p, len, inSysEx_, messages);
    return MIDIMessageList(messages.begin(), messages.size());
  }
  HeapSink sink{len, nullptr};
  inSysEx_ = decodePacket(p, len, inSysEx_, sink);
  if (sink.count <= MIDIMessageList::inlineCapacity)
    return MIDIMessageList(sink.messages.get(), sink.count);
  return MIDIMessageList(std::move(sink.messages), sink.count);
}

} // namespace dialgrove
