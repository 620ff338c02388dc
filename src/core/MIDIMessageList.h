#pragma once
// The messages of one BLE-MIDI packet. A packet of the usual 20-byte notification holds at most a
// handful of messages, so up to `inlineCapacity` are kept inside the list itself and a packet
// costs no heap allocation; longer lists (large ATT MTUs) take one allocation of their exact
// size.

#include "core/MIDIMessage.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace dialgrove {

class MIDIMessageList {
public:
  static constexpr std::size_t inlineCapacity = 8;

  MIDIMessageList() = default;
  MIDIMessageList(const MIDIMessage *first, std::size_t count) { assign(first, count); }
  MIDIMessageList(std::initializer_list<MIDIMessage> messages)
      : MIDIMessageList(messages.begin(), messages.size()) {}

  MIDIMessageList(const MIDIMessageList &other) { assign(other.data(), other.size()); }
  MIDIMessageList &operator=(const MIDIMessageList &other) {
    if (this != &other) {
      MIDIMessageList copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  MIDIMessageList(MIDIMessageList &&other) noexcept { take(other); }
  MIDIMessageList &operator=(MIDIMessageList &&other) noexcept {
    if (this != &other) {
      heap_.reset();
      take(other);
    }
    return *this;
  }
  ~MIDIMessageList() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const MIDIMessage *data() const { return heap_ ? heap_.get() : inlineData(); }
  const MIDIMessage *begin() const { return data(); }
  const MIDIMessage *end() const { return data() + size_; }
  const MIDIMessage &operator[](std::size_t i) const { return data()[i]; }

  std::vector<MIDIMessage> toVector() const { return {begin(), end()}; }

  friend bool operator==(const MIDIMessageList &a, const MIDIMessageList &b) {
    if (a.size_ != b.size_)
      return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a[i] == b[i]))
        return false;
    }
    return true;
  }

private:
  friend class BLEMIDIDecoder;

  // Takes a heap buffer holding `count` messages (and maybe room for more).
  MIDIMessageList(std::unique_ptr<MIDIMessage[]> heap, std::size_t count)
      : size_(count), heap_(std::move(heap)) {}

  static_assert(std::is_trivially_copyable_v<MIDIMessage>);

  const MIDIMessage *inlineData() const {
    return std::launder(reinterpret_cast<const MIDIMessage *>(storage_));
  }

  void assign(const MIDIMessage *first, std::size_t count) {
    size_ = count;
    if (count <= inlineCapacity) {
      if (count > 0)
        std::memcpy(storage_, first, count * sizeof(MIDIMessage));
      return;
    }
    heap_ = std::make_unique_for_overwrite<MIDIMessage[]>(count);
    std::memcpy(static_cast<void *>(heap_.get()), first, count * sizeof(MIDIMessage));
  }

  void take(MIDIMessageList &other) {
    size_ = other.size_;
    if (other.heap_) {
      heap_ = std::move(other.heap_);
    } else if (size_ > 0) {
      std::memcpy(storage_, other.storage_, size_ * sizeof(MIDIMessage));
    }
    other.size_ = 0;
  }

  std::size_t size_ = 0;
  std::unique_ptr<MIDIMessage[]> heap_; // set only for lists that do not fit inline
  alignas(MIDIMessage) unsigned char storage_[inlineCapacity * sizeof(MIDIMessage)];
};

} // namespace dialgrove
