/*
 * Reads the settings XML through expat callbacks into a list of devices, then turns one device's
 * inputs into a text per knob slot. DeviceReader feeds expat, whose callbacks build the current
 * device in a shared State and append it when its element closes. labels() picks a device and
 * passes it to resolveLabels, which classifies each source id, looks up its slots and settles
 * competing names by source class and order. Names are already cut to a bounded length while
 * parsing.
 */
#include "core/FC2SettingsParser.h"

#include "core/BLEMIDIHostEncoder.h"
#include "core/UTF8Text.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace dialgrove::FC2SettingsParser {

namespace {

// The value of attribute `name` in expat's null-terminated name/value list.
const char *attribute(const XML_Char **attributes, const char *name) {
  // Names and values alternate, hence the step of two. The returned pointer belongs to expat and
  // lasts only for the callback, so callers copy the text.
  for (const XML_Char **a = attributes; a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], name) == 0)
      return a[1];
  }
  return nullptr;
}

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

} // namespace

// What the parser keeps between callbacks.
struct DeviceReader::State {
  // Holds closed devices only; the one being read stays in `current`.
  std::vector<DeviceNames> devices;
  DeviceNames current;
  bool insideDevice = false;
  // Set between the opening and closing tag of Inputs or Outputs, and tells which of the two it
  // is.
  std::optional<std::string> section;
  std::optional<std::string> stereoName;
  bool insideStereo = false;
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser;
  // Set by a failed parser creation, a parse error or finish(); from then on expat is not called
  // again.
  bool stopped = false;
};

namespace {

using ParseState = DeviceReader::State;

void XMLCALL onStart(void *userData, const XML_Char *name, const XML_Char **attributes) {
  auto &s = *static_cast<ParseState *>(userData);
  if (std::strcmp(name, "Device") == 0) {
    s.insideDevice = true;
    const char *productID = attribute(attributes, "productId");
    // `current` is reused from one device to the next, so each field is overwritten or cleared
    // here. A missing or non-numeric id becomes nullopt.
    s.current.productID = productID ? parseDecimal(productID) : std::nullopt;
    const char *serial = attribute(attributes, "serialNumber");
    s.current.serialNumber = serial ? std::optional<std::string>(serial) : std::nullopt;
    s.current.inputs.clear();
    s.current.outputs.clear();
  } else if (std::strcmp(name, "Inputs") == 0 || std::strcmp(name, "Outputs") == 0) {
    s.section = name;
  } else if (std::strcmp(name, "StereoEntry") == 0) {
    s.insideStereo = true;
    const char *stereo = attribute(attributes, "customName");
    s.stereoName = stereo ? std::optional<std::string>(boundedName(stereo)) : std::nullopt;
  } else if (std::strcmp(name, "MonoEntry") == 0) {
    // Entries outside a device or outside its two sections are ignored.
    if (!s.insideDevice || !s.section)
      return;
    const char *idText = attribute(attributes, "inputId");
    if (idText == nullptr)
      idText = attribute(attributes, "outputId");
    // Without a readable id an entry cannot be assigned to a slot, so it is dropped.
    if (idText == nullptr)
      return;
    const auto id = parseDecimal(idText);
    if (!id)
      return;
    const char *customName = attribute(attributes, "customName");
    // The pair's name is kept apart from the entry's own, so labelOf can fall back to it when the
    // own name is blank.
    Entry entry{*id, customName ? boundedName(customName) : std::string(),
                s.insideStereo ? s.stereoName : std::nullopt};
    if (*s.section == "Inputs")
      s.current.inputs.push_back(std::move(entry));
    else
      s.current.outputs.push_back(std::move(entry));
  }
}

void XMLCALL onEnd(void *userData, const XML_Char *name) {
  auto &s = *static_cast<ParseState *>(userData);
  if (std::strcmp(name, "Device") == 0) {
    // The only place where a device enters the result, so one whose closing tag is never reached
    // is left out.
    s.devices.push_back(s.current);
    s.insideDevice = false;
  } else if (std::strcmp(name, "Inputs") == 0 || std::strcmp(name, "Outputs") == 0) {
    s.section.reset();
  } else if (std::strcmp(name, "StereoEntry") == 0) {
    s.insideStereo = false;
    s.stereoName.reset();
  }
}

// Where a source's name goes, and how strongly it claims its slots.
enum class SourceClass { none, analogueInput, mixerStrip, playbackMain, playbackAlternate };

// Within the low twelve bits, 128 to 135 are analogue inputs, and 1536 and 1537 are the main and
// alternate playback sources. Mixer strips are matched on the whole id.
SourceClass classify(std::int64_t id) {
  if ((id & 0xF80) == 0x80 && (id & 0x7F) <= 7)
    return SourceClass::analogueInput;
  if (isMixerAnalogueStrip(id))
    return SourceClass::mixerStrip;
  if ((id & 0xF80) == 0x600 && (id & 0x7E) == 0)
    return (id & 1) == 0 ? SourceClass::playbackMain : SourceClass::playbackAlternate;
  return SourceClass::none;
}

// An empty result means that neither the entry nor its stereo pair has a visible name;
// resolveLabels then uses the default label.
std::string labelOf(const Entry &entry) {
  std::string label = UTF8Text::trimWhitespaceAndNewlines(entry.customName);
  if (label.empty() && entry.stereoName)
    label = UTF8Text::trimWhitespaceAndNewlines(*entry.stereoName);
  return label;
}

} // namespace

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Rejects empty text and also a sign standing alone.
  if (text.empty())
    return std::nullopt;
  // Accumulate towards the negative side so that the minimum value fits.
  constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before it can happen. With value -922337203685477580, digit 8 still fits
    // and reaches the minimum exactly, while digit 9 is refused.
    if (value < (minimum + digit) / 10)
      return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 without a minus is out of
    // range, and negating the minimum would overflow.
    if (value == minimum)
      return std::nullopt;
    value = -value;
  }
  return value;
}

std::vector<DeviceNames> parseDevices(std::span<const std::uint8_t> data) {
  return parseDevices(std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

std::string boundedName(std::string_view name) {
  using UTF8Text::decodeAt;
  std::size_t begin = 0;
  while (begin < name.size()) {
    const auto scalar = decodeAt(name, begin);
    if (!scalar.valid || !UTF8Text::isWhitespaceOrNewline(scalar.value))
      break;
    begin += scalar.length;
  }
  const std::string_view rest = name.substr(begin);
  const std::size_t limit = std::min(rest.size(), maxNameBytes);
  // Counted as the label encoder counts: control characters take no room, any other character
  // one byte.
  std::size_t end = 0;
  std::size_t shown = 0;
  while (end < limit && shown < static_cast<std::size_t>(BLEMIDIHostEncoder::maxLabelLength)) {
    const auto scalar = decodeAt(rest, end);
    // A character that would cross the byte limit is left out whole instead of being split.
    if (end + scalar.length > limit)
      break;
    if (!(scalar.valid && scalar.value < 0x20))
      ++shown;
    end += scalar.length;
  }
  // Goes on through white space up to and including the next visible character. If labels held 4
  // characters, "abc def" would be kept as "abc d", so later trimming cannot remove the space
  // after "abc".
  while (end < limit) {
    const auto scalar = decodeAt(rest, end);
    if (end + scalar.length > limit)
      break;
    end += scalar.length;
    if (!scalar.valid || !UTF8Text::isWhitespaceOrNewline(scalar.value))
      break;
  }
  return std::string(rest.substr(0, end));
}

DeviceReader::DeviceReader() : state_(std::make_unique<State>()) {
  // No namespace processing: element and attribute names are compared as written.
  state_->parser.reset(XML_ParserCreate(nullptr));
  // Without a parser the reader starts out stopped: feed() returns false, and finish() gives an
  // empty list without touching the null pointer.
  if (!state_->parser) {
    state_->stopped = true;
    return;
  }
  // The callbacks receive this raw pointer. State lives on the heap and owns the parser, so the
  // address holds for as long as the parser exists.
  XML_SetUserData(state_->parser.get(), state_.get());
  XML_SetElementHandler(state_->parser.get(), onStart, onEnd);
}

DeviceReader::~DeviceReader() = default;

bool DeviceReader::feed(std::string_view piece) {
  // Expat copies what it is given into its own buffer: small pieces keep that copy small.
  constexpr std::size_t chunk = 64 * 1024;
  while (!state_->stopped && !piece.empty()) {
    const std::size_t n = std::min(piece.size(), chunk);
    // XML_FALSE says more may follow, so a tag can be split across pieces. The chunk size also
    // keeps the cast to int in range.
    if (XML_Parse(state_->parser.get(), piece.data(), static_cast<int>(n), XML_FALSE) !=
        XML_STATUS_OK)
      state_->stopped = true;
    piece.remove_prefix(n);
  }
  return !state_->stopped;
}

std::vector<DeviceNames> DeviceReader::finish() {
  if (!state_->stopped) {
    // The empty final piece tells expat the document has ended. Its result is not needed, since
    // the devices already closed are returned either way.
    XML_Parse(state_->parser.get(), "", 0, XML_TRUE);
    state_->stopped = true;
  }
  // Moves the list out, so the reader is used up after this call.
  return std::move(state_->devices);
}

std::vector<DeviceNames> parseDevices(std::string_view data) {
  DeviceReader reader;
  // The result of feed() is ignored because the devices before a fault are still wanted.
  reader.feed(data);
  return reader.finish();
}

LabelMap labels(std::span<const std::uint8_t> data, std::optional<std::int64_t> productID) {
  return labels(std::string_view(reinterpret_cast<const char *>(data.data()), data.size()),
                productID);
}

LabelMap labels(std::string_view data, std::optional<std::int64_t> productID) {
  const std::vector<DeviceNames> devices = parseDevices(data);
  if (devices.empty())
    return {};
  const DeviceNames *chosen = &devices.front();
  if (productID) {
    for (const DeviceNames &d : devices) {
      // productID is set here, so a device without an id does not match. The first match wins when
      // ids repeat.
      if (d.productID == productID) {
        chosen = &d;
        break;
      }
    }
  }
  return resolveLabels(*chosen);
}

LabelMap resolveLabels(const DeviceNames &device) {
  std::vector<const Entry *> sorted;
  sorted.reserve(device.inputs.size());
  for (const Entry &e : device.inputs)
    sorted.push_back(&e);
  // Ascending ids put playback source 1536 ahead of 1537, which the rule for the alternate source
  // relies on. Stability makes the later of two named entries with the same analogue id win.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Entry *a, const Entry *b) { return a->inputID < b->inputID; });

  LabelMap map;
  for (const Entry *entry : sorted) {
    const SourceClass source = classify(entry->inputID);
    if (source == SourceClass::none || source == SourceClass::mixerStrip)
      continue;
    const std::string label = labelOf(*entry);
    for (const PuckLabelTarget target : labelTargets(entry->inputID)) {
      const auto found = map.find(target);
      if (label.empty()) {
        // A nameless source only fills an empty slot and leaves a name already there alone.
        if (found == map.end())
          map.emplace(target, defaultLabel(target));
      } else if (source == SourceClass::playbackAlternate) {
        // The second playback source only names the strip when the first one did not.
        if (found == map.end())
          map.emplace(target, label);
        else if (found->second == defaultLabel(target))
          found->second = label;
      } else {
        map.insert_or_assign(target, label);
      }
    }
  }
  // The mixer strips of analogue inputs 1 and 2 name the same slots as those inputs and win.
  for (const Entry *entry : sorted) {
    if (!isMixerAnalogueStrip(entry->inputID))
      continue;
    // With input 128 named "Mic" and strip 774 named "Vox", both slots end up as "Vox". A nameless
    // strip would leave "Mic" in place.
    const std::string label = labelOf(*entry);
    for (const PuckLabelTarget target : labelTargets(entry->inputID)) {
      if (!label.empty())
        map.insert_or_assign(target, label);
      else if (!map.contains(target))
        map.emplace(target, defaultLabel(target));
    }
  }
  return map;
}

std::vector<PuckLabelTarget> labelTargets(std::int64_t sourceID) {
  switch (classify(sourceID)) {
  case SourceClass::analogueInput: {
    // Inputs count from 0, but strip 0 belongs to playback, so strips are shifted by one: id 130
    // gives input 2 and strip 3.
    const auto n = static_cast<std::uint8_t>(sourceID & 0x7F);
    return {PuckLabelTarget::analogueInput(n),
            PuckLabelTarget::volumeStrip(static_cast<std::uint8_t>(n + 1))};
  }
  case SourceClass::mixerStrip: {
    const std::int64_t first = mixerStripBase + mixerStripFirstAnalogue;
    const auto n = static_cast<std::uint8_t>(sourceID - first);
    return {PuckLabelTarget::analogueInput(n),
            PuckLabelTarget::volumeStrip(static_cast<std::uint8_t>(n + 1))};
  }
  case SourceClass::playbackMain:
  case SourceClass::playbackAlternate:
    return {PuckLabelTarget::volumeStrip(0)};
  case SourceClass::none:
    break;
  }
  return {};
}

// Input indexes count from 0 and get 1 added, while strip indexes are already shifted, so id 130
// yields "IN 3" and "AN 3".
std::string defaultLabel(PuckLabelTarget target) {
  if (target.kind == BLEMIDIHostEncoder::rawValue(BLEMIDIHostEncoder::LabelKind::analogueInput))
    return "IN " + std::to_string(static_cast<int>(target.index) + 1);
  if (target.index == 0)
    return "PLAYBACK";
  return "AN " + std::to_string(static_cast<int>(target.index));
}

bool isMixerAnalogueStrip(std::int64_t sourceID) {
  const std::int64_t first = mixerStripBase + mixerStripFirstAnalogue;
  return sourceID == first || sourceID == first + 1;
}

} // namespace dialgrove::FC2SettingsParser
