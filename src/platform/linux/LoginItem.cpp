#include "platform/linux/LoginItem.h"

#include "platform/linux/AtomicFile.h"
#include "platform/linux/FileReader.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace dialgrove::platform::linux {

namespace {

// A desktop entry is a few hundred bytes; anything far larger is not the template.
constexpr std::size_t maxTemplateBytes = 64 * 1024;
constexpr std::string_view entryGroup = "[Desktop Entry]";

// Exec's quoting: inside double quotes the characters " ` $ \ take a backslash, and the
// backslash itself is doubled again by the string escape of the desktop-entry format.
std::string quotedExec(const std::string &path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$')
      out += "\\";
    if (c == '\\')
      out += "\\\\\\";
    if (c == '%')
      out += '%';
    if (c == '\n' || c == '\r')
      continue;
    out += c;
  }
  return out + "\"";
}

bool isHidden(const std::filesystem::path &entry) {
  std::ifstream in(entry);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Hidden=", 0) == 0)
      return line.substr(7) == "true";
  }
  return false;
}

} // namespace

LoginItem::LoginItem(std::optional<std::filesystem::path> configHome, std::string name,
                     std::filesystem::path executable, EntryTemplate entryTemplate)
    : configHome_(std::move(configHome)), name_(std::move(name)),
      executable_(std::move(executable)), template_(std::move(entryTemplate)) {}

std::optional<std::filesystem::path> LoginItem::entryPath() const {
  if (!configHome_)
    return std::nullopt;
  return *configHome_ / "autostart" / (name_ + ".desktop");
}

std::filesystem::path LoginItem::installedTemplate(const std::filesystem::path &executable,
                                                   const std::filesystem::path &dataFromBin,
                                                   const std::string &name) {
  return (executable.parent_path() / dataFromBin / name / "autostart" / (name + ".desktop"))
      .lexically_normal();
}

std::optional<std::string> LoginItem::entryFromTemplate(std::string_view templateText,
                                                        const std::filesystem::path &executable) {
  // Lines as they stand; the first group must be [Desktop Entry] (comments and blank lines may
  // come before it), and only its Exec line is changed.
  std::string out;
  bool inEntry = false;
  bool sawGroup = false;
  bool wroteExec = false;
  const std::string exec = "Exec=" + quotedExec(executable.string());
  auto endEntry = [&] {
    if (inEntry && !wroteExec) {
      out += exec + "\n";
      wroteExec = true;
    }
  };
  std::size_t start = 0;
  while (start < templateText.size()) {
    auto end = templateText.find('\n', start);
    if (end == std::string_view::npos)
      end = templateText.size();
    std::string_view line = templateText.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.starts_with('[')) {
      if (!sawGroup && line != entryGroup)
        return std::nullopt;
      endEntry();
      inEntry = !sawGroup;
      sawGroup = true;
    } else if (!sawGroup && !line.empty() && !line.starts_with('#')) {
      return std::nullopt; // a key before any group
    } else if (inEntry && line.starts_with("Exec=")) {
      // The program is the first word, quoted or not; its arguments stay.
      std::string_view value = line.substr(5);
      std::size_t programEnd = 0;
      if (value.starts_with('"')) {
        programEnd = 1;
        // In the file an escape of the quoting is two backslashes and the character (a quote
        // inside is \\"), a string escape one backslash and a letter (\s).
        while (programEnd < value.size() && value[programEnd] != '"') {
          if (value[programEnd] != '\\')
            programEnd += 1;
          else if (programEnd + 1 < value.size() && value[programEnd + 1] == '\\')
            programEnd += 3;
          else
            programEnd += 2;
        }
        programEnd = std::min(programEnd + 1, value.size());
      } else {
        programEnd = std::min(value.find(' '), value.size());
      }
      if (!wroteExec)
        out += exec + std::string(value.substr(programEnd)) + "\n";
      wroteExec = true;
      continue;
    }
    out += line;
    out += '\n';
  }
  if (!sawGroup)
    return std::nullopt;
  endEntry();
  return out;
}

std::string LoginItem::entryText() const {
  const auto installed = FileReader().read(template_.installed, maxTemplateBytes);
  if (installed && *installed) {
    if (auto entry = entryFromTemplate((*installed)->bytes, executable_))
      return *entry;
  }
  if (auto entry = entryFromTemplate(template_.builtIn, executable_))
    return *entry;
  // Not even the built-in text is an entry: the least that starts this executable.
  return *entryFromTemplate("[Desktop Entry]\nType=Application\nName=" + name_ + "\n", executable_);
}

bool LoginItem::isEnabled() const {
  auto entry = entryPath();
  std::error_code ec;
  if (!entry || !std::filesystem::is_regular_file(*entry, ec))
    return false;
  return !isHidden(*entry);
}

LoginItem::Result LoginItem::setEnabled(bool enabled) {
  auto entry = entryPath();
  if (!entry)
    return Unexpected(std::string("no configuration folder (XDG_CONFIG_HOME or HOME) to hold "
                                  "the autostart entry"));
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(*entry, ec);
    if (ec)
      return Unexpected("cannot remove " + entry->string() + ": " + ec.message());
    return {};
  }
  AtomicFile file(*entry, 0644);
  if (auto made = file.makeFolder(0755); !made)
    return Unexpected(made.error());
  if (auto written = file.replace(entryText()); !written)
    return Unexpected(written.error());
  return {};
}

} // namespace dialgrove::platform::linux
