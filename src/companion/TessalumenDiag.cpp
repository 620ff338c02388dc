#include "companion/TessalumenDiag.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace dialgrove {

namespace {

namespace fs = std::filesystem;

struct Config {
  std::optional<fs::path> url;
  std::shared_ptr<platform::SystemLog> systemLog;
  TessalumenDiag::Clock clock;
};

struct Item {
  std::shared_ptr<const Config> config;
  std::string message;
};

// Appends one line, starting a new file when the old one has grown too large. Every
// file-system failure just loses the line.
void appendLine(const Config &config, std::string_view message) {
  if (!config.url)
    return;
  const fs::path &url = *config.url;
  std::error_code ec;
  fs::create_directories(url.parent_path(), ec);
  const std::uintmax_t size = fs::file_size(url, ec);
  if (!ec && size > TessalumenDiag::maxFileBytes)
    fs::remove(url, ec);

  const auto now = config.clock ? config.clock() : std::chrono::system_clock::now();
  const std::string text = TessalumenDiag::line(now, message);
  // Opened and closed per line, so nothing stays open and a deleted or moved file is simply
  // started anew.
  if (std::FILE *file = std::fopen(url.c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

class Writer {
public:
  Writer() : config_(std::make_shared<const Config>()) {
    std::thread([this] { work(); }).detach();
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
    auto config = std::make_shared<const Config>(
        Config{std::move(setup.url), std::move(setup.systemLog), std::move(setup.clock)});
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
  }

  // Queues the message with the setup of the moment; gives that setup for the system-log copy.
  std::shared_ptr<const Config> enqueue(std::string_view message) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<const Config> config = config_;
    if (queue_.size() < TessalumenDiag::maxPendingLines) {
      queue_.push_back(Item{config, std::string(message)});
      ++queued_;
      if (sleeping_) {
        sleeping_ = false;
        lock.unlock();
        wake_.notify_one();
      }
    }
    return config;
  }

  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    return done_.wait_for(lock, timeout, [&] { return handled_ >= target; });
  }

private:
  void work() {
    std::deque<Item> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        handled_ += batch.size();
        batch.clear();
        done_.notify_all();
        while (queue_.empty()) {
          sleeping_ = true;
          wake_.wait(lock);
        }
        sleeping_ = false;
        batch.swap(queue_);
      }
      for (const Item &item : batch) {
        try {
          appendLine(*item.config, item.message);
        } catch (...) {
          // A failing clock or a full memory loses the line, never the writer.
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Item> queue_;
  std::shared_ptr<const Config> config_;
  std::uint64_t queued_ = 0;
  std::uint64_t handled_ = 0;
  bool sleeping_ = false;
};

void writeToStandardError(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

void TessalumenDiag::log(std::string_view message) noexcept {
  try {
    const std::shared_ptr<const Config> config = Writer::shared().enqueue(message);
    std::string systemLine;
    systemLine.reserve(11 + message.size());
    systemLine += "Tessalumen ";
    systemLine += message;
    if (config->systemLog)
      config->systemLog->log(systemLine);
    else
      writeToStandardError(systemLine);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void TessalumenDiag::install(Setup setup) {
  Writer::shared().install(std::move(setup));
}

std::optional<std::filesystem::path> TessalumenDiag::url() {
  return Writer::shared().config()->url;
}

bool TessalumenDiag::flush(std::chrono::milliseconds timeout) {
  return Writer::shared().flush(timeout);
}

std::optional<std::filesystem::path>
TessalumenDiag::defaultURL(const platform::StandardPaths &paths) {
#if defined(__APPLE__)
  const auto base = paths.home();
  if (!base)
    return std::nullopt;
  return *base / "Library/Logs/Tessalumen/fc2-sync.log";
#else
  const auto base = paths.stateHome();
  if (!base)
    return std::nullopt;
  return *base / "Tessalumen/fc2-sync.log";
#endif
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

std::string TessalumenDiag::line(std::chrono::system_clock::time_point time,
                                 std::string_view message) {
  std::string text = timestamp(time);
  text.reserve(text.size() + 2 + message.size());
  text += ' ';
  text += message;
  text += '\n';
  return text;
}

} // namespace dialgrove
