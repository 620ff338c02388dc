// The uploader with the real Qt Network client against the puck's web server stand-in.

#include "companion/OTAUploader.h"
#include "platform/fake/SystemLog.h"
#include "platform/qt/HTTPClient.h"
#include "platform/qt/QtLoop.h"
#include "tools/puck-ap/PuckAPServer.h"

#include "QtEventLoop.h"
#include "TempFolder.h"
#include "TestApplication.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

namespace dialgrove {
namespace {

using testing::spinUntil;
using tools::PuckAPBehaviour;
using tools::PuckAPServer;

// Exercises OTAUploader in-process, with Qt's network client talking over a real socket to
// PuckAPServer. A test starts a fetch or an upload, checks the state that is set at once, then
// spins the event loop in waitUntilIdle() until neither is running. Outcomes are read from the
// uploader's observable fields: lastError, statusMessage, remoteInfo and progress. What was
// actually sent is read from the server's recorded requests.
class OTAUploaderLoopbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(0, error)) << error;
    uploader.targetHost = server.host();
  }

  // Call this only after starting an operation; with none running it returns at once. A failed
  // ASSERT leaves this helper but not the test that called it.
  void waitUntilIdle() {
    ASSERT_TRUE(spinUntil([&] { return !*uploader.isChecking && !*uploader.isUploading; }));
  }

  std::filesystem::path image(const std::string &bytes) {
    const auto path = folder.path() / "fw.bin";
    testing::writeFile(path, bytes);
    return path;
  }

  // Fills an image with bytes that do not simply count up, so shifted or swapped blocks are
  // noticed. Each byte is bits 13 to 20 of the product: byte 0 is 0, and byte 1 is 2654435761 >>
  // 13 = 324027, whose low eight bits are 187.
  static std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    return bytes;
  }

  testing::TestApplication app{"otaloopback"};
  platform::qt::QtLoop loop;
  platform::qt::HTTPClient http;
  platform::fake::SystemLog log;
  PuckAPServer server;
  testing::TempFolder folder;
  // Short timeouts let the stalled upload end during the test. It comes last because it holds on
  // to the loop, client and log, and so is destroyed before them.
  OTAUploader uploader{loop, http, &log, OTAUploader::Timeouts{1.0, 1.0, 5.0}};
};

TEST_F(OTAUploaderLoopbackTest, ABareHostIsQueriedOverHTTPAndTheRecordKeptAcrossABadAnswer) {
  uploader.fetchInfo();
  // The status is already set here, before the event loop has run.
  EXPECT_EQ(*uploader.statusMessage, "Querying http://" + server.host() + "/info\u2026");
  waitUntilIdle();
  ASSERT_TRUE(uploader.remoteInfo->has_value()) << uploader.lastError->value_or("");
  EXPECT_EQ(*uploader.statusMessage, "Ready: Zerin TX v0.3.0 (ota_0, 4i4)");
  const auto good = *uploader.remoteInfo;

  // A 200 answer with cut-off JSON: the status code is fine, so the failure has to come from
  // parsing the body.
  server.setInfoBehaviour({PuckAPBehaviour::Kind::answer, 200, "application/json", "{\"v\":", 0});
  uploader.fetchInfo();
  waitUntilIdle();
  ASSERT_TRUE(uploader.lastError->has_value());
  EXPECT_FALSE((*uploader.lastError)->empty());
  EXPECT_EQ(*uploader.statusMessage, std::nullopt);
  // A failed fetch clears the status but keeps the last good record.
  EXPECT_EQ(*uploader.remoteInfo, good);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(OTAUploaderLoopbackTest, AnHTTPSHostKeepsItsScheme) {
  uploader.fetchInfo("https://" + server.host());
  EXPECT_EQ(*uploader.statusMessage, "Querying https://" + server.host() + "/info\u2026");
  waitUntilIdle();
  // The stand-in speaks plain HTTP, so the TLS handshake fails.
  EXPECT_TRUE(uploader.lastError->has_value());
  EXPECT_EQ(*uploader.remoteInfo, std::nullopt);
}

TEST_F(OTAUploaderLoopbackTest, ABlankHostAndBadImageSizesSendNothing) {
  uploader.fetchInfo("   ");
  // The blanks are trimmed before the host is quoted, so nothing follows the colon. These refusals
  // are immediate, which is why no waitUntilIdle() is needed.
  EXPECT_EQ(*uploader.lastError, "Invalid OTA host address: ");
  uploader.uploadFirmware(image(""));
  EXPECT_EQ(*uploader.lastError, "Firmware image size (0 bytes) must be between 1 byte and 4 MiB.");
  // One byte over 4 MiB, since 4 * 1024 * 1024 is 4194304.
  uploader.uploadFirmware(image(pattern(4194305)));
  EXPECT_EQ(*uploader.lastError,
            "Firmware image size (4194305 bytes) must be between 1 byte and 4 MiB.");
  // Gives the event loop time to carry a request, if one was started; without it the server's list
  // could be empty merely because nothing had run yet.
  testing::spinFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OTAUploaderLoopbackTest, AnImageOfExactly4MiBArrivesIntact) {
  const std::string bytes = pattern(4194304);
  server.expectImage(bytes);
  std::vector<double> progress;
  // The callback writes to `progress`, so the subscription is declared after it and ends first.
  auto watch = uploader.progress.subscribe([&](double p) { progress.push_back(p); });
  uploader.uploadFirmware(image(bytes));
  waitUntilIdle();
  EXPECT_EQ(*uploader.lastError, std::nullopt);
  EXPECT_EQ(*uploader.statusMessage,
            "Upload complete (OK). Zerin TX is rebooting into the new slot.");
  EXPECT_EQ(*uploader.progress, 1.0);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].body == bytes);
  EXPECT_EQ(server.requests()[0].headers.at("content-type"), "application/octet-stream");
  EXPECT_GE(progress.size(), 2u);
  // Progress may repeat a value but must not go backwards.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(OTAUploaderLoopbackTest, A500AnswerEndsInItsBodyVerbatim) {
  server.setOTABehaviour(
      {PuckAPBehaviour::Kind::answer, 500, "text/plain", "Update failed: image CRC mismatch", 0});
  uploader.uploadFirmware(image(pattern(5000)));
  waitUntilIdle();
  // The server's text follows the status code unchanged, including its own colon.
  EXPECT_EQ(*uploader.lastError, "OTA HTTP 500: Update failed: image CRC mismatch");
  EXPECT_EQ(*uploader.statusMessage, std::nullopt);
}

TEST_F(OTAUploaderLoopbackTest, AResetStalledOrClosedConnectionEndsTheUploadInLastError) {
  // The stall comes last on purpose: the check after the loop reads the error it leaves behind.
  const std::vector<PuckAPBehaviour> behaviours = {
      {PuckAPBehaviour::Kind::reset, 200, "", "", 4096},
      {PuckAPBehaviour::Kind::closeEarly, 200, "", "", 100},
      {PuckAPBehaviour::Kind::stall, 200, "", "", 0},
  };
  // The same uploader is used throughout, so each failure must also leave it ready to start
  // another upload.
  for (const auto &behaviour : behaviours) {
    server.setOTABehaviour(behaviour);
    uploader.uploadFirmware(image(pattern(1024 * 1024)));
    // Shows that the upload really began, as otherwise waitUntilIdle() would pass without anything
    // having happened.
    EXPECT_TRUE(*uploader.isUploading);
    waitUntilIdle();
    EXPECT_FALSE(*uploader.isUploading);
    ASSERT_TRUE(uploader.lastError->has_value());
    // The text for a reset or an early close is not fixed here; only the timeout's wording is
    // checked exactly.
    EXPECT_FALSE((*uploader.lastError)->empty());
    EXPECT_EQ(*uploader.statusMessage, std::nullopt);
  }
  EXPECT_EQ(*uploader.lastError, "The request timed out.");
}

} // namespace
} // namespace dialgrove
