#include "core/InlineBytes.h"

#include <stdexcept>
#include <utility>

namespace dialgrove {

void InlineBytes::allocate(std::size_t count) {
  if (count > maxSize)
    throw std::length_error("InlineBytes: more than 4 GiB");
  if (count > inlineCapacity) {
    std::uint8_t *block = new std::uint8_t[count];
    std::memcpy(storage_, &block, sizeof block);
  }
  size_ = static_cast<std::uint32_t>(count);
}

void InlineBytes::assign(const std::uint8_t *first, std::size_t count) {
  if (count > maxSize)
    throw std::length_error("InlineBytes: more than 4 GiB");
  if (count <= inlineCapacity) {
    // memmove: `first` may lie in our own bytes. The old heap block is freed only after the copy.
    std::uint8_t *old = isInline() ? nullptr : heapPointer();
    if (count != 0)
      std::memmove(storage_, first, count);
    delete[] old;
    size_ = static_cast<std::uint32_t>(count);
    return;
  }
  if (!isInline() && count == size_) {
    std::memmove(heapPointer(), first, count);
    return;
  }
  std::uint8_t *block = new std::uint8_t[count];
  std::memcpy(block, first, count);
  release();
  std::memcpy(storage_, &block, sizeof block);
  size_ = static_cast<std::uint32_t>(count);
}

InlineBytes &InlineBytes::operator=(const InlineBytes &other) {
  if (this != &other)
    assign(other.data(), other.size());
  return *this;
}

void InlineBytes::swap(InlineBytes &other) noexcept {
  if (this == &other)
    return;
  // Both representations are plain bytes (the heap pointer included), so a swap never allocates.
  InlineBytes held(std::move(other));
  other.steal(*this);
  steal(held);
}

} // namespace dialgrove
