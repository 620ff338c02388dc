#pragma once
// An immutable-size byte array with value semantics that keeps up to `inlineCapacity` bytes inside
// the object and only allocates beyond that. Decoded protocol messages carry many small parameter
// blocks (a float, a short string, an event), and a heap allocation per block would cost more than
// decoding the rest of the message.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace dialgrove {

class InlineBytes {
public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::uint8_t &;
  using const_reference = const std::uint8_t &;
  using pointer = std::uint8_t *;
  using const_pointer = const std::uint8_t *;
  using iterator = std::uint8_t *;
  using const_iterator = const std::uint8_t *;

  // Bytes held without an allocation. The object stays 32 bytes: a 4-byte size and 28 bytes that
  // hold either the bytes or the heap pointer.
  static constexpr std::size_t inlineCapacity = 28;
  // The size is kept in 32 bits; larger contents are refused with std::length_error.
  static constexpr std::size_t maxSize = 0xFFFFFFFFu;

  InlineBytes() noexcept = default;
  explicit InlineBytes(std::span<const std::uint8_t> bytes) { init(bytes.data(), bytes.size()); }
  InlineBytes(const std::uint8_t *first, std::size_t count) { init(first, count); }
  InlineBytes(std::initializer_list<std::uint8_t> bytes) { init(bytes.begin(), bytes.size()); }
  // Implicit, so that code written for a std::vector of bytes keeps compiling.
  InlineBytes(const std::vector<std::uint8_t> &bytes) { init(bytes.data(), bytes.size()); }

  // Any iterator range whose values convert to bytes.
  template <std::input_iterator It, std::sentinel_for<It> Sentinel>
  requires std::convertible_to<std::iter_value_t<It>, std::uint8_t> InlineBytes(It first,
                                                                                Sentinel last) {
    if constexpr (std::contiguous_iterator<It> && std::sized_sentinel_for<Sentinel, It> &&
                  sizeof(std::iter_value_t<It>) == 1) {
      init(reinterpret_cast<const std::uint8_t *>(std::to_address(first)),
           static_cast<std::size_t>(last - first));
    } else if constexpr (std::sized_sentinel_for<Sentinel, It>) {
      allocate(static_cast<std::size_t>(last - first));
      std::uint8_t *out = mutableData();
      for (; first != last; ++first)
        *out++ = static_cast<std::uint8_t>(*first);
    } else {
      std::vector<std::uint8_t> staged;
      for (; first != last; ++first)
        staged.push_back(static_cast<std::uint8_t>(*first));
      init(staged.data(), staged.size());
    }
  }

  InlineBytes(const InlineBytes &other) { init(other.data(), other.size()); }
  InlineBytes(InlineBytes &&other) noexcept { steal(other); }
  InlineBytes &operator=(const InlineBytes &other);
  InlineBytes &operator=(InlineBytes &&other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  InlineBytes &operator=(std::initializer_list<std::uint8_t> bytes) {
    assign(bytes.begin(), bytes.size());
    return *this;
  }
  ~InlineBytes() { release(); }

  // Replaces the contents. `first` may point into this object's own bytes.
  void assign(const std::uint8_t *first, std::size_t count);
  void assign(std::span<const std::uint8_t> bytes) { assign(bytes.data(), bytes.size()); }
  void clear() noexcept {
    release();
    size_ = 0;
  }
  void swap(InlineBytes &other) noexcept;
  friend void swap(InlineBytes &a, InlineBytes &b) noexcept { a.swap(b); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // True while the bytes live inside the object (always for sizes up to inlineCapacity).
  bool isInline() const noexcept { return size_ <= inlineCapacity; }

  const std::uint8_t *data() const noexcept { return isInline() ? storage_ : heapPointer(); }
  std::uint8_t *data() noexcept { return mutableData(); }
  const std::uint8_t *begin() const noexcept { return data(); }
  const std::uint8_t *end() const noexcept { return data() + size_; }
  std::uint8_t *begin() noexcept { return data(); }
  std::uint8_t *end() noexcept { return data() + size_; }
  const std::uint8_t *cbegin() const noexcept { return data(); }
  const std::uint8_t *cend() const noexcept { return end(); }

  // Unchecked, like std::vector's.
  const std::uint8_t &operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint8_t &operator[](std::size_t i) noexcept { return data()[i]; }

  std::span<const std::uint8_t> span() const noexcept { return {data(), size_}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }
  std::vector<std::uint8_t> toVector() const { return {begin(), end()}; }

  friend bool operator==(const InlineBytes &a, const InlineBytes &b) noexcept {
    return equal(a.span(), b.span());
  }
  friend bool operator==(const InlineBytes &a, const std::vector<std::uint8_t> &b) noexcept {
    return equal(a.span(), b);
  }

private:
  static bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }

  std::uint8_t *heapPointer() const noexcept {
    std::uint8_t *p;
    std::memcpy(&p, storage_, sizeof p);
    return p;
  }
  std::uint8_t *mutableData() noexcept { return isInline() ? storage_ : heapPointer(); }

  // Sets the size and, beyond the inline capacity, allocates; the bytes are left for the caller.
  // Only for an object that holds no allocation.
  void allocate(std::size_t count);
  void init(const std::uint8_t *first, std::size_t count) {
    allocate(count);
    if (count != 0)
      std::memcpy(mutableData(), first, count);
  }
  // Frees the allocation, if any; the size is left for the caller to set.
  void release() noexcept {
    if (!isInline())
      delete[] heapPointer();
  }
  // Takes `other`'s contents, leaving it empty. This object must hold no allocation.
  void steal(InlineBytes &other) noexcept {
    size_ = other.size_;
    std::memcpy(storage_, other.storage_, sizeof storage_);
    other.size_ = 0;
  }

  std::uint32_t size_ = 0;
  // The bytes while isInline(), else the bytes of the heap pointer.
  std::uint8_t storage_[inlineCapacity] = {};
};

static_assert(sizeof(InlineBytes) == 32);
static_assert(InlineBytes::inlineCapacity >= sizeof(std::uint8_t *));

} // namespace dialgrove
