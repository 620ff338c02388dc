#pragma once
// Channel names from Focusrite Control 2's settings file, turned into the labels the knob shows.
//
// The file is read with a streaming XML parser: a file that is cut short or malformed still gives
// every device whose element was closed before the fault. Nothing here fails; bad input only
// reduces what is found, down to an empty map.

#include "core/PuckLabelTarget.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::FC2SettingsParser {

// One named channel of the settings file.
struct Entry {
  // The channel's source identifier ("inputId", or "outputId" when that is missing).
  std::int64_t inputID = 0;
  // The user's name for the channel; empty when the file has none.
  std::string customName;
  // The name of the stereo pair the channel sits in, when it is inside one.
  std::optional<std::string> stereoName;

  friend bool operator==(const Entry &, const Entry &) = default;
};

// The names of one interface, entries in document order.
struct DeviceNames {
  std::optional<std::int64_t> productID;
  std::optional<std::string> serialNumber;
  std::vector<Entry> inputs;
  std::vector<Entry> outputs;

  friend bool operator==(const DeviceNames &, const DeviceNames &) = default;
};

using LabelMap = std::map<PuckLabelTarget, std::string>;

inline constexpr std::int64_t mixerStripBase = 768;
inline constexpr std::int64_t mixerStripFirstAnalogue = 6;

// The longest name kept from the file, in bytes after its leading white space. A label shows at
// most BLEMIDIHostEncoder::maxLabelLength characters; a name of any length costs no more than this.
inline constexpr std::size_t maxNameBytes = 256;

// What of a name the knob can show: leading white space dropped, then the text up to the last
// character the label encoder would still take (and the next non-space one, so that trimming
// the cut keeps what trimming the whole would), at most maxNameBytes. Names are kept this way
// when parsed.
std::string boundedName(std::string_view name);

// The file fed in pieces of any size, so that neither the file nor a copy of it needs to be held
// whole; expat keeps at most a piece and a little context. A parse error stops it: feed() then
// returns false and the result holds the devices finished before the fault.
class DeviceReader {
public:
  DeviceReader();
  ~DeviceReader();
  DeviceReader(const DeviceReader &) = delete;
  DeviceReader &operator=(const DeviceReader &) = delete;

  bool feed(std::string_view piece);
  // Ends the document; the devices, in document order.
  std::vector<DeviceNames> finish();

  struct State;

private:
  std::unique_ptr<State> state_;
};

// The devices of the file, in document order; those finished before a parse error.
std::vector<DeviceNames> parseDevices(std::span<const std::uint8_t> data);
std::vector<DeviceNames> parseDevices(std::string_view data);

// The labels of the device with this product id, or of the first device when none matches or no
// id is given; empty without any device.
LabelMap labels(std::span<const std::uint8_t> data, std::optional<std::int64_t> productID);
LabelMap labels(std::string_view data, std::optional<std::int64_t> productID);

// The labels of one device, from its inputs only. Texts are not shortened here.
LabelMap resolveLabels(const DeviceNames &device);

// The knob slots a source names, in the order they are filled; empty for sources without label.
std::vector<PuckLabelTarget> labelTargets(std::int64_t sourceID);

// "IN n" for analogue inputs, "PLAYBACK" for strip 0, "AN n" for the other strips.
std::string defaultLabel(PuckLabelTarget target);

// True for the mixer strips of analogue inputs 1 and 2 (774 and 775).
bool isMixerAnalogueStrip(std::int64_t sourceID);

// A decimal integer with an optional leading sign and nothing else, within range; otherwise
// nullopt. The settings file's numeric attributes are read this way.
std::optional<std::int64_t> parseDecimal(std::string_view text);

} // namespace dialgrove::FC2SettingsParser
