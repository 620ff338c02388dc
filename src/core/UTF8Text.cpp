#include "core/UTF8Text.h"

namespace dialgrove::UTF8Text {

namespace {
bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

bool shouldTrim(char32_t c, bool alsoNUL) {
  return isWhitespaceOrNewline(c) || (alsoNUL && c == 0);
}
} // namespace

Scalar decodeAt(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {lead, 1, false};
  }
  if (text.size() - offset < length) {
    return {lead, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[offset + i]);
    if (!isContinuation(b)) {
      return {lead, 1, false};
    }
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {lead, 1, false};
  }
  return {value, length, true};
}

bool isValid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Scalar s = decodeAt(text, i);
    if (!s.valid) {
      return false;
    }
    i += s.length;
  }
  return true;
}

bool isValid(std::span<const std::uint8_t> bytes) {
  return isValid(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimWhitespaceAndNewlines(std::string_view text, bool alsoNUL) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Scalar s = decodeAt(text, begin);
    if (!s.valid || !shouldTrim(s.value, alsoNUL)) {
      break;
    }
    begin += s.length;
  }
  // Forward walk for the end too, so that malformed bytes are never split or misread.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const Scalar s = decodeAt(text, i);
    i += s.length;
    if (!s.valid || !shouldTrim(s.value, alsoNUL)) {
      end = i;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

} // namespace dialgrove::UTF8Text
