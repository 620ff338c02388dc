#include "tools/fc2-emulator/Announcement.h"

#include "core/Hex.h"

#include <charconv>

namespace dialgrove::fc2emulator {

namespace {

std::optional<int> port(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

// Columns of macOS dns-sd's browse listing.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) {
    out.append(width - out.size(), ' ');
  } else {
    out.push_back(' ');
  }
  return out;
}

} // namespace

std::string Announcement::fileText() const {
  return "instance=" + instanceName + "\nhost=" + host +
         "\nport=" + std::to_string(onboardingPort) + "\nsecurePort=" + std::to_string(securePort) +
         "\npublicKey=" + hex(publicKey) + "\n";
}

std::optional<Announcement> Announcement::parseFile(std::string_view text) {
  Announcement out;
  bool haveInstance = false, havePort = false, haveSecurePort = false, haveKey = false;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "instance") {
      out.instanceName = std::string(value);
      haveInstance = !value.empty();
    } else if (key == "host") {
      out.host = std::string(value);
    } else if (key == "port" || key == "securePort") {
      const auto number = port(value);
      if (!number) {
        return std::nullopt;
      }
      (key == "port" ? out.onboardingPort : out.securePort) = *number;
      (key == "port" ? havePort : haveSecurePort) = true;
    } else if (key == "publicKey") {
      auto bytes = unhex(value);
      if (!bytes || bytes->size() != 32) {
        return std::nullopt;
      }
      out.publicKey = std::move(*bytes);
      haveKey = true;
    }
  }
  if (!haveInstance || !havePort || !haveSecurePort || !haveKey) {
    return std::nullopt;
  }
  return out;
}

std::string Announcement::escapedInstanceName() const {
  std::string out;
  for (const char c : instanceName) {
    if (c == ' ') {
      out += "\\032";
    } else if (c == '.' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Announcement::browseAddLine(std::string_view timestamp, bool added) const {
  return padded(timestamp, 14) + padded(added ? "Add" : "Rmv", 6) + (added ? "    2" : "    0") +
         "   1 " + padded(domain, 21) + padded(std::string(serviceType) + ".", 21) + instanceName +
         "\n";
}

std::string Announcement::resolveLines(std::string_view timestamp) const {
  return std::string(timestamp) + "  " + escapedInstanceName() + "." + std::string(serviceType) +
         "." + std::string(domain) + " can be reached at " + host + ":" +
         std::to_string(onboardingPort) +
         " (interface 1)\n securePort=" + std::to_string(securePort) +
         " publicKey=" + hex(publicKey) + "\n";
}

} // namespace dialgrove::fc2emulator
