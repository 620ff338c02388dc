/*
 * Picks the computer name to show to the user. Up to 64 KiB of the machine-info file is read and
 * parsed, and the kernel's name is used when the file cannot be opened or yields no non-empty
 * value. Nothing is cached, so a changed file is seen at the next call.
 */
#include "platform/linux/HostInfo.h"

#include <climits>
#include <fstream>
#include <unistd.h>

namespace dialgrove::platform::linux {

namespace {

// The file is a few lines; anything larger is not a machine-info file worth reading whole.
constexpr std::streamsize maxMachineInfoBytes = 64 * 1024;

// The carriage return counts as blank so that files with CRLF line ends parse alike.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// One value of an environment-style assignment: quoted parts joined, escapes resolved, unquoted
// runs ending at the first blank.
std::string unquote(std::string_view raw) {
  // "Zerin "'TX' rest becomes Zerin TX: the two quoted parts join and the bare blank ends the
  // value.
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\'') {
      const std::size_t end = raw.find('\'', i + 1);
      // An unclosed quote takes the rest of the text. No escapes apply between single quotes.
      const std::size_t stop = end == std::string_view::npos ? raw.size() : end;
      out.append(raw.substr(i + 1, stop - i - 1));
      i = stop == raw.size() ? stop : stop + 1;
    } else if (c == '"') {
      ++i;
      while (i < raw.size() && raw[i] != '"') {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          const char next = raw[i + 1];
          // Only these four lose their backslash inside double quotes; before any other character
          // it is kept.
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            out += next;
            i += 2;
            continue;
          }
        }
        out += raw[i++];
      }
      if (i < raw.size()) {
        ++i; // closing quote
      }
    } else if (isBlank(c)) {
      break;
    } else if (c == '\\' && i + 1 < raw.size()) {
      out += raw[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

} // namespace

HostInfo::HostInfo() : HostInfo("/etc/machine-info") {}

HostInfo::HostInfo(std::filesystem::path machineInfoFile)
    : machineInfoFile_(std::move(machineInfoFile)) {}

std::optional<std::string> HostInfo::prettyHostname(std::string_view machineInfo) {
  std::optional<std::string> found;
  std::size_t start = 0;
  // start may equal the size, which reads as an empty last line; end + 1 then ends the loop.
  while (start <= machineInfo.size()) {
    std::size_t end = machineInfo.find('\n', start);
    if (end == std::string_view::npos) {
      end = machineInfo.size();
    }
    const std::string_view line = trim(machineInfo.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "PRETTY_HOSTNAME") {
      continue;
    }
    found = unquote(trim(line.substr(eq + 1))); // a later assignment wins, as in a shell
  }
  // A later empty assignment also cancels an earlier name.
  if (found && found->empty()) {
    return std::nullopt;
  }
  return found;
}

std::string HostInfo::kernelHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so a cut-off name is still terminated.
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return std::string(name);
}

std::string HostInfo::localHostName() const {
  std::ifstream in(machineInfoFile_, std::ios::binary);
  if (in) {
    std::string text(static_cast<std::size_t>(maxMachineInfoBytes), '\0');
    in.read(text.data(), maxMachineInfoBytes);
    // A file shorter than the buffer fails the stream, but gcount() still tells how much arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (auto pretty = prettyHostname(text)) {
      return *pretty;
    }
  }
  return kernelHostName();
}

} // namespace dialgrove::platform::linux
