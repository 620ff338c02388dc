// puck-ap: the puck's update-mode web server, stood in on 127.0.0.1 for tests and by hand.
// Prints "puck-ap listening on 127.0.0.1:<port>" once it listens, serves until standard input
// ends or SIGTERM/SIGINT arrives, then prints one line per request it read.

#include "tools/puck-ap/PuckAPServer.h"

#include <CLI/CLI.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

using dialgrove::tools::PuckAPBehaviour;

// The names must match the IsMember lists in addEndpointOptions(): behaviourOf() looks them up
// with at(), which throws on a name that is not here.
const std::map<std::string, PuckAPBehaviour::Kind> modes{
    {"answer", PuckAPBehaviour::Kind::answer},
    {"stall", PuckAPBehaviour::Kind::stall},
    {"close", PuckAPBehaviour::Kind::closeEarly},
    {"reset", PuckAPBehaviour::Kind::reset},
};

struct EndpointOptions {
  std::string mode = "answer";
  int status = 200;
  // Left unset, the endpoint keeps its default body.
  std::optional<std::string> body;
  std::size_t closeAfter = 0;
};

// The name becomes the option prefix: "ota" gives --ota, --ota-status, --ota-body and
// --ota-close-after. The parser writes into `options` later, so the object must outlive the
// parsing.
void addEndpointOptions(CLI::App &app, const std::string &name, EndpointOptions &options) {
  app.add_option("--" + name, options.mode, "What /" + name + " does")
      ->check(CLI::IsMember({"answer", "stall", "close", "reset"}));
  app.add_option("--" + name + "-status", options.status, "Status code of the answer")
      ->check(CLI::Range(100, 599));
  app.add_option("--" + name + "-body", options.body, "Body of the answer");
  app.add_option("--" + name + "-close-after", options.closeAfter,
                 "For close and reset: body bytes read first");
}

// Lays the options over the given defaults. No option sets the content type, so the default's type
// stays even when the body is replaced.
PuckAPBehaviour behaviourOf(const EndpointOptions &options, PuckAPBehaviour behaviour) {
  behaviour.kind = modes.at(options.mode);
  behaviour.status = options.status;
  if (options.body) {
    behaviour.body = *options.body;
  }
  behaviour.closeAfterBodyBytes = options.closeAfter;
  return behaviour;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"A loopback stand-in for the Zerin TX's update-mode web server (/info, /ota)."};
  int port = 0;
  EndpointOptions info;
  EndpointOptions ota;
  std::string expectFile;
  app.add_option("--port", port, "Port on 127.0.0.1 (0: any free one)")
      ->check(CLI::Range(0, 65535));
  addEndpointOptions(app, "info", info);
  addEndpointOptions(app, "ota", ota);
  app.add_option("--expect", expectFile,
                 "Answer /ota with 400 unless the upload is exactly this file's bytes")
      ->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  dialgrove::tools::PuckAPServer server;
  // The setters replace a behaviour as a whole, so the default body must be given again here or
  // /info would answer with an empty one.
  PuckAPBehaviour infoDefault;
  infoDefault.body = dialgrove::tools::PuckAPServer::defaultInfoJSON;
  server.setInfoBehaviour(behaviourOf(info, infoDefault));
  PuckAPBehaviour otaDefault;
  otaDefault.contentType = "text/plain";
  otaDefault.body = "OK";
  server.setOTABehaviour(behaviourOf(ota, otaDefault));
  if (!expectFile.empty()) {
    // Read once, before the server starts; later changes to the file have no effect on the check.
    std::ifstream in(expectFile, std::ios::binary);
    server.expectImage(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the server's threads start, so only the signalfd sees them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Turns the two signals into a readable descriptor, so that one poll can wait for them and for
  // standard input.
  const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  std::string error;
  if (!server.start(static_cast<std::uint16_t>(port), error)) {
    std::fprintf(stderr, "puck-ap: %s\n", error.c_str());
    return 1;
  }
  std::printf("puck-ap listening on %s\n", server.host().c_str());
  // Output to a pipe is held back in a buffer; without the flush, a program waiting for this line
  // would not see it while the server runs.
  std::fflush(stdout);

  for (bool running = true; running;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    // An interrupted wait is simply repeated.
    if (poll(fds, 2, -1) < 0) {
      continue;
    }
    if (fds[1].revents != 0) {
      running = false;
    } else if (fds[0].revents != 0) {
      char buffer[256];
      // The input itself is thrown away; only its end or a read error stops the loop. With
      // standard input from /dev/null the server therefore ends at once.
      running = read(STDIN_FILENO, buffer, sizeof buffer) > 0;
    }
  }
  // Joins the serving threads before the list is printed. An upload cut off by the stop is still
  // recorded and appears as, for example, "POST /ota 1000 bytes (incomplete)".
  server.stop();
  for (const auto &request : server.requests()) {
    std::printf("%s %s %zu bytes%s\n", request.method.c_str(), request.path.c_str(),
                request.body.size(), request.complete ? "" : " (incomplete)");
  }
  return 0;
}
