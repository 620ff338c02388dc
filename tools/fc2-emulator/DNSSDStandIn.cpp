/*
 * Prints a heading for a browse or a lookup, then polls the announcement file and prints a line
 * whenever what it holds starts to match, changes or goes away. The file is the only link to the
 * emulator, which runs as another process. The loop remembers the announcement it last showed and
 * compares each reading with it, so an unchanged file prints nothing more.
 */
#include "tools/fc2-emulator/DNSSDStandIn.h"

#include "tools/fc2-emulator/Announcement.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove::fc2emulator {

namespace {

// A change that is undone between two polls is not shown.
constexpr auto pollInterval = std::chrono::milliseconds(100);
constexpr auto longestRun = std::chrono::seconds(60);

std::tm localNow(int &milliseconds) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so the two belong together; 1700000001456 ms
  // since the epoch leaves 456.
  milliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string timestamp() {
  int milliseconds = 0;
  const std::tm local = localNow(milliseconds);
  char text[32];
  // The hour is padded with a space, not a zero: 05:45:01.456 prints as " 5:45:01.456".
  std::snprintf(text, sizeof text, "%2d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  return text;
}

std::string dateLine() {
  int milliseconds = 0;
  const std::tm local = localNow(milliseconds);
  char text[64];
  std::strftime(text, sizeof text, "DATE: ---%a %d %b %Y---\n", &local);
  return text;
}

void print(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Without the flush, output to a pipe would sit in the buffer while the tool keeps running, and
  // the reader would see nothing.
  std::fflush(stdout);
}

std::optional<Announcement> readAnnouncement(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A file that cannot be opened and one that does not parse both give nullopt, which the loop
    // treats as a withdrawn service.
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Announcement::parseFile(text);
}

int usage() {
  std::fputs("usage: fc2-emulator dns-sd --announcement FILE -B TYPE [DOMAIN]\n"
             "       fc2-emulator dns-sd --announcement FILE -L NAME TYPE [DOMAIN]\n",
             stderr);
  return 2;
}

bool isOurType(std::string_view type) {
  // Accepts the type with or without the closing dot, as in "_ocaws._tcp" and "_ocaws._tcp.".
  return type == Announcement::serviceType || type == std::string(Announcement::serviceType) + ".";
}

} // namespace

int runDNSSDStandIn(std::span<char *const> arguments) {
  std::vector<std::string> args(arguments.begin(), arguments.end());
  if (args.size() < 2 || args[0] != "--announcement") {
    return usage();
  }
  const std::string file = args[1];
  args.erase(args.begin(), args.begin() + 2);
  // The optional last argument, the domain, is accepted but not used; the heading says "local."
  // either way.
  const bool browse = !args.empty() && args[0] == "-B" && args.size() >= 2 && args.size() <= 3;
  const bool lookup = !args.empty() && args[0] == "-L" && args.size() >= 3 && args.size() <= 4;
  if (!browse && !lookup) {
    return usage();
  }
  const std::string type = browse ? args[1] : args[2];
  const std::string name = lookup ? args[1] : std::string();
  const bool ours = isOurType(type);

  if (browse) {
    print("Browsing for " + type + (type.ends_with('.') ? "" : ".") + "local.\n" + dateLine() +
          timestamp() + "  ...STARTING...\n" +
          "Timestamp     A/R    Flags  if Domain               Service Type         "
          "Instance Name\n");
  } else {
    print("Lookup " + name + "." + type + (type.ends_with('.') ? "" : ".") + "local.\n" +
          dateLine() + timestamp() + "  ...STARTING...\n");
  }

  std::optional<Announcement> shown;
  const auto deadline = std::chrono::steady_clock::now() + longestRun;
  while (std::chrono::steady_clock::now() < deadline) {
    // For another service type the file is not read, so the tool prints its heading and then waits
    // without finding anything.
    const std::optional<Announcement> current = ours ? readAnnouncement(file) : std::nullopt;
    const bool matches = current && (browse || current->instanceName == name);
    // A changed announcement is a removal of the old one followed by an addition in a browse, but
    // simply a fresh answer in a lookup.
    if (matches && current != shown) {
      if (browse && shown) {
        print(shown->browseAddLine(timestamp(), false));
      }
      print(browse ? current->browseAddLine(timestamp(), true)
                   : current->resolveLines(timestamp()));
      shown = current;
    } else if (!matches && shown) {
      if (browse) {
        print(shown->browseAddLine(timestamp(), false));
      }
      // Forgetting it makes the same announcement print again if it comes back.
      shown.reset();
    }
    std::this_thread::sleep_for(pollInterval);
  }
  return 0;
}

} // namespace dialgrove::fc2emulator
