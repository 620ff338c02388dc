#pragma once
// A 128-bit universally unique identifier (RFC 4122): Bluetooth peripheral identifiers and the
// host identifier. Text form is the standard 8-4-4-4-12 hexadecimal, written in upper case.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove {

class UUID {
public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all zero).
  constexpr UUID() = default;
  explicit constexpr UUID(const Bytes &bytes) : bytes_(bytes) {}

  // Accepts exactly 36 characters, hexadecimal digits of either case with hyphens at positions
  // 8, 13, 18 and 23; anything else (braces, spaces, missing digits) gives absent.
  static std::optional<UUID> parse(std::string_view text);
  // A Bluetooth attribute UUID: the standard form above, or a 16-bit or 32-bit short form in
  // hexadecimal ("180A", "2A24") on the Bluetooth base UUID. Anything else gives absent.
  static std::optional<UUID> parseAttribute(std::string_view text);
  // A version-4 UUID from the system's random source.
  static UUID random();

  // Upper-case standard form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string uuidString() const;
  const Bytes &bytes() const noexcept { return bytes_; }

  friend constexpr auto operator<=>(const UUID &, const UUID &) = default;

private:
  Bytes bytes_{};
};

} // namespace dialgrove

template <>
struct std::hash<dialgrove::UUID> {
  std::size_t operator()(const dialgrove::UUID &uuid) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    for (std::uint8_t b : uuid.bytes())
      h = (h ^ b) * 1099511628211ULL;
    return h;
  }
};
