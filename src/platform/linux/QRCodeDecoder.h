#pragma once
// QR decoding with ZXing-C++: every QR code in the image, grey or RGBA, any stride. Malformed or
// oversized images give no payloads without reaching the library. Holds no state; safe to call
// from any thread.

#include "platform/QRCodeDecoder.h"

namespace dialgrove::platform::linux {

class QRCodeDecoder final : public platform::QRCodeDecoder {
public:
  std::vector<QRPayload> decode(const CapturedImage &image) override;
  std::string description() const override;
};

} // namespace dialgrove::platform::linux
