#include "platform/BLECentral.h"

#include "core/Hex.h"

namespace dialgrove::platform {

namespace {
// 0000xxxx-0000-1000-8000-00805F9B34FB: the short forms fill the first four bytes.
constexpr UUID::Bytes bluetoothBase{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
} // namespace

std::optional<UUID> bleUUID(std::string_view text) {
  if (text.size() != 4 && text.size() != 8) {
    return UUID::parse(text);
  }
  const auto digits = unhex(text);
  if (!digits) {
    return std::nullopt;
  }
  UUID::Bytes bytes = bluetoothBase;
  const std::size_t offset = 4 - digits->size();
  for (std::size_t i = 0; i < digits->size(); ++i) {
    bytes[offset + i] = (*digits)[i];
  }
  return UUID(bytes);
}

runtime::Subscription BLEDelegateList::connect(BLECentralDelegate &delegate) {
  return signal_.connect([&delegate](const BLECentral::DelegateEvent &event) { event(delegate); });
}

void BLEDelegateList::call(const BLECentral::DelegateEvent &event) const {
  signal_.emit(event);
}

} // namespace dialgrove::platform
