/*
 * Feeds a byte stream to a reader in pieces and checks that whole items come out: one 24-byte
 * header, then records that each follow a two-byte big-endian length. Bytes go in through append,
 * and next is called until it has nothing complete to give.
 */
#include "core/FC2RecordReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dialgrove {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = FC2RecordReader::Item::Kind;

Bytes bytesFrom(std::span<const std::uint8_t> span) {
  return {span.begin(), span.end()};
}

TEST(FC2RecordReaderTest, HandsOutTheHeaderOnceThenWholeRecordsWhateverTheCuts) {
  Bytes header(24);
  for (std::size_t i = 0; i < header.size(); ++i) {
    header[i] = static_cast<std::uint8_t>(i);
  }
  Bytes stream = header;
  const Bytes first = {0x00, 0x03, 0xa1, 0xa2, 0xa3};
  // A record of length zero is still an item, with no bytes, and must not be taken for the end of
  // the data.
  const Bytes empty = {0x00, 0x00};
  const Bytes second = {0x00, 0x02, 0xb1, 0xb2};
  for (const Bytes *part : {&first, &empty, &second}) {
    stream.insert(stream.end(), part->begin(), part->end());
  }
  // The stream is 35 bytes long. Pieces of 23 and 25 end one byte before and one byte after the
  // header, and 1000 delivers everything at once.
  for (std::size_t piece : {1u, 2u, 10u, 23u, 25u, 1000u}) {
    SCOPED_TRACE(piece);
    FC2RecordReader reader;
    std::vector<std::pair<Kind, Bytes>> items;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.append(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      while (auto item = reader.next()) {
        items.emplace_back(item->kind, bytesFrom(item->bytes));
      }
    }
    const std::vector<std::pair<Kind, Bytes>> expected = {
        {Kind::header, header},
        {Kind::record, {0xa1, 0xa2, 0xa3}},
        {Kind::record, {}},
        {Kind::record, {0xb1, 0xb2}},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(FC2RecordReaderTest, WaitsForARecordWhoseLengthPromisesMoreThanArrived) {
  FC2RecordReader reader;
  reader.append(Bytes(24, 0));
  ASSERT_TRUE(reader.next());
  reader.append(Bytes{0xff, 0xff, 0x01});
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.buffered(), 3u);
  // One of the 0xffff promised bytes is already there, so 0xfffe complete the record.
  reader.append(Bytes(0xffff - 1, 0x02));
  auto item = reader.next();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->bytes.size(), 0xffffu);
  EXPECT_FALSE(reader.next());
}

} // namespace
} // namespace dialgrove
