#pragma once
// The diagnostic trace of the FC2 link and the sync path. Every line goes to the system log at
// once and, through one serial writer thread, to a plain-text file a user can send in:
// "<UTC time, ISO 8601, seconds> <message>\n". Always on; never fails towards its caller.
//
// At start-up the application installs the file (normally defaultURL(paths)) and the system
// log; tests install a temporary file, a fixed clock and a fake log.

#include "platform/StandardPaths.h"
#include "platform/SystemLog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove {

class TessalumenDiag {
public:
  TessalumenDiag() = delete;

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Setup {
    // Absent: lines reach the system log only.
    std::optional<std::filesystem::path> url;
    // Null: lines go to standard error.
    std::shared_ptr<platform::SystemLog> systemLog;
    // Null: the system clock. Read on the writer thread, when a line is written.
    Clock clock;
  };

  // A file past this size is deleted before the next line; no older copy is kept.
  static constexpr std::uintmax_t maxFileBytes = 2'000'000;
  // Lines waiting for the writer beyond this are lost from the file (not from the system log),
  // so a stalled disk cannot make the process grow without bound.
  static constexpr std::size_t maxPendingLines = 10'000;

  // Callable from any thread; costs the caller one system-log call and one enqueue.
  static void log(std::string_view message) noexcept;

  // Replaces the setup for lines logged from now on; lines already queued keep the old one.
  static void install(Setup setup);
  static std::optional<std::filesystem::path> url();

  // Waits until every line logged before the call has been handled by the writer. False when
  // that took longer than `timeout`.
  static bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // $XDG_STATE_HOME/Tessalumen/fc2-sync.log on Linux, ~/Library/Logs/Tessalumen/fc2-sync.log
  // on macOS; absent when the folder is unknown.
  static std::optional<std::filesystem::path> defaultURL(const platform::StandardPaths &paths);

  // "2025-03-01T09:15:02Z": UTC, whole seconds (the fraction is dropped).
  static std::string timestamp(std::chrono::system_clock::time_point time);
  static std::string line(std::chrono::system_clock::time_point time, std::string_view message);
};

} // namespace dialgrove
