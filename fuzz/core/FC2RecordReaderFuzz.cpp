// The secure stream's reassembly of FC2's byte stream, fed in pieces cut where the input says.
// Whatever the cuts, the items must be the same as for the stream in one piece, lie inside what
// was given, and account for every byte handed out.

#include "core/FC2RecordReader.h"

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

struct Seen {
  FC2RecordReader::Item::Kind kind;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Seen &) const = default;
};

void drain(FC2RecordReader &reader, std::vector<Seen> &out, std::size_t &consumed) {
  while (auto item = reader.next()) {
    check(item->kind == FC2RecordReader::Item::Kind::record || out.empty());
    consumed +=
        item->bytes.size() +
        (item->kind == FC2RecordReader::Item::Kind::header ? 0 : FC2RecordReader::lengthSize);
    out.push_back({item->kind, {item->bytes.begin(), item->bytes.end()}});
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  // The first byte picks the piece size; the rest is the stream.
  const std::size_t piece = 1 + data[0] % 61;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  FC2RecordReader whole;
  std::vector<Seen> expected;
  std::size_t consumedWhole = 0;
  whole.append(stream);
  drain(whole, expected, consumedWhole);
  check(consumedWhole + whole.buffered() == stream.size());

  FC2RecordReader cut;
  std::vector<Seen> got;
  std::size_t consumedCut = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    cut.append(stream.subspan(at, std::min(piece, stream.size() - at)));
    drain(cut, got, consumedCut);
  }
  check(got == expected);
  check(consumedCut == consumedWhole);
  check(cut.buffered() == whole.buffered());
  return 0;
}
