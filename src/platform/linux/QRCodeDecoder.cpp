#include "platform/linux/QRCodeDecoder.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <ZXing/ZXVersion.h>

#include <climits>
#include <exception>
#include <new>
#include <string>

namespace dialgrove::platform::linux {

std::vector<QRPayload> QRCodeDecoder::decode(const CapturedImage &image) {
  // The library takes int sizes and trusts the buffer; check both before it sees the image.
  if (!isWellFormed(image) || image.width > maxCaptureDimension ||
      image.height > maxCaptureDimension || image.stride > static_cast<std::size_t>(INT_MAX))
    return {};
  const auto format =
      image.format == PixelFormat::grey8 ? ZXing::ImageFormat::Lum : ZXing::ImageFormat::RGBX;
  std::vector<QRPayload> payloads;
  try {
    const ZXing::ImageView view(image.pixels.data(), image.width, image.height, format,
                                static_cast<int>(image.stride));
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
    for (const auto &result : ZXing::ReadBarcodes(view, hints)) {
      if (!result.isValid())
        continue;
      const std::string text = result.text();
      payloads.emplace_back(text.begin(), text.end());
    }
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &) {
    // The library documents no exceptions; an image that trips one has no readable code.
    return {};
  }
  return payloads;
}

std::string QRCodeDecoder::description() const {
  return "ZXing-C++ " + std::to_string(ZXING_VERSION_MAJOR) + "." +
         std::to_string(ZXING_VERSION_MINOR) + "." + std::to_string(ZXING_VERSION_PATCH);
}

} // namespace dialgrove::platform::linux
