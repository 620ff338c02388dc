/*
 * Runs the JSON commands of a sync session against an optional simulated puck and an optional
 * simulated interface, where a null pointer means the session has none. feed and end fill a queue
 * that drain empties in a loop, so several lines can run in one call. The loop stops for a running
 * wait or for a turn whose link is not ready; the timers and the central's change signal then call
 * drain again. apply chooses the action and reports commands the session cannot carry out.
 */
#include "app/cli/SyncInput.h"

#include "app/cli/Cli.h"
#include "app/cli/ModelWords.h"
#include "core/Model.h"

#include <cstdint>
#include <optional>

namespace dialgrove::cli {

// The change signal is what resumes a held turn once the link is ready.
SyncInput::SyncInput(runtime::Loop &loop, platform::fake::BLECentral *ble,
                     platform::fake::SimulatedPuck *puck, SimulatedInterface *interface,
                     PuckCentral &central)
    : loop_(loop), ble_(ble), puck_(puck), interface_(interface), central_(central),
      centralChanged_(central.changed.connect([this] { drain(); })) {}

void SyncInput::note(const std::string &message) const {
  report("sync", "input line " + std::to_string(lineNumber_) + ": " + message);
}

void SyncInput::feed(std::string_view bytes) {
  lines_.feed(bytes);
  drain();
}
void SyncInput::end() {
  lines_.end();
  drain();
}

void SyncInput::drain() {
  // The timer is tested on each round because apply may just have started it.
  while (!lines_.empty() && !waiting_.pending()) {
    const auto j = nlohmann::json::parse(lines_.front(), nullptr, false);
    const bool isTurn = j.is_object() && j.size() == 1 && j.contains("turn");
    // Without a puck a turn is not held, so apply can report it at once.
    if (isTurn && puck_ && !central_.isMIDILinkReady.get() && !linkGivenUp_) {
      // Further input or signals during the hold call drain again; they must not push the deadline
      // back.
      if (!linkDeadline_.pending()) {
        linkDeadline_ = loop_.after(linkWaitSeconds, lifetime_.guard([this] {
          // Lets the held turn through on the next pass, where it is tried even without a link.
          linkGivenUp_ = true;
          drain();
        }));
      }
      return;
    }
    linkDeadline_.cancel();
    linkGivenUp_ = false;
    // Removed before apply, so a drain reached from inside apply cannot take the same line twice.
    lines_.pop_front();
    ++lineNumber_;
    apply(j);
  }
}

void SyncInput::apply(const nlohmann::json &j) {
  if (j.is_discarded() || !j.is_object() || j.size() != 1) {
    note("not a JSON object with one command");
    return;
  }
  const std::string key = j.begin().key();
  const nlohmann::json &value = j.begin().value();
  const bool knobCommand = key == "turn" || key == "drop" || key == "restore";
  if (key == "wait") {
    if (value.is_number() && value.get<double>() >= 0 && value.get<double>() <= 3600) {
      waiting_ = loop_.after(value.get<double>(), lifetime_.guard([this] { drain(); }));
    } else {
      note("\"wait\" takes seconds from 0 to 3600");
    }
  } else if (key == "unplug" || key == "plug") {
    plugOrUnplug(key == "plug", value);
  } else if (knobCommand && !puck_) {
    note("the knob can only be driven with --simulated-puck");
  } else if (key == "turn" && value.is_object()) {
    turn(value);
  } else if (key == "drop" && value == true) {
    ble_->setInRange(puck_->identifier(), false);
  } else if (key == "restore" && value == true) {
    ble_->setInRange(puck_->identifier(), true);
  } else {
    note("unknown command \"" + key + "\"");
  }
}

void SyncInput::plugOrUnplug(bool plug, const nlohmann::json &value) {
  if (!interface_) {
    note("the interface can only be " + std::string(plug ? "plugged" : "unplugged") +
         " with --simulated-interface (this session watches the real USB "
         "devices)");
    return;
  }
  // Holds the reason when the interface declines, and stays empty when the change was made.
  std::optional<std::string> refused;
  if (!plug) {
    if (value != true) {
      note("\"unplug\" takes true");
      return;
    }
    refused = interface_->unplug();
  } else if (value == true) {
    refused = interface_->plug(std::nullopt);
  } else if (value.is_string()) {
    const auto model = modelFromShortName(value.get<std::string>());
    if (!model) {
      note("unknown interface model \"" + value.get<std::string>() + "\" (" + modelWords() + ")");
      return;
    }
    refused = interface_->plug(*model);
  } else {
    note("\"plug\" takes true (the interface unplugged last) or a model (" + modelWords() + ")");
    return;
  }
  if (refused) {
    note("not " + std::string(plug ? "plugged" : "unplugged") + ": " + *refused);
  }
}

void SyncInput::turn(const nlohmann::json &value) {
  // The range is checked before narrowing: 300 would otherwise become 44 in eight bits. Missing,
  // non-integer and out-of-range fields all give nullopt and share one message below.
  auto field = [&](const char *name, int max) -> std::optional<std::uint8_t> {
    if (!value.contains(name) || !value[name].is_number_integer() ||
        value[name].get<long long>() < 0 || value[name].get<long long>() > max) {
      return std::nullopt;
    }
    return static_cast<std::uint8_t>(value[name].get<long long>());
  };
  const auto cc = field("cc", 127);
  const auto val = field("value", 127);
  // Only an absent channel defaults to 1; a bad one is refused. Channel 0 passes field and is
  // caught by the next test.
  const auto channel = value.contains("channel") ? field("channel", 16) : std::uint8_t{1};
  if (!cc || !val || !channel || *channel == 0) {
    note("\"turn\" needs \"cc\" and \"value\" from 0 to 127 (and a "
         "\"channel\" from 1 to 16)");
    return;
  }
  if (!puck_->turn(*cc, *val, *channel)) {
    note("knob turn not sent: the puck is not connected");
  }
}

} // namespace dialgrove::cli
