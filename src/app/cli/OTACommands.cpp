// dialgrove ota info|upload: the firmware uploader against the puck's web server, as the
// companion's Wi-Fi panel drives it.

#include "app/cli/Cli.h"
#include "companion/OTAUploader.h"
#include "platform/qt/HTTPClient.h"
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::cli {

namespace {

struct OTAArguments {
  std::optional<std::string> host;
  std::string file;
};

[[noreturn]] void fail(const std::string &command, const std::string &message) {
  std::fprintf(stderr, "dialgrove ota %s: %s\n", command.c_str(), message.c_str());
  throw ExitStatus{1};
}

// Qt, the loop and the uploader for one command.
struct Session {
  int argc = 1;
  char name[10] = "dialgrove";
  char *argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  platform::qt::QtLoop loop;
  platform::qt::HTTPClient http;
  OTAUploader uploader{loop, http};

  // Runs the event loop until `busy` turns false (at once if it already is).
  void runWhile(runtime::Published<bool> &busy) {
    if (!*busy) {
      return;
    }
    auto done = busy.subscribe([](bool running) {
      if (!running) {
        QCoreApplication::quit();
      }
    });
    QCoreApplication::exec();
  }
};

void runInfo(const OTAArguments &args) {
  Session session;
  session.uploader.fetchInfo(args.host);
  session.runWhile(session.uploader.isChecking);
  const auto &info = *session.uploader.remoteInfo;
  if (session.uploader.lastError->has_value() || !info) {
    fail("info", session.uploader.lastError->value_or("no answer"));
  }
  const auto json = info->encodeJSON();
  if (!json) {
    fail("info", json.error().description);
  }
  std::printf("%.*s\n", static_cast<int>(json->size()),
              reinterpret_cast<const char *>(json->data()));
  std::fprintf(stderr, "%s\n", session.uploader.statusMessage->value_or("").c_str());
}

// Progress on stderr, as a redrawn bar on a terminal and a line per tenth otherwise, with the
// uploader's status messages on the way; the puck's answer is the one line on stdout.
class ProgressPrinter {
public:
  explicit ProgressPrinter(bool terminal) : terminal_(terminal) {}

  void status(const std::optional<std::string> &message) {
    if (!message || *message == OTAUploader::uploadCompleteMessage) {
      return;
    }
    endBar();
    std::fprintf(stderr, "%s\n", message->c_str());
  }

  void progress(double fraction) {
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    if (terminal_) {
      if (percent == shown_) {
        return;
      }
      constexpr int width = 40;
      const int filled = percent * width / 100;
      std::fprintf(stderr, "\r[%s%s] %3d%%",
                   std::string(static_cast<std::size_t>(filled), '#').c_str(),
                   std::string(static_cast<std::size_t>(width - filled), '.').c_str(), percent);
      barOpen_ = true;
    } else {
      if (percent / 10 == shown_ / 10 || percent == 0) {
        return;
      }
      std::fprintf(stderr, "progress %d%%\n", percent / 10 * 10);
    }
    shown_ = percent;
  }

  void endBar() {
    if (barOpen_) {
      std::fputc('\n', stderr);
      barOpen_ = false;
    }
  }

private:
  bool terminal_;
  bool barOpen_ = false;
  int shown_ = 0;
};

void runUpload(const OTAArguments &args) {
  Session session;
  ProgressPrinter printer(::isatty(STDERR_FILENO) == 1);
  auto statusWatch = session.uploader.statusMessage.subscribe(
      [&](const std::optional<std::string> &message) { printer.status(message); });
  auto progressWatch =
      session.uploader.progress.subscribe([&](double fraction) { printer.progress(fraction); });
  session.uploader.uploadFirmware(args.file, args.host);
  session.runWhile(session.uploader.isUploading);
  printer.endBar();
  if (session.uploader.lastError->has_value()) {
    fail("upload", **session.uploader.lastError);
  }
  std::printf("%s\n", session.uploader.statusMessage->value_or("").c_str());
}

} // namespace

void registerOTACommands(CLI::App &app) {
  CLI::App &ota = group(app, "ota", "Firmware update over HTTP, on the puck's update access point");
  const std::string hostHelp = "The puck's address (default 192.168.4.1); http:// is added unless "
                               "http:// or https:// is given";

  auto infoArgs = std::make_shared<OTAArguments>();
  CLI::App *info = ota.add_subcommand(
      "info", "Ask the puck's web server what it runs (GET /info) and print its record as JSON");
  info->add_option("--host", infoArgs->host, hostHelp);
  info->callback([infoArgs] { runInfo(*infoArgs); });

  auto uploadArgs = std::make_shared<OTAArguments>();
  CLI::App *upload = ota.add_subcommand(
      "upload",
      "Send a firmware image (1 byte to 4 MiB) to the puck (POST /ota), showing progress");
  upload->add_option("FILE", uploadArgs->file, "The firmware image")->required();
  upload->add_option("--host", uploadArgs->host, hostHelp);
  upload->callback([uploadArgs] { runUpload(*uploadArgs); });
}

} // namespace dialgrove::cli
