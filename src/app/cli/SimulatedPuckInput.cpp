/*
 * Turns lines of JSON text into actions on a simulated puck, its radio link, the adoption store
 * and the simulated USB list. feed and end fill a queue, and drain takes one line from it for
 * apply, which picks the action by the line's single key. A running wait, an awaited state or a
 * line already taken this turn stops drain, and whatever clears that condition calls drain again.
 * Once input has ended and the queue is empty, drain runs the end callback.
 */
#include "app/cli/SimulatedPuckInput.h"

#include "app/cli/Arguments.h"
#include "app/cli/Cli.h"
#include "core/Model.h"

#include <algorithm>
#include <iterator>

namespace dialgrove::cli {

namespace {

// The next registry id after the units present from the start.
std::uint64_t firstFreeRegistryID(const platform::fake::USBDevices &usb) {
  // Ids 3 and 7 present give 8; an empty list gives 1.
  std::uint64_t next = 1;
  for (const platform::USBDevice &d : usb.present) {
    next = std::max(next, d.registryID + 1);
  }
  return next;
}

} // namespace

// Each change signal from the central tests the awaited condition again, so a held line resumes
// without polling. The USB list is read once for the first free id, and attach counts up from
// there.
SimulatedPuckInput::SimulatedPuckInput(runtime::Loop &loop, platform::fake::BLECentral &ble,
                                       platform::fake::SimulatedPuck &puck, AdoptionStore &store,
                                       PuckCentral &central, platform::fake::USBDevices &usb,
                                       std::function<void()> onEnd)
    : loop_(loop), ble_(ble), puck_(puck), store_(store), central_(central), usb_(usb),
      nextRegistryID_(firstFreeRegistryID(usb)), onEnd_(std::move(onEnd)),
      centralChanged_(central.changed.connect([this] { checkAwaited(); })) {}

// A line that is skipped is reported and the session goes on.
void SimulatedPuckInput::note(const std::string &message) const {
  report("puck watch", "input line " + std::to_string(lineNumber_) + ": " + message);
}

void SimulatedPuckInput::feed(std::string_view bytes) {
  lines_.feed(bytes);
  drain();
}
void SimulatedPuckInput::end() {
  lines_.end();
  // Set before drain, which may find the queue empty and call onEnd from here.
  ended_ = true;
  drain();
}

// One line per loop turn, so that what a line caused (a notification, a disconnect) is
// delivered before the next line acts.
void SimulatedPuckInput::drain() {
  // feed and end can arrive at any time, so a call made during a hold must leave the queue alone.
  if (waiting_.pending() || awaited_ || lineScheduled_) {
    return;
  }
  if (!lines_.empty()) {
    // The line is only looked at here and stays at the front while held, keeping its place and
    // number.
    if (needsLink(lines_.front()) && !central_.isMIDILinkReady.get() && !linkGivenUp_) {
      holdForLink();
      return;
    }
    // The flag and the deadline belong to one line; clearing both gives the next line a full wait
    // of its own.
    linkGivenUp_ = false;
    linkDeadline_.cancel();
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    ++lineNumber_;
    apply(line);
    lineScheduled_ = true;
    loop_.post(lifetime_.guard([this] {
      lineScheduled_ = false;
      drain();
    }));
    return;
  }
  if (ended_ && onEnd_) {
    // The member is emptied before the call, so a drain reached from the callback, or a later end,
    // cannot run it twice.
    auto onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    onEnd();
  }
}

// Knob turns, packets and the update-mode command act over the link: they wait until it is
// ready (a script does not have to), but not for ever.
bool SimulatedPuckInput::needsLink(const std::string &text) {
  // With exceptions off, bad text gives a value that is not an object. It returns false, so apply
  // reports it without waiting for the link.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || j.size() != 1) {
    return false;
  }
  const std::string key = j.begin().key();
  // Only "adopt" with a model name sends a command; {"adopt":true} writes to the store and needs
  // no link.
  return key == "turn" || key == "packet" || key == "ota" ||
         (key == "adopt" && j.begin().value().is_string());
}
void SimulatedPuckInput::holdForLink() {
  // Uses the same hold as {"waitFor":"linkReady"}, so checkAwaited releases the line when the link
  // comes up.
  awaited_ = "linkReady";
  // If the link comes up and is lost again before the line runs, the first deadline still counts
  // and is not restarted.
  if (!linkDeadline_.pending()) {
    linkDeadline_ = loop_.after(linkWaitSeconds, lifetime_.guard([this] {
      awaited_.reset();
      linkGivenUp_ = true; // the line runs now and reports that it could not be sent
      drain();
    }));
  }
}

void SimulatedPuckInput::apply(const std::string &text) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) {
    return;
  }
  const auto j = nlohmann::json::parse(text, nullptr, false);
  // Exactly one member is required, which also makes j.begin() valid below.
  if (!j.is_object() || j.size() != 1) {
    note("not a JSON object with one command");
    return;
  }
  const std::string key = j.begin().key();
  const nlohmann::json &value = j.begin().value();
  // The value's type is part of each match, so {"drop":false} falls through to the last branch and
  // is reported as unknown.
  if (key == "turn" && value.is_object()) {
    turn(value);
  } else if (key == "packet" && value.is_string()) {
    const auto bytes = parseHexArgument(value.get<std::string>());
    if (!bytes) {
      note("\"packet\" must be hex text");
    } else if (!puck_.sendPacket(bytes.value())) {
      note("packet not sent: the puck is not connected");
    }
  } else if (key == "drop" && value == true) {
    ble_.setInRange(puck_.identifier(), false);
  } else if (key == "restore" && value == true) {
    // A puck in update mode comes back by leaving that mode; otherwise this reverses "drop".
    if (puck_.updateMode()) {
      puck_.leaveUpdateMode();
    } else {
      ble_.setInRange(puck_.identifier(), true);
    }
  } else if (key == "adopt" && value == true) {
    store_.saveAdoption(puck_.identifier());
  } else if (key == "adopt" && value.is_string()) {
    // The adoption command itself, as the popover sends it.
    if (const auto model = modelFromShortName(value.get<std::string>())) {
      central_.adoptConnectedPuck(*model);
    } else {
      note("unknown model \"" + value.get<std::string>() + "\"");
    }
  } else if (key == "ota" && (value == true || value.is_object())) {
    // A name or password that is absent or not a string stays empty, and the command is still
    // sent.
    std::optional<std::string> ssid, pass;
    if (value.is_object()) {
      if (value.contains("ssid") && value["ssid"].is_string()) {
        ssid = value["ssid"].get<std::string>();
      }
      if (value.contains("pass") && value["pass"].is_string()) {
        pass = value["pass"].get<std::string>();
      }
    }
    central_.enterOTAMode(ssid, pass);
  } else if ((key == "attach" || key == "detach") && value.is_string()) {
    attachOrDetach(key == "attach", value.get<std::string>());
  } else if (key == "waitFor" && value.is_string() && isAwaitable(value.get<std::string>())) {
    // No deadline is set here, unlike in holdForLink: the following lines, and onEnd, stay held
    // until the state arrives.
    awaited_ = value.get<std::string>();
    // The state may already hold, in which case no further change signal need come.
    checkAwaited();
  } else if (key == "wait" && value.is_number() && value.get<double>() >= 0 &&
             value.get<double>() <= 3600) {
    // The drain posted after this line returns while the timer is pending; the timer's own call
    // goes on with the queue.
    waiting_ = loop_.after(value.get<double>(), [this] { drain(); });
  } else {
    note("unknown command \"" + key + "\"");
  }
}

// {"waitFor":"linkReady"} or a connection state's name holds the following lines until then.
bool SimulatedPuckInput::isAwaitable(const std::string &what) {
  // Apart from "linkReady", these must equal the text name() gives for a connection kind, because
  // awaitedHasHappened compares the two.
  static const char *const names[] = {"linkReady",  "scanning",  "reconnecting",
                                      "connecting", "connected", "otaModeRequested"};
  return std::find(std::begin(names), std::end(names), what) != std::end(names);
}
bool SimulatedPuckInput::awaitedHasHappened() const {
  // awaited_ must hold a value here; checkAwaited tests that first.
  if (*awaited_ == "linkReady") {
    return central_.isMIDILinkReady.get();
  }
  return name(central_.connectionState->kind) == *awaited_;
}
void SimulatedPuckInput::checkAwaited() {
  if (awaited_ && awaitedHasHappened()) {
    // Cleared before posting, so further signals do not post again. A direct call to drain would
    // run the next line inside the central's signal, or inside apply before lineScheduled_ is set.
    awaited_.reset();
    loop_.post(lifetime_.guard([this] { drain(); }));
  }
}

// {"attach":"18i20"} plugs in a unit of that model, {"detach":"18i20"} unplugs the first one.
void SimulatedPuckInput::attachOrDetach(bool attach, const std::string &modelName) {
  const auto model = modelFromShortName(modelName);
  if (!model) {
    note("unknown model \"" + modelName + "\"");
    return;
  }
  const std::uint16_t pid = usbPID(*model);
  if (attach) {
    // Ids are not reused: a unit detached and attached again gets a new one.
    usb_.plug({nextRegistryID_++, focusriteVendorID, pid});
    return;
  }
  // With two units of one model attached, only the first in the list goes.
  const auto unit =
      std::find_if(usb_.present.begin(), usb_.present.end(),
                   [pid](const platform::USBDevice &d) { return d.productID == pid; });
  if (unit == usb_.present.end()) {
    note("no " + modelName + " is attached");
    return;
  }
  usb_.unplug(unit->registryID);
}

void SimulatedPuckInput::turn(const nlohmann::json &value) {
  // An absent field gives the fallback, a bad one is reported and gives nullopt. The fallback -1
  // marks a required field as missing.
  auto field = [&](const char *name, int max, int fallback) -> std::optional<int> {
    if (!value.contains(name)) {
      return fallback;
    }
    const auto &v = value[name];
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > max) {
      note(std::string("\"") + name + "\" must be a number from 0 to " + std::to_string(max));
      return std::nullopt;
    }
    return static_cast<int>(v.get<long long>());
  };
  const auto cc = field("cc", 127, -1);
  const auto val = field("value", 127, -1);
  const auto channel = field("channel", 16, 1);
  if (!cc || !val || !channel) {
    return;
  }
  // {"cc":28} leaves the value at -1 and stops here, as does channel 0, which field accepts.
  if (*cc < 0 || *val < 0 || *channel < 1) {
    note("\"turn\" needs \"cc\" and \"value\" (and a channel from 1 to 16)");
    return;
  }
  if (!puck_.turn(static_cast<std::uint8_t>(*cc), static_cast<std::uint8_t>(*val),
                  static_cast<std::uint8_t>(*channel))) {
    note("knob turn not sent: the puck is not connected");
  }
}

} // namespace dialgrove::cli
