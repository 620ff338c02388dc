#pragma once
// QR codes drawn with libqrencode into CapturedImages, for the decoder and capture tests.

#include "platform/ScreenCapture.h"

#include <qrencode.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace dialgrove::testing {

// The text as a QR code of `moduleSize` pixels a module with a four-module quiet zone, dark on
// light, at (left, top) of an image of at least the code's size; `stride` 0 means tightly packed.
inline platform::CapturedImage qrImage(const std::string &text, platform::PixelFormat format,
                                       int moduleSize = 4, int extraWidth = 0,
                                       std::size_t strideSlack = 0) {
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code)
    throw std::runtime_error("libqrencode could not encode the text");
  const int side = (code->width + 8) * moduleSize;
  platform::CapturedImage image;
  image.format = format;
  image.width = side + extraWidth;
  image.height = side;
  const std::size_t bpp = platform::bytesPerPixel(format);
  image.stride = static_cast<std::size_t>(image.width) * bpp + strideSlack;
  image.pixels.assign(image.stride * static_cast<std::size_t>(image.height), 0xff);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int mx = x / moduleSize - 4;
      const int my = y / moduleSize - 4;
      const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                        (code->data[my * code->width + mx] & 1) != 0;
      if (!dark)
        continue;
      auto *pixel = &image.pixels[static_cast<std::size_t>(y) * image.stride +
                                  static_cast<std::size_t>(x) * bpp];
      for (std::size_t c = 0; c < bpp; ++c)
        pixel[c] = c == 3 ? 0xff : 0x00;
    }
  }
  return image;
}

} // namespace dialgrove::testing
