// The secure stream's ingest with real cryptography: a fixed conversation of records, sealed by
// one side, reaches the other cut into pieces and with one byte flipped where the input says
// (or raw input appended). What comes out must be the records sent, in order, up to the first
// damaged one and nothing after it; undamaged streams must come out whole.

#include "companion/FC2SecureStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace dialgrove;

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  FC2SecureStream::Key key{};
  key[0] = 7;
  FC2SecureStream sender(key);
  FC2SecureStream receiver(key);

  // Records of sizes taken from the input: empty, short, one chunk and more than one.
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::uint8_t> wire;
  const std::size_t records = 1 + data[0] % 6;
  for (std::size_t r = 0; r < records; ++r) {
    const std::size_t length = (data[1 + r % 3] * (r + 1) * 11) % 3000;
    std::vector<std::uint8_t> plain(length, static_cast<std::uint8_t>(r));
    sender.seal(plain, wire);
    // seal() chunks at 1,283 bytes: each chunk arrives as its own record.
    for (std::size_t at = 0; at < plain.size() || at == 0; at += FC2SecureStream::maxChunkBytes) {
      const std::size_t n = std::min(FC2SecureStream::maxChunkBytes, plain.size() - at);
      sent.emplace_back(plain.begin() + static_cast<std::ptrdiff_t>(at),
                        plain.begin() + static_cast<std::ptrdiff_t>(at + n));
      if (plain.empty()) {
        break;
      }
    }
  }
  const bool flip = data[2] & 1;
  const std::size_t flipAt = (static_cast<std::size_t>(data[3]) << 4) % wire.size();
  if (flip) {
    wire[flipAt] ^= 0x20;
  }
  wire.insert(wire.end(), data + 4, data + size);

  std::vector<std::vector<std::uint8_t>> got;
  const FC2SecureStream::RecordHandler keep = [&got](std::span<const std::uint8_t> plain) {
    got.emplace_back(plain.begin(), plain.end());
    return true;
  };
  const std::size_t piece = 1 + data[1] % 97;
  bool ok = true;
  for (std::size_t at = 0; at < wire.size() && ok; at += piece) {
    ok = receiver.open(std::span(wire).subspan(at, std::min(piece, wire.size() - at)), keep);
  }
  check(got.size() <= sent.size()); // nothing forged, nothing twice
  for (std::size_t i = 0; i < got.size() && i < sent.size(); ++i) {
    check(got[i] == sent[i]);
  }
  if (!flip && size == 4) {
    check(ok && got == sent);
  }
  if (!ok) {
    check(receiver.failed());
    check(!receiver.open(std::span(wire), keep));
  }
  return 0;
}
