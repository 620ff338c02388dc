// dialgrove fc2 locate | identity | watch, run as a user would, with a stand-in DNS-SD tool and
// the user's folders in a temporary place (no keyring: the key file holds the secret).

#include "CliHome.h"
#include "RunCli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace dialgrove {
namespace {

using testing::runDialgrove;

// Runs the commands against a shell script that plays the DNS-SD tool and, where a connection
// matters, against a loopback port that is closed or answers 404. The script announces whichever
// secure port a test passes in, and that port decides how `watch` fares. A failed connection is
// only a status line and `watch` runs on to its time limit with 0, while a 404 ends it with 1. The
// key is already lower case, so the output can be compared with it directly.
const std::string serverKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class FC2RemoteCliTest : public ::testing::Test {
protected:
  // A DNS-SD tool that announces FC2 with the given secure port and never exits by itself.
  std::string standInTool(int securePort) {
    const auto path = folder.path() / "dns-sd";
    std::ofstream script(path);
    // The script tells a browse from a lookup by its first argument, `-B`. In the lookup, `\032`
    // is an escaped space, so `\0322` reads as a space and then the 2 of `Control 2`; `printf
    // '%s\n'` prints these backslashes unchanged. With `exec`, `sleep` takes over the shell's
    // process, so ending that process leaves no child behind that holds the output pipe open.
    script
        << "#!/bin/sh\n"
           "if [ \"$1\" = \"-B\" ]; then\n"
           "  printf '%s\\n' 'Browsing for _ocaws._tcp.local.'\n"
           "  printf '%s\\n' ' 5:45:01.456  Add        2   1 local.   _ocaws._tcp.   Focusrite "
           "Control 2'\n"
           "else\n"
           "  printf '%s\\n' \"Lookup $2._ocaws._tcp.local.\"\n"
           "  printf '%s\\n' ' 5:45:02.456  Focusrite\\032Control\\0322._ocaws._tcp.local. can be "
           "reached at studio.local.:58322 (interface 1)'\n"
           "  printf '%s\\n' ' securePort="
        << securePort << " publicKey=" << serverKey
        << "'\n"
           "fi\n"
           "exec sleep 30\n";
    // Closing writes out the buffered text and ends write access; before that the script could be
    // incomplete or refused as busy. A file made by `ofstream` is not executable, hence the
    // permissions.
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // A loopback port nobody listens on.
  static int closedPort() {
    // Port 0 in the zeroed address lets the kernel pick a free port, which `getsockname` reads
    // back. Without `listen`, a connection attempt to it is refused.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
  }

  testing::CliHome folder;
};

// Answers every WebSocket upgrade on a loopback port with HTTP 404, as FC2 does for a client key
// it does not know; stops after `connections` or ten quiet seconds.
class RefusingServer {
public:
  explicit RefusingServer(int connections) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // Listening starts before the thread does, so `port()` is valid once the constructor returns
    // and an early client waits in the queue until `accept`.
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, connections] {
      for (int served = 0; served < connections; ++served) {
        pollfd p{listener_, POLLIN, 0};
        // The timeout bounds the `join` in the destructor: a test whose client never connects
        // still ends.
        if (poll(&p, 1, 10000) <= 0) {
          return;
        }
        const int client = accept(listener_, nullptr, nullptr);
        char request[4096];
        pollfd c{client, POLLIN, 0};
        // The request is read before answering, because closing a socket with unread input can
        // reset the connection and lose the 404.
        if (poll(&c, 1, 5000) > 0) {
          (void)read(client, request, sizeof request);
        }
        // `sizeof` counts the terminating zero, so the write sends one byte less.
        const char answer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        (void)write(client, answer, sizeof answer - 1);
        close(client);
      }
    });
  }
  ~RefusingServer() {
    // The thread still uses the listener, so it must end before the socket is closed.
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(FC2RemoteCliTest, LocatePrintsTheEndpointOrSaysNothingWasFound) {
  // The script's lookup line always has 58322, so a neighbouring 58323 as secure port would show
  // the two being swapped.
  const auto found = runDialgrove({"fc2", "locate", "--dns-sd-tool", standInTool(58323)});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "{\"onboardingPort\":58322,\"securePort\":58323,\"serverPublicKey\":\"" +
                           serverKey + "\"}\n");

  const auto missing =
      runDialgrove({"fc2", "locate", "--dns-sd-tool", (folder.path() / "none").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "dialgrove fc2 locate: Focusrite Control 2 was not found\n");
}

TEST_F(FC2RemoteCliTest, IdentityIsMadeOnceAndKeptWithoutShowingTheSecret) {
  const auto first = runDialgrove({"fc2", "identity"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{64}\n")));
  const auto second = runDialgrove({"fc2", "identity"});
  EXPECT_EQ(second.out, first.out);
  // `stored` is also empty when the file is missing, and the search below would then pass, so it
  // is first checked not to be empty.
  std::ifstream secrets(folder.path() / "data/halvorsine/keys/secrets.json");
  const std::string stored((std::istreambuf_iterator<char>(secrets)), {});
  EXPECT_NE(stored, "");
  // The cut to 64 drops the newline of the output; with it, the search could miss a key that is
  // stored.
  EXPECT_EQ(stored.find(first.out.substr(0, 64)), std::string::npos); // only the secret is there
}

TEST_F(FC2RemoteCliTest, WatchNeedsAPairingAndReportsFailedConnectionsAsStatus) {
  const auto unpaired = runDialgrove({"fc2", "watch", "--seconds", "1"});
  EXPECT_EQ(unpaired.status, 1);
  EXPECT_EQ(unpaired.err, "dialgrove fc2 watch: not paired with Focusrite Control 2\n");

  // `--assume-paired` gets past the check that stopped the first run, and the closed port makes
  // the connection fail. The reason after the colon is left out of the comparison.
  const auto watched = runDialgrove({"fc2", "watch", "--assume-paired", "--seconds", "3.5",
                                     "--dns-sd-tool", standInTool(closedPort())});
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_TRUE(watched.out.starts_with("{\"event\":\"status\",\"status\":\"connecting\"}\n"))
      << watched.out;
  EXPECT_NE(watched.out.find("{\"event\":\"status\",\"status\":\"error\",\"text\":\"Secure "
                             "connection failed: "),
            std::string::npos)
      << watched.out;
}

TEST_F(FC2RemoteCliTest, WatchStopsWhenFC2RefusesTheKeyAndThePairingIsCleared) {
  const auto config = folder.path() / "config/halvorsine";
  std::filesystem::create_directories(config);
  // The temporary stream closes at the end of the statement, so the flag is on disk before the
  // command starts. This flag, not an option, is what lets `watch` run here.
  std::ofstream(config / "DialgroveCompanion.json")
      << "{\"com.halvorsine.tessalumen.fc2.paired\": true}\n";
  // One answer is enough, since a refused client must not try again; a second `connecting` line
  // would break the exact comparison of the output.
  RefusingServer server(1);
  const auto watched = runDialgrove(
      {"fc2", "watch", "--seconds", "20", "--dns-sd-tool", standInTool(server.port())});
  EXPECT_EQ(watched.status, 1);
  EXPECT_EQ(watched.out, "{\"event\":\"status\",\"status\":\"connecting\"}\n"
                         "{\"event\":\"status\",\"status\":\"notPaired\",\"detail\":\"Focusrite "
                         "Control 2 no longer recognizes Zerin TX. Pair again.\"}\n");
  EXPECT_NE(
      watched.err.find("dialgrove fc2 watch: refused by Focusrite Control 2: Focusrite Control "
                       "2 no longer recognizes Zerin TX. Pair again.\n"),
      std::string::npos)
      << watched.err;
  std::ifstream stored(config / "DialgroveCompanion.json");
  // The default is `true`, so a missing entry fails too: the flag must be stored as `false`, not
  // just removed.
  const auto document = nlohmann::json::parse(stored, nullptr, false);
  EXPECT_EQ(document.value("com.halvorsine.tessalumen.fc2.paired", true), false) << document;
}

// --assume-paired does not retry a key FC2 refused: it ends with 1 as without it, and the stored
// pairing, which it never set, stays as it was.
TEST_F(FC2RemoteCliTest, WatchWithAssumedPairingStopsWhenFC2RefusesTheKey) {
  RefusingServer server(1);
  const auto watched = runDialgrove({"fc2", "watch", "--assume-paired", "--seconds", "20",
                                     "--dns-sd-tool", standInTool(server.port())});
  EXPECT_EQ(watched.status, 1) << watched.out;
  EXPECT_TRUE(watched.out.ends_with(
      "{\"event\":\"status\",\"status\":\"notPaired\",\"detail\":\"Focusrite Control 2 no "
      "longer recognizes Zerin TX. Pair again.\"}\n"))
      << watched.out;
  EXPECT_NE(watched.err.find("dialgrove fc2 watch: refused by Focusrite Control 2: "),
            std::string::npos)
      << watched.err;
  std::ifstream stored(folder.path() / "config/halvorsine/DialgroveCompanion.json");
  // The file may not exist. Parsing then yields a discarded value instead of throwing,
  // `is_object()` is false and the check passes; if the file is there, it must not have the entry
  // at all.
  const auto document = nlohmann::json::parse(stored, nullptr, false);
  EXPECT_FALSE(document.is_object() && document.contains("com.halvorsine.tessalumen.fc2.paired"))
      << document;
}

} // namespace
} // namespace dialgrove
