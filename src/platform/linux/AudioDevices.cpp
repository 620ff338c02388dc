/*
 * Lists sound cards by parsing the kernel's cards file and tells subscribers when that list may
 * have changed. start() opens a udev monitor for the sound subsystem; its events are filtered by
 * changesCardList() and end in tellChange(), which emits a signal without data, so a subscriber
 * calls list() to learn the new state. list() reads the file afresh on every call and does not
 * depend on start().
 */
#include "platform/linux/AudioDevices.h"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

// The kernel lists at most 32 cards in a few kilobytes; more is not a cards file.
constexpr std::streamsize maxCardsFileBytes = 256 * 1024;

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The id and name of a card line " 0 [Gen            ]: USB-Audio - Scarlett 2i2 4th Gen".
struct CardLine {
  std::string id;
  std::string name;
};

// Returns nothing for any line that is not a card's first line, which is how parseCards() tells
// the two kinds apart. The example above gives the id "Gen" and the name "Scarlett 2i2 4th Gen".
std::optional<CardLine> parseCardLine(std::string_view line) {
  line = trimmed(line);
  std::size_t i = 0;
  while (i < line.size() && isDigit(line[i])) {
    ++i;
  }
  // One or two digits are enough for 32 cards, numbered from 0 to 31. The check on the length
  // comes before line[i], which would otherwise read past the end of a line made of digits only.
  if (i == 0 || i > 2 || i >= line.size() || line[i] != ' ') {
    return std::nullopt;
  }
  const std::size_t open = line.find_first_not_of(' ', i);
  if (open == std::string_view::npos || line[open] != '[') {
    return std::nullopt;
  }
  const std::size_t close = line.find("]: ", open);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  // The kernel pads the id with blanks inside the brackets. A blank left after trimming means that
  // this is not an id, and it could not be used in a device name.
  const std::string_view id = trimmed(line.substr(open + 1, close - open - 1));
  if (id.empty() || id.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(close + 3);
  // Needs blanks on both sides, so the hyphen in "USB-Audio" does not count as the separator.
  // Without a separator the name is empty and the device is listed without one.
  const std::size_t dash = rest.find(" - ");
  const std::string_view name =
      dash == std::string_view::npos ? std::string_view() : trimmed(rest.substr(dash + 3));
  return CardLine{std::string(id), std::string(name)};
}

} // namespace

std::vector<AudioDevice> AudioDevices::parseCards(std::string_view text) {
  std::vector<AudioDevice> cards;
  // True only for the line directly after a card line, so a stray indented line further down
  // cannot overwrite a card's manufacturer. It also guarantees that `cards` is not empty when
  // back() is used.
  bool expectLongName = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (auto card = parseCardLine(line)) {
      AudioDevice device{"hw:CARD=" + card->id, std::nullopt, std::nullopt};
      if (!card->name.empty()) {
        device.name = std::move(card->name);
      }
      cards.push_back(std::move(device));
      expectLongName = true;
      continue;
    }
    // The long name is the indented line right after its card line.
    const std::string_view longName = trimmed(line);
    // The blank is looked for in the untrimmed line, since trimming removes the indentation.
    if (expectLongName && !longName.empty() && line.front() == ' ') {
      cards.back().manufacturer = std::string(longName);
    }
    expectLongName = false;
  }
  return cards;
}

bool AudioDevices::changesCardList(std::string_view action, std::string_view sysname,
                                   std::string_view soundInitialized) {
  // A card's control device, such as "controlC0", comes and goes with the card. Other sound
  // devices, such as "pcmC0D0c", match neither prefix and are ignored, so one card does not cause
  // a burst of changes.
  if (sysname.starts_with("controlC")) {
    return action == "add" || action == "remove";
  }
  if (sysname.starts_with("card")) {
    if (action == "remove") {
      return true;
    }
    // An added or changed card counts only once its SOUND_INITIALIZED property is "1"; its removal
    // counts without it.
    return (action == "add" || action == "change") && soundInitialized == "1";
  }
  return false;
}

AudioDevices::AudioDevices(runtime::Loop &loop, std::filesystem::path cardsFile)
    : loop_(loop), cardsFile_(std::move(cardsFile)) {}

runtime::Subscription AudioDevices::onChange(std::function<void()> fn) {
  return changed_.connect(std::move(fn));
}

Expected<void, AudioDevicesError> AudioDevices::start() {
  // Calling start() again keeps the running monitor. After a failure monitor_ is empty, so a later
  // call tries again.
  if (monitor_) {
    return {};
  }
  monitor_ = UdevMonitor::open(loop_, "sound", "");
  if (!monitor_) {
    return Unexpected(AudioDevicesError::unavailable);
  }
  monitor_->watch(
      {[this](udev_device &d) {
         if (changesCardList(udevText(udev_device_get_action(&d)),
                             udevText(udev_device_get_sysname(&d)),
                             udevText(udev_device_get_property_value(&d, "SOUND_INITIALIZED")))) {
           tellChange();
         }
       },
       [this] { tellChange(); }});
  return {};
}

void AudioDevices::tellChange() {
  // With kernel events subscribers are told twice: at once, when the list may still lack the card,
  // and again after kernelSettleSeconds, when they can read it complete.
  if (monitor_->source() == UdevEventSource::kernel) {
    // The kernel announces a card's control device before the card is listed; udev's event
    // comes after its rules ran, later than that.
    settled_ = loop_.after(kernelSettleSeconds, [this] { changed_.emit(); });
  }
  changed_.emit();
}

Expected<std::vector<AudioDevice>, AudioDevicesError> AudioDevices::list() {
  std::error_code error;
  // Only a file known to be absent is `unavailable`. If the check itself fails, the attempt to
  // open the file decides, and a failure there is `unreadable`.
  if (!std::filesystem::exists(cardsFile_, error) && !error) {
    return Unexpected(AudioDevicesError::unavailable);
  }
  std::ifstream in(cardsFile_, std::ios::binary);
  if (!in) {
    return Unexpected(AudioDevicesError::unreadable);
  }
  std::string text(static_cast<std::size_t>(maxCardsFileBytes), '\0');
  in.read(text.data(), maxCardsFileBytes);
  // Reaching the end before the buffer is full sets the stream's fail bit, which is the normal
  // case here, so only bad() counts as an error.
  if (in.bad()) {
    return Unexpected(AudioDevicesError::unreadable);
  }
  // Cuts off the unused zero bytes, which would otherwise be parsed as text. An empty file gives
  // an empty list, not an error.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parseCards(text);
}

} // namespace dialgrove::platform::linux
