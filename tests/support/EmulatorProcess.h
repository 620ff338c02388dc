#pragma once
// The fc2-emulator as a child process for tests: started with the options or the arguments a test
// gives (plus --die-with-parent, so it never outlives the test), its JSON event lines collected,
// script lines written to its standard input, its listening ports read from its first event.
// Every wait is bounded and runs the Qt event loop, so sockets of the same test keep working
// while it waits. Ended by its own process id.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dialgrove::testing {

// Runs the event loop until `done` holds or `seconds` pass; returns whether it held.
inline bool pumpUntil(const std::function<bool()> &done, double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > static_cast<qint64>(seconds * 1000)) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

class EmulatorProcess {
public:
  // The emulator's usual command line, named. Every member has an initializer, so a test names
  // only what it sets.
  struct Options {
    std::string dnsSDTool{};            // where it writes its stand-in dns-sd tool; empty: none
    std::vector<std::string> approve{}; // client public keys it accepts from the start
    std::string home{};                 // FC2's settings file goes here; empty: --no-settings
    std::optional<int> keepAliveSeconds{};
    std::vector<std::string> extra{}; // further arguments, after the named ones
  };

  static std::vector<std::string> arguments(const Options &options) {
    std::vector<std::string> args;
    if (!options.dnsSDTool.empty()) {
      args.insert(args.end(), {"--dns-sd-tool", options.dnsSDTool});
    }
    for (const std::string &key : options.approve) {
      args.insert(args.end(), {"--approve", key});
    }
    if (options.home.empty()) {
      args.emplace_back("--no-settings");
    } else {
      args.insert(args.end(), {"--home", options.home});
    }
    if (options.keepAliveSeconds) {
      args.insert(args.end(), {"--keep-alive", std::to_string(*options.keepAliveSeconds)});
    }
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    return args;
  }

  explicit EmulatorProcess(const Options &options) : EmulatorProcess(arguments(options)) {}
  // `mustStart` false: a test that expects the emulator to refuse to start.
  // `path`, when given, replaces the emulator's PATH.
  // A span rather than a vector: a braced list of options then never reads as a list of arguments.
  explicit EmulatorProcess(std::span<const std::string> arguments, bool mustStart = true,
                           const std::string &path = {}) {
    if (!path.empty()) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert("PATH", QString::fromStdString(path));
      process_.setProcessEnvironment(environment);
    }
    QStringList args{"--die-with-parent"};
    for (const std::string &argument : arguments) {
      args << QString::fromStdString(argument);
    }
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { collect(); });
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral(DIALGROVE_FC2_EMULATOR), args);
    started_ = process_.waitForStarted(5000);
    if (started_) {
      // Ends early when the emulator exits, as it does when it refuses to start.
      pumpUntil(
          [this] {
            for (std::size_t i = 0; i < events_.size() && !listening_; ++i) {
              listening_ = events_[i]["event"] == "listening";
              listeningIndex_ = i;
            }
            return listening_ || process_.state() == QProcess::NotRunning;
          },
          5.0);
    }
    if (!listening_ && mustStart) {
      ADD_FAILURE() << "the emulator did not start: "
                    << process_.readAllStandardError().toStdString();
    }
  }
  EmulatorProcess(const EmulatorProcess &) = delete;
  EmulatorProcess &operator=(const EmulatorProcess &) = delete;
  ~EmulatorProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
      }
    }
  }

  bool ready() const { return listening_; }
  const nlohmann::json &listening() const { return events_.at(listeningIndex_); }
  int onboardingPort() const { return listening()["onboardingPort"]; }
  int securePort() const { return listening()["securePort"]; }
  int controlPort() const { return listening()["controlPort"]; }
  std::string publicKeyHex() const { return listening()["publicKey"]; }
  qint64 processID() const { return process_.processId(); }
  QProcess &process() { return process_; }

  const std::vector<nlohmann::json> &events() const { return events_; }

  // The first event from `from` on that matches; nullptr when none comes within `seconds`.
  const nlohmann::json *waitFor(const std::function<bool(const nlohmann::json &)> &match,
                                double seconds = 5.0, std::size_t from = 0) {
    const nlohmann::json *found = nullptr;
    pumpUntil(
        [&] {
          for (std::size_t i = from; i < events_.size(); ++i) {
            if (match(events_[i])) {
              found = &events_[i];
              return true;
            }
          }
          return false;
        },
        seconds);
    return found;
  }

  // The first event named `name`; nullptr when none comes within `seconds`.
  const nlohmann::json *waitForEvent(const std::string &name, double seconds = 5.0) {
    return waitFor([&name](const nlohmann::json &e) { return e["event"] == name; }, seconds);
  }

  // Writes one script line and waits for its reply event.
  nlohmann::json command(const std::string &line) {
    const std::size_t from = events_.size();
    process_.write(QByteArray::fromStdString(line + "\n"));
    const nlohmann::json *answer = waitFor(
        [](const nlohmann::json &e) { return e["event"] == "reply" || e["event"] == "status"; },
        5.0, from);
    if (answer == nullptr) {
      ADD_FAILURE() << "no reply to \"" << line << "\"";
      return nlohmann::json::object();
    }
    return *answer;
  }

private:
  void collect() {
    buffer_ += process_.readAllStandardOutput().toStdString();
    std::size_t newline = 0;
    while ((newline = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      auto event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_discarded()) {
        ADD_FAILURE() << "the emulator printed a line that is not JSON: " << line;
        continue;
      }
      events_.push_back(std::move(event));
    }
  }

  QProcess process_;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
  bool started_ = false;
  bool listening_ = false;
  std::size_t listeningIndex_ = 0;
};

} // namespace dialgrove::testing
