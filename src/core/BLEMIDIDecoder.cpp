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

// The walk over one packet is split into its steps below. Each reads what starts at `i` (a SysEx
// byte, data under running status, or a timestamp and the status it follows with its data) and
// moves `i` past it; a step returns false when the packet ends inside the message, which drops
// it. `emit(at, word)` receives each message as a messageWord with the position of its first
// byte. The state lives in decodePacket's locals, handed to the steps by reference and inlined,
// so the stores of messages cannot force reloads of it.

// Running status: its data byte count (0 while there is none) and its message word without data.
struct RunningStatus {
  std::size_t count = 0;
  std::uint64_t word = 0;

  void set(std::uint8_t status) {
    count = dataCount(status);
    word = messageWord(status, 0, 0, static_cast<int>(count) + 1);
  }
  std::uint64_t with(std::uint8_t d1, std::uint8_t d2 = 0) const {
    return word | std::uint64_t{d1} << 8 | std::uint64_t{d2} << 16;
  }
};

enum class SysExStep { consumed, cutShort, statusFollows };

// Inside a SysEx, the status byte `b` at `i` (payload bytes are skipped by the caller): its end,
// or real time interleaved with it. A new status cuts the SysEx off; its timestamp `b` is then read
// as in normal mode.
template <class Sink>
[[gnu::always_inline]] inline SysExStep sysExStep(const std::uint8_t *p, std::size_t len,
                                                  std::size_t &i, std::uint8_t b, bool &inSysEx,
                                                  Sink &emit) {
  if (b == 0xF7) { // end without a timestamp
    inSysEx = false;
    ++i;
    return SysExStep::consumed;
  }
  // b is a timestamp
  if (i + 1 >= len)
    return SysExStep::cutShort;
  const std::uint8_t n = p[i + 1];
  if (n == 0xF7) {
    inSysEx = false;
    i += 2;
    return SysExStep::consumed;
  }
  if (n >= 0xF8) {
    emit(i, messageWord(n, 0, 0, 1));
    i += 2;
    return SysExStep::consumed;
  }
  if (isData(n)) { // n is read next as payload
    ++i;
    return SysExStep::consumed;
  }
  inSysEx = false;
  return SysExStep::statusFollows;
}

// The data bytes of a message under running status, from `first`; the message starts at `i`
// (its own timestamp, or its first data byte inside the previous message's timestamp).
template <class Sink>
[[gnu::always_inline]] inline bool runningData(const std::uint8_t *p, std::size_t len,
                                               std::size_t &i, std::size_t first,
                                               const RunningStatus &running, Sink &emit) {
  if (running.count == 0) {
    i = first + 1;
    return true;
  }
  if (first + running.count > len)
    return false;
  if (running.count == 1) {
    emit(i, running.with(p[first]));
    i = first + 1;
  } else if (!isData(p[first + 1])) {
    i = first + 1;
  } else {
    emit(i, running.with(p[first], p[first + 1]));
    i = first + 2;
  }
  return true;
}

// A timestamp and the channel-voice status `n` with its data; `n` becomes the running status.
template <class Sink>
[[gnu::always_inline]] inline bool channelVoice(const std::uint8_t *p, std::size_t len,
                                                std::size_t &i, std::uint8_t n,
                                                RunningStatus &running, Sink &emit) {
  const std::size_t k = dataCount(n);
  if (i + 2 + k > len)
    return false;
  running.set(n);
  const std::uint8_t d1 = p[i + 2];
  if (!isData(d1)) {
    // The status stands alone; d1 is read next as a timestamp.
    i += 2;
  } else if (k == 1) {
    emit(i, running.with(d1));
    i += 3;
  } else if (!isData(p[i + 3])) {
    i += 3;
  } else {
    emit(i, running.with(d1, p[i + 3]));
    i += 4;
  }
  return true;
}

// A timestamp and the system status `n` (0xF0 to 0xF7) with its data. Each ends running status
// but the stray end of SysEx; 0xF0 begins a SysEx.
template <class Sink>
[[gnu::always_inline]] inline void systemCommon(const std::uint8_t *p, std::size_t len,
                                                std::size_t &i, std::uint8_t n, bool &inSysEx,
                                                RunningStatus &running, Sink &emit) {
  if (n != 0xF7)
    running.count = 0;
  switch (n) {
  case 0xF7: // end of SysEx outside a SysEx: ignored, running status kept
    i += 2;
    break;
  case 0xF0:
    inSysEx = true;
    i += 2;
    break;
  case 0xF1: // MTC quarter frame
  case 0xF3: // song select
    if (i + 2 < len && isData(p[i + 2])) {
      emit(i, messageWord(n, p[i + 2], 0, 2));
      i += 3;
    } else {
      i += 2;
    }
    break;
  case 0xF2: // song position
    if (i + 3 < len && isData(p[i + 2]) && isData(p[i + 3])) {
      emit(i, messageWord(n, p[i + 2], p[i + 3], 3));
      i += 4;
    } else {
      i += 2;
    }
    break;
  case 0xF4:
  case 0xF5: // undefined
    i += 2;
    break;
  case 0xF6: // tune request
    emit(i, messageWord(n, 0, 0, 1));
    i += 2;
    break;
  }
}

// Decodes one packet of at least two bytes with a valid header and returns the SysEx state after
// it.
template <class Sink>
bool decodePacket(const std::uint8_t *p, std::size_t len, bool inSysEx, Sink &emit) {
  RunningStatus running;
  std::size_t i = 1;
  while (i < len) {
    const std::uint8_t b = p[i];
    if (inSysEx) {
      if (isData(b)) { // payload, never delivered
        ++i;
        continue;
      }
      const SysExStep step = sysExStep(p, len, i, b, inSysEx, emit);
      if (step == SysExStep::cutShort)
        break;
      if (step == SysExStep::consumed)
        continue;
    }
    if (isData(b)) {
      // Running status inside one timestamp.
      if (!runningData(p, len, i, i, running, emit))
        break;
      continue;
    }
    // b is a timestamp.
    if (i + 1 >= len)
      break;
    const std::uint8_t n = p[i + 1];
    if (isData(n)) { // running status with its own timestamp
      if (!runningData(p, len, i, i + 1, running, emit))
        break;
    } else if (n < 0xF0) { // channel voice, the common case
      if (!channelVoice(p, len, i, n, running, emit))
        break;
    } else if (n >= 0xF8) { // real time leaves running status alone
      emit(i, messageWord(n, 0, 0, 1));
      i += 2;
    } else {
      systemCommon(p, len, i, n, inSysEx, running, emit);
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
