#include "companion/TessalumenDiag.h"

#include "runtime/BackgroundRunner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

namespace dialgrove {

namespace {

namespace fs = std::filesystem;

struct Config {
  std::optional<fs::path> path;
  std::shared_ptr<platform::SystemLog> systemLog;
  TessalumenDiag::Clock clock;
};

std::shared_ptr<const Config> makeConfig(TessalumenDiag::Setup setup) {
  return std::make_shared<const Config>(
      Config{std::move(setup.path), std::move(setup.systemLog), std::move(setup.clock)});
}

// Appends one line, starting a new file when the old one has grown too large. Every
// file-system failure just loses the line.
void appendLine(const Config &config, std::string_view message) {
  if (!config.path) {
    return;
  }
  const fs::path &path = *config.path;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > TessalumenDiag::maxFileBytes) {
    fs::remove(path, ec);
  }

  const auto now = config.clock ? config.clock() : std::chrono::system_clock::now();
  const std::string text = TessalumenDiag::line(now, message);
  // Opened and closed per line, so nothing stays open and a deleted or moved file is simply
  // started anew.
  if (std::FILE *file = std::fopen(path.c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

// Length of the UTF-8 sequence a lead byte starts; 1 for anything else, so that bytes which are
// not UTF-8 are cut like single characters.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  if (lead >= 0xE0) {
    return lead <= 0xEF ? 3 : 1;
  }
  if (lead >= 0xC2) {
    return 2;
  }
  return 1;
}

// Drops a character that the cut at the end of `text` split.
void dropSplitCharacter(std::string &text) {
  const std::size_t lookBack = std::min<std::size_t>(text.size(), 4);
  for (std::size_t back = 1; back <= lookBack; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) != 0x80) {
      if (sequenceLength(byte) > back) {
        text.resize(text.size() - back);
      }
      return;
    }
  }
}

class Writer {
public:
  Writer() : config_(makeConfig(defaultSetup())) {
    // Lines logged just before the process ends still reach the file.
    std::atexit([] { Writer::shared().flush(std::chrono::seconds(1)); });
  }

  // Never destroyed: lines may still be logged from other threads and static destructors while
  // the process ends.
  static Writer &shared() {
    static Writer *writer = new Writer;
    return *writer;
  }

  std::shared_ptr<const Config> config() {
    std::lock_guard lock(mutex_);
    return config_;
  }

  void install(TessalumenDiag::Setup setup) {
    auto config = makeConfig(std::move(setup));
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
  }

  // Queues the message with the setup of the moment, or counts it as dropped when the queue is
  // full; gives that setup for the system-log copy.
  std::shared_ptr<const Config> enqueue(const std::string &message) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const Config> config = config_;
    if (pendingBytes_ + message.size() > TessalumenDiag::maxPendingBytes) {
      ++dropped_;
      return config;
    }
    pendingBytes_ += message.size();
    submitLocked(config, message, std::exchange(dropped_, 0));
    return config;
  }

  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Drops with no line after them are reported now rather than never.
    if (dropped_ > 0) {
      submitLocked(config_, std::nullopt, std::exchange(dropped_, 0));
    }
    const std::uint64_t target = queued_;
    return done_.wait_for(lock, timeout, [&] { return handled_ >= target; });
  }

private:
  static TessalumenDiag::Setup defaultSetup() {
    return {TessalumenDiag::defaultPath(platform::StandardPaths::currentUser()), nullptr, nullptr};
  }

  // Submitting under the mutex keeps the file in the order the calls took it.
  void submitLocked(std::shared_ptr<const Config> config, std::optional<std::string> message,
                    std::uint64_t droppedBefore) {
    ++queued_;
    runner_.submit([this, config = std::move(config), message = std::move(message), droppedBefore] {
      try {
        if (droppedBefore > 0) {
          appendLine(*config, TessalumenDiag::droppedMessage(droppedBefore));
        }
        if (message) {
          appendLine(*config, *message);
        }
      } catch (...) {
        // A failing clock or a full memory loses the line, never the writer.
      }
      std::lock_guard lock(mutex_);
      pendingBytes_ -= message ? message->size() : 0;
      ++handled_;
      done_.notify_all();
    });
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::shared_ptr<const Config> config_;
  std::size_t pendingBytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t handled_ = 0;
  // Last member: its one worker is the serial queue of the file's lines.
  runtime::ThreadRunner runner_{1};
};

void writeToStandardError(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

void TessalumenDiag::log(std::string_view message,
                         platform::SystemLog::Priority priority) noexcept {
  try {
    const std::string text = escape(message);
    const std::shared_ptr<const Config> config = Writer::shared().enqueue(text);
    std::string systemLine;
    systemLine.reserve(11 + text.size());
    systemLine += "Tessalumen ";
    systemLine += text;
    if (config->systemLog) {
      config->systemLog->write(priority, systemLine);
    } else {
      writeToStandardError(systemLine);
    }
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void TessalumenDiag::install(Setup setup) {
  Writer::shared().install(std::move(setup));
}

std::optional<std::filesystem::path> TessalumenDiag::path() {
  return Writer::shared().config()->path;
}

bool TessalumenDiag::flush(std::chrono::milliseconds timeout) {
  return Writer::shared().flush(timeout);
}

std::optional<std::filesystem::path>
TessalumenDiag::defaultPath(const platform::StandardPaths &paths) {
  const auto base = paths.logHome();
  if (!base) {
    return std::nullopt;
  }
  return *base / "Tessalumen/fc2-sync.log";
}

std::string TessalumenDiag::timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss clock{secs - day};
  char text[48];
  const int n = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string TessalumenDiag::escape(std::string_view message) {
  std::string text;
  text.reserve(std::min(message.size(), maxLineBytes) + cutMark.size());
  for (const char c : message) {
    const std::string_view piece = c == '\n'   ? std::string_view("\\n")
                                   : c == '\r' ? std::string_view("\\r")
                                               : std::string_view(&c, 1);
    if (text.size() + piece.size() > maxLineBytes) {
      dropSplitCharacter(text);
      text += cutMark;
      return text;
    }
    text += piece;
  }
  return text;
}

std::string TessalumenDiag::line(std::chrono::system_clock::time_point time,
                                 std::string_view message) {
  std::string text = timestamp(time);
  text.reserve(text.size() + 2 + message.size());
  text += ' ';
  text += message;
  text += '\n';
  return text;
}

std::string TessalumenDiag::droppedMessage(std::uint64_t count) {
  return "FC2 diag: dropped " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " (writer behind)";
}

} // namespace dialgrove
