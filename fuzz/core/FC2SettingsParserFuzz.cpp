// The settings file is whatever Focusrite Control 2 (or a crash mid-write) left on disk. Parsing
// must never crash; a cut-short file must give the devices of the whole file that were finished
// before the cut; the file fed in pieces must read as the whole; and the label map must come from
// the device it chose.

#include "core/FC2SettingsParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace p = dialgrove::FC2SettingsParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::vector<p::DeviceNames> devices = p::parseDevices(text);

  // Fed in pieces, the same devices.
  p::DeviceReader reader;
  const std::size_t piece = size == 0 ? 1 : data[0] % 13 + 1;
  for (std::size_t at = 0; at < size; at += piece)
    reader.feed(text.substr(at, piece));
  if (!(reader.finish() == devices))
    std::abort();

  const std::size_t cut = size == 0 ? 0 : size * data[0] / 256;
  const std::vector<p::DeviceNames> before = p::parseDevices(text.substr(0, cut));
  if (before.size() > devices.size())
    std::abort();
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!(before[i] == devices[i]))
      std::abort();
  }

  const std::optional<std::int64_t> productID =
      devices.empty() ? std::nullopt : devices.back().productID;
  const p::LabelMap labels = p::labels(text, productID);
  if (devices.empty()) {
    if (!labels.empty())
      std::abort();
    return 0;
  }
  const p::DeviceNames *chosen = &devices.front();
  for (const p::DeviceNames &d : devices) {
    if (productID && d.productID == productID) {
      chosen = &d;
      break;
    }
  }
  if (labels != p::resolveLabels(*chosen))
    std::abort();
  // Every slot filled belongs to one of the device's inputs and has a text.
  for (const auto &[target, label] : labels) {
    bool named = false;
    for (const p::Entry &e : chosen->inputs) {
      for (const dialgrove::PuckLabelTarget t : p::labelTargets(e.inputID))
        named = named || t == target;
    }
    if (!named || label.empty())
      std::abort();
  }
  return 0;
}
