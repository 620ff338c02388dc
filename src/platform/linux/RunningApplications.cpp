/*
 * Turns the numbered folders under a process root into a list of applications. For each folder the
 * scan reads the command name, the argument block and the executable link, and a static function
 * that touches no files joins the three into one entry or none. Only the root path outlives a
 * scan. A process may end between two reads, so a failed read costs at most that one process, not
 * the scan.
 */
#include "platform/linux/RunningApplications.h"

#include "platform/linux/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

// The kernel's command name is cut to this many characters.
constexpr std::size_t commLength = 15;
// Enough of the argument block for the program's own path.
constexpr std::size_t maxCmdlineBytes = 4096;

std::optional<std::string> readSmall(const fs::path &file, std::size_t maxBytes) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 1024> buffer{};
  // The last chunk may pass the limit: with maxBytes 256 one read can bring 1024 bytes, which are
  // cut to 256 below.
  while (bytes.size() < maxBytes) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (bytes.size() > maxBytes) {
    bytes.resize(maxBytes);
  }
  return bytes;
}

std::optional<std::string> readLink(const fs::path &link) {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without saying so, so a result that fills the buffer counts as
  // unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    return std::nullopt;
  }
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool isProcessFolder(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (const char c : name) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

} // namespace

RunningApplications::RunningApplications(fs::path procRoot) : procRoot_(std::move(procRoot)) {}

std::optional<RunningApplication>
RunningApplications::entry(std::string_view comm, std::string_view cmdline,
                           std::optional<std::string> executable) {
  const std::string_view argument0 = cmdline.substr(0, cmdline.find('\0'));
  if (argument0.empty() && !executable) {
    return std::nullopt;
  }
  const std::size_t slash = argument0.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? argument0 : argument0.substr(slash + 1);
  RunningApplication application;
  // The executable link of another user's process is often unreadable; the first argument then
  // stands in, and it need not be a full path.
  application.bundleID = executable ? std::move(*executable) : std::string(argument0);
  // The kernel cuts the command name at 15 characters ("Focusrite Contr"); the name it was
  // started under, when it carries on from there, is the whole of it.
  if (comm.empty() || (comm.size() == commLength && base.starts_with(comm))) {
    application.name = std::string(base);
  } else {
    application.name = std::string(comm);
  }
  return application;
}

std::vector<RunningApplication> RunningApplications::list() {
  std::vector<RunningApplication> applications;
  std::error_code error;
  fs::directory_iterator it(procRoot_, error);
  if (error) {
    return applications;
  }
  const fs::directory_iterator end;
  for (; it != end; it.increment(error)) {
    if (error) {
      break;
    }
    const fs::path folder = it->path();
    if (!isProcessFolder(folder.filename().native())) {
      continue;
    }
    auto comm = readSmall(folder / "comm", 256);
    if (!comm) {
      continue; // ended meanwhile
    }
    // entry() compares the length with 15, so a newline left on would keep a cut name from being
    // completed.
    if (!comm->empty() && comm->back() == '\n') {
      comm->pop_back();
    }
    // An unreadable argument block counts as empty; entry() still accepts the process if its
    // executable link can be read.
    const std::string cmdline = readSmall(folder / "cmdline", maxCmdlineBytes).value_or("");
    if (auto application = entry(*comm, cmdline, readLink(folder / "exe"))) {
      applications.push_back(std::move(*application));
    }
  }
  return applications;
}

} // namespace dialgrove::platform::linux
