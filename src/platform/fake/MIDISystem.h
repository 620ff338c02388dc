#pragma once
// A MIDI system for tests: it keeps every batch sent, lists the sources the test plants (after
// its own virtual source, once created), answers with the failures the test sets, and tells of a
// set-up change when the test calls changeSetup(). Loop thread only, like the real one; using it
// out of order (a source before its client, a send before the source) is a programming error
// and throws std::logic_error, so a component test catches it.

#include "platform/MIDISystem.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class MIDISystem final : public platform::MIDISystem {
public:
  Expected<void, MIDISystemError> createClient(std::string_view name) override {
    if (clientFailure) {
      return Unexpected(*clientFailure);
    }
    clientName = std::string(name);
    return {};
  }

  Expected<void, MIDISystemError> createSource(std::string_view name) override {
    if (!clientName) {
      throw std::logic_error("fake MIDISystem: source created without a client");
    }
    if (sourceFailure) {
      return Unexpected(*sourceFailure);
    }
    sourceName = std::string(name);
    return {};
  }

  MIDIUniqueIDResult setSourceUniqueID(std::int32_t id) override {
    requireSource("unique identifier set");
    uniqueIDsTried.push_back(id);
    if (uniqueIDSetFails) {
      return MIDIUniqueIDResult::failed;
    }
    if (std::find(takenUniqueIDs.begin(), takenUniqueIDs.end(), id) != takenUniqueIDs.end()) {
      return MIDIUniqueIDResult::notUnique;
    }
    uniqueID_ = id;
    return MIDIUniqueIDResult::set;
  }

  void setSourceMaker(std::string_view maker, std::string_view modelName) override {
    requireSource("maker set");
    manufacturer = std::string(maker);
    model = std::string(modelName);
  }

  std::optional<std::int32_t> sourceUniqueID() const override {
    if (uniqueIDReadFails) {
      return std::nullopt;
    }
    return uniqueID_;
  }

  std::optional<std::string> sourceLocation() const override {
    return sourceName ? location : std::nullopt;
  }

  Expected<void, MIDISystemError> send(std::span<const std::uint32_t> umpWords) override {
    requireSource("send");
    sentBatches.emplace_back(umpWords.begin(), umpWords.end());
    if (!sendFailures.empty()) {
      const std::optional<MIDISystemError> failure = sendFailures.front();
      sendFailures.pop_front();
      if (failure) {
        return Unexpected(*failure);
      }
    }
    return {};
  }

  std::vector<MIDISource> sources() const override {
    ++sourceQueries;
    std::vector<MIDISource> all;
    if (sourceName) {
      all.push_back(MIDISource{true, uniqueID_, sourceName, sourceName});
    }
    all.insert(all.end(), systemSources.begin(), systemSources.end());
    return all;
  }

  runtime::Subscription onSetupChanged(std::function<void()> fn) override {
    return setupChanged_.connect(std::move(fn));
  }

  // Tells the subscribers that the set-up changed, as the system would.
  void changeSetup() { setupChanged_.emit(); }

  // Every word sent, across batches.
  std::vector<std::uint32_t> sentWords() const {
    std::vector<std::uint32_t> words;
    for (const auto &batch : sentBatches) {
      words.insert(words.end(), batch.begin(), batch.end());
    }
    return words;
  }

  // What the test sets.
  std::optional<MIDISystemError> clientFailure;
  std::optional<MIDISystemError> sourceFailure;
  std::vector<std::int32_t> takenUniqueIDs; // setting one of these answers notUnique
  bool uniqueIDSetFails = false;
  bool uniqueIDReadFails = false;
  std::optional<std::string> location;                     // the source's location once it exists
  std::deque<std::optional<MIDISystemError>> sendFailures; // one per send, then success
  std::vector<MIDISource> systemSources;                   // the other sources, in order

  // What the user did.
  std::optional<std::string> clientName;
  std::optional<std::string> sourceName;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::vector<std::int32_t> uniqueIDsTried;
  std::vector<std::vector<std::uint32_t>> sentBatches;
  mutable int sourceQueries = 0;

private:
  void requireSource(const char *what) const {
    if (!sourceName) {
      throw std::logic_error(std::string("fake MIDISystem: ") + what + " without a source");
    }
  }

  std::optional<std::int32_t> uniqueID_;
  runtime::Signal<> setupChanged_;
};

} // namespace dialgrove::platform::fake
