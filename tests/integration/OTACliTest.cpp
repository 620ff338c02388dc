// dialgrove ota info|upload against the puck's web server stand-in.

#include "tools/puck-ap/PuckAPServer.h"

#include "RunCli.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

using tools::PuckAPBehaviour;
using tools::PuckAPServer;

// Runs `dialgrove ota` as a child process against a PuckAPServer that lives in the test process.
// SetUp() starts the server, the tests script its answers or write images into a temporary folder,
// and server.host() is passed as --host. After the run, the output is compared with what was
// scripted and, for uploads, with the requests the server recorded. Results go to stdout, while
// progress, summaries and errors go to stderr.
class OTACliTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(server.start(0, error)) << error;
  }
  // The file name matters as well as the content, because the upload reports it: "Reading
  // zerin.bin".
  std::string image(const std::string &bytes, const std::string &name = "zerin.bin") {
    const auto path = folder.path() / name;
    writeFile(path, bytes);
    return path.string();
  }

  PuckAPServer server;
  TempFolder folder;
};

TEST_F(OTACliTest, InfoPrintsThePucksRecord) {
  const auto r = runDialgrove({"ota", "info", "--host", server.host()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(PuckAPServer::defaultInfoJSON) + "\n");
  EXPECT_EQ(r.err, "Ready: Zerin TX v0.3.0 (ota_0, 4i4)\n");
}

TEST_F(OTACliTest, FailuresAreOneLineOnStderr) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  server.setInfoBehaviour({PuckAPBehaviour::Kind::answer, 500, "text/plain", "no slot", 0});
  server.setOTABehaviour({PuckAPBehaviour::Kind::answer, 500, "text/plain", "flash error", 0});
  // The server would answer 500 to any of these, so the blank host, empty image and absent file
  // must be caught before a request, or their messages would read "OTA HTTP 500". The two-byte
  // "fw" passes the size check and does reach the server.
  const std::vector<Case> cases = {
      {{"ota", "info", "--host", "  "}, "dialgrove ota info: Invalid OTA host address: \n"},
      {{"ota", "info", "--host", server.host()}, "dialgrove ota info: OTA HTTP 500: no slot\n"},
      {{"ota", "upload", image("", "empty.bin"), "--host", server.host()},
       "dialgrove ota upload: Firmware image size (0 bytes) must be between 1 byte and 4 MiB.\n"},
      {{"ota", "upload", (folder.path() / "absent.bin").string(), "--host", server.host()},
       "dialgrove ota upload: Could not read firmware binary file.\n"},
      {{"ota", "upload", image("fw"), "--host", server.host()},
       "dialgrove ota upload: OTA HTTP 500: flash error\n"},
  };
  for (const Case &c : cases) {
    const auto r = runDialgrove(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    // The reason is the last line; an upload's progress may come before it.
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    const auto errLines = lines(r.err);
    ASSERT_FALSE(errLines.empty());
    // ends_with() alone would accept the reason tacked on to a progress line; this demands a line
    // of its own.
    EXPECT_EQ(errLines.back() + "\n", c.err);
  }
}

TEST_F(OTACliTest, UploadPrintsPlainLinesAndTheImageArrivesIntact) {
  std::string bytes(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // 251 does not divide the usual power-of-two block sizes, so a lost or repeated block shows:
    // byte 4096 is 80, not 0 again.
    bytes[i] = static_cast<char>(i % 251);
  }
  server.expectImage(bytes);
  const auto r = runDialgrove({"ota", "upload", image(bytes), "--host", server.host()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The answer alone on stdout, so that a script can read it; the progress on stderr.
  EXPECT_EQ(r.out, "Upload complete (OK). Zerin TX is rebooting into the new slot.\n");
  const auto err = lines(r.err);
  // The reading line, the uploading line and at least one progress line.
  ASSERT_GE(err.size(), 3u) << r.err;
  EXPECT_EQ(err.front(), "Reading zerin.bin\u2026");
  EXPECT_EQ(err[1], "Uploading 3145728 bytes to " + server.host() + "\u2026");
  EXPECT_EQ(err.back(), "progress 100%");
  for (std::size_t i = 2; i < err.size(); ++i) {
    EXPECT_TRUE(err[i].starts_with("progress ")) << err[i];
  }
  ASSERT_EQ(server.requests().size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print two 3 MiB strings.
  EXPECT_TRUE(server.requests()[0].body == bytes);
}

TEST_F(OTACliTest, AResetConnectionEndsTheUploadWithAnError) {
  server.setOTABehaviour({PuckAPBehaviour::Kind::reset, 200, "", "", 1000});
  const auto r =
      runDialgrove({"ota", "upload", image(std::string(500000, 'z')), "--host", server.host()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const auto err = lines(r.err);
  ASSERT_FALSE(err.empty());
  // The wording after the prefix is left open; the next check only asks that there is some.
  EXPECT_TRUE(err.back().starts_with("dialgrove ota upload: ")) << r.err;
  EXPECT_GT(err.back().size(), std::string("dialgrove ota upload: ").size());
}

} // namespace
} // namespace dialgrove::testing
