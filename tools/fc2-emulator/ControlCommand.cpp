/*
 * Turns one script line into a ControlCommand, or into an error text for whoever sent it. The line
 * is held as a shrinking view: the verb is cut off the front, then each branch cuts off its own
 * words and checks that nothing is left over. Objects are not looked up here, so a target that
 * parses may still be refused when the command is run.
 */
#include "tools/fc2-emulator/ControlCommand.h"

#include "core/Hex.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dialgrove::fc2emulator {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The next space-separated word of `rest`, which loses it and the spaces around it.
std::string_view nextWord(std::string_view &rest) {
  while (!rest.empty() && isSpace(rest.front())) {
    rest.remove_prefix(1);
  }
  // The word is a view into the caller's line and is empty once nothing is left, which is how
  // callers notice a missing argument. "gain 12 -3" yields "gain" and leaves "12 -3".
  std::size_t end = 0;
  while (end < rest.size() && !isSpace(rest[end])) {
    ++end;
  }
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  while (!rest.empty() && isSpace(rest.front())) {
    rest.remove_prefix(1);
  }
  return word;
}

std::string_view trimmedEnd(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

Expected<bool, std::string> onOff(std::string_view word, std::string_view command) {
  if (word == "on") {
    return true;
  }
  if (word == "off") {
    return false;
  }
  return Unexpected(std::string(command) + " takes on or off, not \"" + std::string(word) + "\"");
}

// A decimal number of dB; also "nan", "inf" and "-inf", so tests can send what a mixer never
// should.
Expected<float, std::string> readDecibels(std::string_view word) {
  // Needed before the conversion: on empty text strtof stops at the start, which is also the end,
  // so the check below would accept it as 0 dB.
  if (word.empty()) {
    return Unexpected(std::string("gain needs a value in dB"));
  }
  // strtof needs a terminating zero, which a view into the line does not promise.
  const std::string copy(word);
  char *end = nullptr;
  const float value = std::strtof(copy.c_str(), &end);
  // The whole word must be used up, so "-3x" is refused rather than read as -3.
  if (end != copy.c_str() + copy.size()) {
    return Unexpected("not a number of dB: \"" + copy + "\"");
  }
  return value;
}

} // namespace

Expected<ControlCommand, std::string> ControlCommand::parse(std::string_view line) {
  // Trailing spaces go first because name and rename take the rest of the line as it stands.
  std::string_view rest = trimmedEnd(line);
  const std::string_view verb = nextWord(rest);
  ControlCommand command;
  const auto noArguments = [&](Kind kind) -> Expected<ControlCommand, std::string> {
    if (!rest.empty()) {
      return Unexpected(std::string(verb) + " takes no arguments");
    }
    command.kind = kind;
    return command;
  };

  if (verb == "gain") {
    command.kind = Kind::gain;
    command.target = std::string(nextWord(rest));
    // A bad or missing value gives its own message, while a good value followed by extra words, as
    // in "gain 12 -3 dB", gives the usage line.
    const auto value = readDecibels(nextWord(rest));
    if (command.target.empty() || !value || !rest.empty()) {
      return Unexpected(value ? std::string("usage: gain TARGET DB") : value.error());
    }
    command.decibels = *value;
    return command;
  }
  if (verb == "mute") {
    command.kind = Kind::mute;
    command.target = std::string(nextWord(rest));
    const auto value = onOff(nextWord(rest), verb);
    if (command.target.empty() || !value || !rest.empty()) {
      return Unexpected(value ? std::string("usage: mute TARGET on|off") : value.error());
    }
    command.on = *value;
    return command;
  }
  if (verb == "dim" || verb == "stall" || verb == "announce") {
    command.kind = verb == "dim" ? Kind::dim : verb == "stall" ? Kind::stall : Kind::announce;
    const auto value = onOff(nextWord(rest), verb);
    if (!value || !rest.empty()) {
      return Unexpected(value ? std::string(verb) + " takes on or off" : value.error());
    }
    command.on = *value;
    return command;
  }
  if (verb == "name" || verb == "rename") {
    command.kind = verb == "name" ? Kind::name : Kind::rename;
    command.target = std::string(nextWord(rest));
    // Only the first word is split off, so "name 12 Left mic" gives target "12" and text "Left
    // mic". The text may be empty.
    command.text = std::string(rest);
    std::int64_t number = 0;
    // The target stays text but must be a whole, non-negative number that fits 64 bits.
    // Emulator::run relies on this when it passes a rename target to std::stoll, which throws on
    // anything it cannot convert.
    const auto [end, error] = std::from_chars(
        command.target.data(), command.target.data() + command.target.size(), number);
    if (command.target.empty() || error != std::errc{} ||
        end != command.target.data() + command.target.size() || number < 0) {
      return Unexpected("usage: " + std::string(verb) +
                        (verb == "name" ? " ONO TEXT" : " INPUT_ID TEXT"));
    }
    return command;
  }
  if (verb == "approve" || verb == "revoke") {
    command.kind = verb == "approve" ? Kind::approve : Kind::revoke;
    const std::string_view word = nextWord(rest);
    auto key = unhex(word);
    if (!key || key->size() != 32 || !rest.empty()) {
      return Unexpected(std::string(verb) + " takes a public key of 64 hexadecimal digits");
    }
    command.key = std::move(*key);
    return command;
  }
  if (verb == "onboarding") {
    command.kind = Kind::onboarding;
    command.text = std::string(nextWord(rest));
    if (command.text.empty() || !rest.empty()) {
      return Unexpected(std::string("usage: onboarding STATE"));
    }
    return command;
  }
  if (verb == "pairing") {
    command.kind = Kind::pairing;
    const std::string_view decision = nextWord(rest);
    // A denial is stored as on = false, with the optional word in text. "pairing approve now" and
    // "pairing deny not today" are both refused, since approval takes no word and a denial at most
    // one.
    command.on = decision == "approve";
    command.text = std::string(rest);
    if ((decision != "approve" && decision != "deny") || (command.on && !rest.empty()) ||
        command.text.find(' ') != std::string::npos) {
      return Unexpected(std::string("usage: pairing approve | pairing deny [WORD]"));
    }
    return command;
  }
  if (verb == "settings") {
    command.kind = Kind::settings;
    command.text = std::string(nextWord(rest));
    if ((command.text != "replace" && command.text != "inplace" && command.text != "remove") ||
        !rest.empty()) {
      return Unexpected(std::string("usage: settings replace|inplace|remove"));
    }
    return command;
  }
  if (verb == "split") {
    command.kind = Kind::split;
    const std::string_view word = nextWord(rest);
    // The count is unsigned, so from_chars refuses "-1", and a number too large for it comes back
    // as an error instead of wrapping.
    const auto [end, error] =
        std::from_chars(word.data(), word.data() + word.size(), command.count);
    if (word.empty() || error != std::errc{} || end != word.data() + word.size() || !rest.empty()) {
      return Unexpected(std::string("usage: split BYTES (0 sends every unit whole)"));
    }
    return command;
  }
  if (verb == "drop") {
    return noArguments(Kind::drop);
  }
  if (verb == "corrupt") {
    return noArguments(Kind::corrupt);
  }
  if (verb == "status") {
    return noArguments(Kind::status);
  }
  if (verb == "quit") {
    return noArguments(Kind::quit);
  }
  if (verb.empty()) {
    return Unexpected(std::string("empty command"));
  }
  return Unexpected("unknown command \"" + std::string(verb) + "\"");
}

} // namespace dialgrove::fc2emulator
