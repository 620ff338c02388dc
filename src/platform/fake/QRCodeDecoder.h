#pragma once
// QR decoding for tests: images are told apart by content; each image the test registers
// decodes to the payloads it gives, any other image to none. Every image handed in is kept.

#include "platform/QRCodeDecoder.h"

#include <cstddef>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace dialgrove::platform::fake {

class QRCodeDecoder final : public platform::QRCodeDecoder {
public:
  std::vector<QRPayload> decode(const CapturedImage &image) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(image);
    for (const auto &[known, payloads] : known_) {
      if (known == image)
        return payloads;
    }
    return {};
  }

  std::string description() const override { return "fake QR decoder"; }

  void add(CapturedImage image, std::vector<QRPayload> payloads) {
    std::lock_guard lock(mutex_);
    known_.emplace_back(std::move(image), std::move(payloads));
  }

  // The images decode() was given, in order.
  std::vector<CapturedImage> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t decodes() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

  static QRPayload payload(std::string_view text) { return {text.begin(), text.end()}; }

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<CapturedImage, std::vector<QRPayload>>> known_;
  std::vector<CapturedImage> seen_;
};

} // namespace dialgrove::platform::fake
