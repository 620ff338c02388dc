// dialgrove fc2 pair as a user runs it, on a virtual display: the FC2 stand-in shows its QR code
// in a window of its own, the X11 capture and ZXing read it, and the pairing ends synced; after
// a restart, dialgrove fc2 watch connects with the identity stored by the pairing.

#include "CliHome.h"
#include "CliThread.h"
#include "EmulatorProcess.h"
#include "TestApplication.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::runWhilePumping;

std::size_t lineAt(const std::string &out, const std::string &line) {
  return out.find(line + "\n");
}

TEST(FC2PairCliTest, PairsByTheCodeOnAVirtualDisplayThenWatchSyncsAfterARestart) {
  testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.display()) << xvfb.error();
  setenv("DISPLAY", xvfb.display()->c_str(), 1);
  testing::CliHome folder;

  testing::TestApplication app{"paircli"};
  const std::string tool = (folder.path() / "dns-sd").string();
  testing::EmulatorProcess emulator({.dnsSDTool = tool});
  ASSERT_TRUE(emulator.ready());

  testing::CliThread pair({"fc2", "pair", "--dns-sd-tool", tool});
  // FC2's user approves the request; FC2 then shows its code.
  std::string key;
  if (const auto *request = emulator.waitForEvent("pairingRequest", 10.0)) {
    key = (*request)["key"].get<std::string>();
    emulator.command("pairing approve");
  }
  nlohmann::json shown;
  if (const auto *event = emulator.waitForEvent("qrShown", 10.0)) {
    shown = *event;
  }
  const testing::CliResult paired = pair.finish(60.0);
  ASSERT_FALSE(key.empty()) << "no pairing request reached the stand-in";
  ASSERT_FALSE(shown.is_null()) << "the stand-in showed no code";
  EXPECT_FALSE(shown["window"].is_null()) << "the stand-in drew no window: " << shown.dump();
  ASSERT_EQ(paired.status, 0) << paired.out << paired.err;
  const auto scanning = lineAt(paired.out, R"({"event":"pairing","status":"scanningQR"})");
  const auto connecting = lineAt(paired.out, R"({"event":"pairing","status":"connecting"})");
  const auto synced = lineAt(paired.out, R"({"event":"pairing","status":"synced"})");
  EXPECT_NE(scanning, std::string::npos) << paired.out;
  EXPECT_LT(scanning, connecting) << paired.out;
  EXPECT_LT(connecting, synced) << paired.out;
  EXPECT_NE(emulator.waitFor(
                [&](const nlohmann::json &e) { return e["event"] == "paired" && e["key"] == key; }),
            nullptr);
  // The secret key went to the secret store only, never into the user defaults.
  for (const auto &entry :
       std::filesystem::recursive_directory_iterator(folder.path() / "config")) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      std::ifstream file(entry.path());
      const std::string text((std::istreambuf_iterator<char>(file)), {});
      EXPECT_EQ(text.find("identity.private"), std::string::npos) << entry.path();
      EXPECT_NE(text.find(key), std::string::npos) << entry.path(); // the public key is there
    }
  }

  // A restart: the stored identity and paired flag are enough to connect.
  const auto watched =
      runWhilePumping({"fc2", "watch", "--seconds", "5", "--dns-sd-tool", tool}, 20);
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_NE(lineAt(watched.out, R"({"event":"status","status":"synced"})"), std::string::npos)
      << watched.out;
  const auto identity = testing::runDialgrove({"fc2", "identity"});
  EXPECT_EQ(identity.out, key + "\n");
}

} // namespace
} // namespace dialgrove
