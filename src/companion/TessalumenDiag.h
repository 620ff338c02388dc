#pragma once
// The diagnostic trace of the FC2 link and the sync path. Every line goes to the system log at
// once and, through one serial writer (a one-worker ThreadRunner), to a plain-text file a user
// can send in: "<UTC time, ISO 8601, seconds> <message>\n". Always on, from the first line
// logged, at defaultPath(StandardPaths::currentUser()); never fails towards its caller.
//
// A message is written as one line whatever it holds: line breaks inside it are written as "\n"
// and "\r", so no message can forge a line of its own, and a message longer than maxLineBytes is
// cut (at a whole character) and marked. Lines waiting for the writer are bounded in bytes; what
// does not fit is dropped from the file (not from the system log) and the file gets one line
// saying how many were dropped.
//
// The application may install its system log; tests install a temporary file, a fixed clock and
// a fake log.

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
    // The log file. Absent: lines reach the system log only.
    std::optional<std::filesystem::path> path;
    // Null: lines go to standard error.
    std::shared_ptr<platform::SystemLog> systemLog;
    // Null: the system clock. Read on the writer thread, when a line is written.
    Clock clock;
  };

  // A file past this size is deleted before the next line; no older copy is kept. One line at
  // most can take it past the limit, so the file never exceeds maxFileBytes plus one capped line.
  static constexpr std::uintmax_t maxFileBytes = 2'000'000;
  // Longest message written, after escaping; the cut is marked with cutMark.
  static constexpr std::size_t maxLineBytes = 16 * 1024;
  static constexpr std::string_view cutMark = " [cut]";
  // Bytes of messages waiting for the writer beyond which new lines are dropped from the file, so
  // a stalled disk cannot make the process grow without bound.
  static constexpr std::size_t maxPendingBytes = 1024 * 1024;

  // Callable from any thread; costs the caller one system-log call and one enqueue. The priority
  // is the system log's; the file has none.
  static void
  log(std::string_view message,
      platform::SystemLog::Priority priority = platform::SystemLog::Priority::notice) noexcept;
  static void error(std::string_view message) noexcept {
    log(message, platform::SystemLog::Priority::error);
  }
  static void warning(std::string_view message) noexcept {
    log(message, platform::SystemLog::Priority::warning);
  }

  // Replaces the setup for lines logged from now on; lines already queued keep the old one.
  static void install(Setup setup);
  // The file lines logged now go to.
  static std::optional<std::filesystem::path> path();

  // Waits until every line logged before the call has been handled by the writer. False when
  // that took longer than `timeout`.
  static bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // <log folder>/Tessalumen/fc2-sync.log ($XDG_STATE_HOME on Linux); absent when the folder is
  // unknown.
  static std::optional<std::filesystem::path> defaultPath(const platform::StandardPaths &paths);

  // "2025-03-01T09:15:02Z": UTC, whole seconds (the fraction is dropped).
  static std::string timestamp(std::chrono::system_clock::time_point time);
  // `message` as it is written: line breaks escaped, cut to maxLineBytes and marked.
  static std::string escape(std::string_view message);
  // One line of the file for an escaped message.
  static std::string line(std::chrono::system_clock::time_point time, std::string_view message);
  // The message that stands in the file for `count` lines the writer could not take.
  static std::string droppedMessage(std::uint64_t count);
};

} // namespace dialgrove
