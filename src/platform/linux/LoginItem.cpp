#include "platform/linux/LoginItem.h"

#include "platform/linux/AtomicFile.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace dialgrove::platform::linux {

namespace {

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
                     std::filesystem::path executable)
    : configHome_(std::move(configHome)), name_(std::move(name)),
      executable_(std::move(executable)) {}

std::optional<std::filesystem::path> LoginItem::entryPath() const {
  if (!configHome_)
    return std::nullopt;
  return *configHome_ / "autostart" / (name_ + ".desktop");
}

std::string LoginItem::entryText(const std::filesystem::path &executable) {
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Dialgrove Companion\n"
      << "Comment=Keeps the Zerin TX knob in step with the Scarlett mixer\n"
      << "Exec=" << quotedExec(executable.string()) << "\n"
      << "Icon=dialgrove-companion\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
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
  if (auto written = file.replace(entryText(executable_)); !written)
    return Unexpected(written.error());
  return {};
}

} // namespace dialgrove::platform::linux
