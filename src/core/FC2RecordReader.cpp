/*
 * Collects bytes in one buffer and moves a read offset past each item handed out. Consumed bytes
 * are erased by the next append() and not by next(), which keeps the returned spans valid in
 * between.
 */
#include "core/FC2RecordReader.h"

namespace dialgrove {

void FC2RecordReader::append(std::span<const std::uint8_t> bytes) {
  // Drop what has been handed out before growing, so the buffer never keeps consumed records.
  if (readOffset_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
    readOffset_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<FC2RecordReader::Item> FC2RecordReader::next() {
  const std::span<const std::uint8_t> rest(buffer_.data() + readOffset_, buffered());
  if (!headerSeen_) {
    if (rest.size() < headerSize) {
      return std::nullopt;
    }
    headerSeen_ = true;
    readOffset_ += headerSize;
    return Item{Item::Kind::header, rest.first(headerSize)};
  }
  if (rest.size() < lengthSize) {
    return std::nullopt;
  }
  // Bytes 0x01 0x02 give 258, so 260 bytes must be waiting. Length 0 yields an empty record.
  const std::size_t length = static_cast<std::size_t>(rest[0]) << 8 | rest[1];
  if (rest.size() < lengthSize + length) {
    return std::nullopt;
  }
  readOffset_ += lengthSize + length;
  return Item{Item::Kind::record, rest.subspan(lengthSize, length)};
}

} // namespace dialgrove
