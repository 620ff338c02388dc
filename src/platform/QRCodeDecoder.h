#pragma once
// Finds the QR codes in a picture and reads what they hold.
//
// decode() returns the payload of each QR code found, in the order the decoder reads them (top
// to bottom, then left to right), as the UTF-8 bytes of its text exactly as encoded: no
// trimming and no hexadecimal conversion, which are the caller's business. Any image is
// accepted: one that is malformed (wrong stride, too few pixels, zero-sized), too large, not a
// QR code or noise gives no payloads, never a crash or an exception.
//
// decode() blocks while it searches (tens of milliseconds for a window-sized image); it is
// called on a background runner and may be called from any thread.

#include "platform/ScreenCapture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dialgrove::platform {

using QRPayload = std::vector<std::uint8_t>;

class QRCodeDecoder {
public:
  virtual ~QRCodeDecoder() = default;

  virtual std::vector<QRPayload> decode(const CapturedImage &image) = 0;

  // Which decoder this is, for diagnostics (e.g. "ZXing-C++ 1.4").
  virtual std::string description() const = 0;
};

} // namespace dialgrove::platform
