// The ZXing decoder on QR codes drawn in the test, and on images that hold none or are not
// images at all.

#include "QRTestImage.h"

#include "platform/linux/QRCodeDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

using platform::CapturedImage;
using platform::PixelFormat;
using platform::QRPayload;

// Payloads are compared as raw bytes, so the text is taken over byte by byte without any
// conversion.
QRPayload bytes(const std::string &text) {
  return {text.begin(), text.end()};
}

TEST(QRCodeDecoderTest, ReadsTheTextOfCodesInEveryLayout) {
  // The digits appear in lower case first and in upper case later, so a decoder that changed the
  // case would fail the comparison.
  const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  // Ends in a two-byte UTF-8 character, which must come back as the same two bytes.
  const std::string text = "Pair with Focusrite Control 2 \xc3\xa9";
  struct Case {
    const char *name;
    std::string text;
    PixelFormat format;
    int moduleSize;
    int extraWidth;
    std::size_t strideSlack;
  };
  const std::vector<Case> cases = {
      {"hex, RGBA", hex64, PixelFormat::rgba8, 4, 0, 0},
      {"hex, grey", hex64, PixelFormat::grey8, 4, 0, 0},
      {"text, RGBA with padded rows", text, PixelFormat::rgba8, 3, 0, 12},
      {"text, grey with odd width and stride", text, PixelFormat::grey8, 5, 37, 3},
      {"hex, small modules", hex64, PixelFormat::grey8, 2, 0, 0},
  };
  // One decoder serves all the cases, so anything it carried over from one image to the next would
  // show up here.
  platform::linux::QRCodeDecoder decoder;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = qrImage(c.text, c.format, c.moduleSize, c.extraWidth, c.strideSlack);
    EXPECT_EQ(decoder.decode(image), std::vector<QRPayload>{bytes(c.text)});
  }
}

TEST(QRCodeDecoderTest, ReadsACodeInALargeImage) {
  const auto code = qrImage("large", PixelFormat::grey8, 4);
  CapturedImage image;
  image.format = PixelFormat::grey8;
  image.width = 3000;
  image.height = 2000;
  image.stride = 3000;
  // White everywhere, so the pasted code stands alone on a light background.
  image.pixels.assign(image.stride * 2000, 0xff);
  for (int y = 0; y < code.height; ++y) {
    for (int x = 0; x < code.width; ++x) {
      // The code goes to row 1500, column 2500: its first pixel lands at 1500 * 3000 + 2500 =
      // 4502500. That leaves 500 rows and 500 columns, which the code has to fit into.
      image.pixels[static_cast<std::size_t>(1500 + y) * image.stride + 2500 +
                   static_cast<std::size_t>(x)] =
          code.pixels[static_cast<std::size_t>(y) * code.stride + static_cast<std::size_t>(x)];
    }
  }
  platform::linux::QRCodeDecoder decoder;
  EXPECT_EQ(decoder.decode(image), std::vector<QRPayload>{bytes("large")});
}

TEST(QRCodeDecoderTest, FindsNothingInImagesWithoutACode) {
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  CapturedImage noise{PixelFormat::rgba8, 320, 240, 320 * 4, {}};
  noise.pixels.resize(noise.stride * 240);
  for (auto &p : noise.pixels)
    p = static_cast<std::uint8_t>(random());
  const CapturedImage blank{PixelFormat::grey8, 200, 100, 200, std::vector<std::uint8_t>(20000, 0)};
  const CapturedImage onePixel{PixelFormat::rgba8, 1, 1, 4, {0, 0, 0, 255}};
  const CapturedImage oneRow{PixelFormat::grey8, 5000, 1, 5000, std::vector<std::uint8_t>(5000)};
  // A readable code, from which the following variants are made by changing one thing each, so
  // that the change alone is the reason for finding nothing.
  auto good = qrImage("x", PixelFormat::rgba8);
  auto shortBuffer = good;
  shortBuffer.pixels.resize(shortBuffer.pixels.size() - 1);
  auto narrowStride = good;
  // The rows now overlap the width by one byte less than before, while width and buffer stay as
  // they were.
  narrowStride.stride -= 1;
  auto negative = good;
  // Converted to an unsigned size, a negative width would become enormous, so it has to be refused
  // before any such arithmetic.
  negative.width = -good.width;
  auto zeroHeight = good;
  zeroHeight.height = 0;
  auto badFormat = good;
  badFormat.format = static_cast<PixelFormat>(9);
  // Claims more than the decoder takes; the buffer is small, so only the size check stands
  // between it and a read past the end.
  const CapturedImage huge{PixelFormat::grey8, platform::maxCaptureDimension + 1, 1,
                           static_cast<std::size_t>(platform::maxCaptureDimension) + 1,
                           std::vector<std::uint8_t>(platform::maxCaptureDimension + 1, 0xff)};
  // The same limit on the other axis. The buffer holds exactly stride times height bytes, so the
  // height alone is the ground for refusing it.
  const CapturedImage tall{PixelFormat::grey8, 1, platform::maxCaptureDimension + 1, 1,
                           std::vector<std::uint8_t>(platform::maxCaptureDimension + 1, 0xff)};
  const CapturedImage empty{};

  platform::linux::QRCodeDecoder decoder;
  for (const CapturedImage *image : std::initializer_list<const CapturedImage *>{
           &noise, &blank, &onePixel, &oneRow, &shortBuffer, &narrowStride, &negative, &zeroHeight,
           &badFormat, &huge, &tall, &empty}) {
    EXPECT_TRUE(decoder.decode(*image).empty());
  }
  // A code cut in half is no code either.
  auto half = good;
  half.height /= 2;
  // The buffer is cut to match the new height; otherwise the image would differ from a proper one
  // in more than the missing half.
  half.pixels.resize(half.stride * static_cast<std::size_t>(half.height));
  EXPECT_TRUE(decoder.decode(half).empty());
  // The untouched image still decodes after all the refusals, which shows that the changes caused
  // them and that the decoder remains usable.
  EXPECT_EQ(decoder.decode(good), std::vector<QRPayload>{bytes("x")});
}

TEST(QRCodeDecoderTest, ReadsEveryCodeInTheImage) {
  const auto a = qrImage("first", PixelFormat::grey8, 4);
  const auto b = qrImage("second", PixelFormat::grey8, 4);
  CapturedImage image{PixelFormat::grey8, a.width + b.width, std::max(a.height, b.height), 0, {}};
  // Set separately because it depends on the width computed just above; the 0 there is only a
  // placeholder.
  image.stride = static_cast<std::size_t>(image.width);
  image.pixels.assign(image.stride * static_cast<std::size_t>(image.height), 0xff);
  // Copies a code row by row with its left edge at the given column. Source and target have
  // different strides, so each needs its own index.
  const auto paste = [&](const CapturedImage &code, int left) {
    for (int y = 0; y < code.height; ++y) {
      for (int x = 0; x < code.width; ++x) {
        image.pixels[static_cast<std::size_t>(y) * image.stride +
                     static_cast<std::size_t>(left + x)] =
            code.pixels[static_cast<std::size_t>(y) * code.stride + static_cast<std::size_t>(x)];
      }
    }
  };
  paste(a, 0);
  // Starting at the first code's width puts the second directly beside it, without overlap.
  paste(b, a.width);
  platform::linux::QRCodeDecoder decoder;
  auto found = decoder.decode(image);
  // Sorting makes the comparison independent of the order in which the codes are found.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<QRPayload>{bytes("first"), bytes("second")}));
}

} // namespace
} // namespace dialgrove::testing
