#include "companion/OTAUploader.h"
#include "platform/fake/HTTPClient.h"
#include "platform/fake/SystemLog.h"
#include "runtime/VirtualLoop.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::TempFolder;
using testing::writeFile;

constexpr const char *validInfo =
    R"({"product":"Zerin TX","version":"0.3.0","slot":"ota_1","model":"4i4","adopted":true})";

class OTAUploaderTest : public ::testing::Test {
protected:
  std::filesystem::path image(std::size_t bytes, const char *name = "fw.bin") {
    const auto path = folder.path() / name;
    writeFile(path, std::string(bytes, 'x'));
    return path;
  }

  runtime::VirtualLoop loop;
  platform::fake::HTTPClient http;
  platform::fake::SystemLog log;
  OTAUploader uploader{loop, http, &log};
  TempFolder folder;
};

TEST_F(OTAUploaderTest, MakeURLAddsHTTPToABareHostAndKeepsAGivenScheme) {
  struct Case {
    std::string host;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"192.168.4.1", "http://192.168.4.1/info"},
      {"puck.local:8080", "http://puck.local:8080/info"},
      {"http://10.0.0.2", "http://10.0.0.2/info"},
      {"https://puck.example", "https://puck.example/info"},
      {"192.168.4.1/", "http://192.168.4.1//info"}, // the path is appended as text
      {"[::1]:80", "http://[::1]:80/info"},
      {"", std::nullopt},
      {"bad host", std::nullopt},
      {"http://", std::nullopt},
      {"host:port", std::nullopt},
      {"h%zz", std::nullopt},
      {"h\xc3\xa9", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OTAUploader::makeURL(c.host, "/info"), c.url) << c.host;
  }
}

TEST_F(OTAUploaderTest, FetchInfoQueriesTheTrimmedHostAndPublishesTheRecord) {
  std::vector<std::string> statuses;
  auto watch = uploader.statusMessage.subscribe(
      [&](const std::optional<std::string> &s) { statuses.push_back(s.value_or("<none>")); });
  uploader.lastError = "old failure";
  uploader.fetchInfo("  10.1.2.3\n");

  ASSERT_EQ(http.sent().size(), 1u);
  EXPECT_EQ(http.request(0).method, "GET");
  EXPECT_EQ(http.request(0).url, "http://10.1.2.3/info");
  EXPECT_EQ(http.request(0).idleTimeoutSeconds, 30.0);
  EXPECT_EQ(http.request(0).totalTimeoutSeconds, 180.0);
  EXPECT_TRUE(*uploader.isChecking);
  EXPECT_EQ(*uploader.lastError, std::nullopt);

  http.respond(200, validInfo);
  EXPECT_FALSE(*uploader.isChecking);
  ASSERT_TRUE(uploader.remoteInfo->has_value());
  EXPECT_EQ((*uploader.remoteInfo)->slot, "ota_1");
  EXPECT_EQ(statuses, (std::vector<std::string>{"Querying http://10.1.2.3/info\u2026",
                                                "Ready: Zerin TX v0.3.0 (ota_1, 4i4)"}));
}

TEST_F(OTAUploaderTest, FetchInfoWithoutAHostUsesTheTargetHost) {
  uploader.fetchInfo();
  EXPECT_EQ(http.request(0).url, "http://192.168.4.1/info");
  uploader.targetHost = "https://puck.example";
  uploader.fetchInfo();
  EXPECT_EQ(http.request(1).url, "https://puck.example/info");
}

TEST_F(OTAUploaderTest, ABlankHostIsRefusedWithoutARequestAndChangesNothingElse) {
  uploader.statusMessage = "kept";
  uploader.fetchInfo(" \t ");
  EXPECT_EQ(*uploader.lastError, "Invalid OTA host address: ");
  uploader.uploadFirmware(image(10), "\n");
  EXPECT_EQ(*uploader.lastError, "Invalid OTA host address: ");
  uploader.uploadFirmware(image(10), " bad host ");
  EXPECT_EQ(*uploader.lastError, "Invalid OTA host address: bad host");
  EXPECT_TRUE(http.sent().empty());
  EXPECT_EQ(*uploader.statusMessage, "kept");
  EXPECT_FALSE(*uploader.isChecking);
  EXPECT_FALSE(*uploader.isUploading);
  EXPECT_TRUE(log.contains("Tessalumen OTA: Invalid OTA host address: bad host"));
}

TEST_F(OTAUploaderTest, FailedQueriesKeepThePreviousRemoteInfo) {
  uploader.fetchInfo();
  http.respond(200, validInfo);
  const auto good = *uploader.remoteInfo;

  struct Case {
    std::string name;
    platform::HTTPClient::Result result;
    std::string error;
  };
  platform::HTTPResponse notJSON{200, {'n', 'o', 'p', 'e'}};
  platform::HTTPResponse missingKey{200, {}};
  const std::string partial = R"({"product":"Zerin TX"})";
  missingKey.body.assign(partial.begin(), partial.end());
  platform::HTTPResponse serverError{500, {'b', 'u', 's', 'y', '\n'}};
  platform::HTTPResponse binaryError{503, {0xff, 0xfe}};
  std::vector<Case> cases;
  cases.push_back(
      {"transport", Unexpected(platform::HTTPError{"Connection refused"}), "Connection refused"});
  cases.push_back({"status 500", serverError, "OTA HTTP 500: busy\n"});
  cases.push_back({"body not UTF-8", binaryError, "OTA HTTP 503: "});
  for (auto &c : cases) {
    uploader.fetchInfo();
    http.answer(std::move(c.result));
    EXPECT_EQ(*uploader.lastError, c.error) << c.name;
    EXPECT_EQ(*uploader.statusMessage, std::nullopt) << c.name;
    EXPECT_FALSE(*uploader.isChecking) << c.name;
    EXPECT_EQ(*uploader.remoteInfo, good) << c.name;
  }
  for (auto *body : {&notJSON, &missingKey}) {
    uploader.fetchInfo();
    http.answer(*body);
    ASSERT_TRUE(uploader.lastError->has_value());
    EXPECT_FALSE((*uploader.lastError)->empty());
    EXPECT_EQ(*uploader.remoteInfo, good);
  }
}

TEST_F(OTAUploaderTest, UploadSendsTheWholeImageWithItsHeadersAndReportsEachStep) {
  std::vector<std::string> statuses;
  auto watch = uploader.statusMessage.subscribe(
      [&](const std::optional<std::string> &s) { statuses.push_back(s.value_or("<none>")); });
  const auto path = image(1000, "zerin-0.3.1.bin");
  uploader.uploadFirmware(path, " 192.168.4.1 ");

  ASSERT_EQ(http.sent().size(), 1u);
  const auto &request = http.request(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://192.168.4.1/ota");
  EXPECT_EQ(request.body, std::vector<std::uint8_t>(1000, 'x'));
  EXPECT_EQ(request.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Content-Type", "application/octet-stream"}, {"Content-Length", "1000"}}));
  EXPECT_EQ(request.idleTimeoutSeconds, 60.0);
  EXPECT_EQ(request.totalTimeoutSeconds, 180.0);
  EXPECT_TRUE(*uploader.isUploading);

  http.reportProgress(250, 1000);
  loop.runUntilIdle();
  EXPECT_DOUBLE_EQ(*uploader.progress, 0.25);
  http.reportProgress(2000, 1000); // clamped
  loop.runUntilIdle();
  EXPECT_DOUBLE_EQ(*uploader.progress, 1.0);

  http.respond(200, "OK");
  EXPECT_FALSE(*uploader.isUploading);
  EXPECT_EQ(*uploader.progress, 1.0);
  EXPECT_EQ(*uploader.lastError, std::nullopt);
  EXPECT_EQ(statuses,
            (std::vector<std::string>{
                "Reading zerin-0.3.1.bin\u2026", "Uploading 1000 bytes to 192.168.4.1\u2026",
                "Upload complete (OK). Zerin TX is rebooting into the new slot."}));
}

TEST_F(OTAUploaderTest, ProgressWithAnUnknownTotalOrAfterTheUploadChangesNothing) {
  uploader.uploadFirmware(image(100));
  http.reportProgress(30, 100);
  loop.runUntilIdle();
  for (std::int64_t total : {0, -1}) {
    http.reportProgress(50, total);
    loop.runUntilIdle();
    EXPECT_DOUBLE_EQ(*uploader.progress, 0.3) << total;
  }
  http.reportProgress(60, 100);                         // posted, not yet run...
  http.answer(Unexpected(platform::HTTPError{"lost"})); // ...when the upload fails
  loop.runUntilIdle();
  EXPECT_DOUBLE_EQ(*uploader.progress, 0.3); // a failure keeps the last value
  EXPECT_EQ(*uploader.lastError, "lost");
  EXPECT_FALSE(*uploader.isUploading);
}

TEST_F(OTAUploaderTest, ImageSizeLimitsAndUnreadableFiles) {
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::optional<std::string> error; // absent: sent
  };
  const std::vector<Case> cases = {
      {"empty", image(0, "empty.bin"),
       "Firmware image size (0 bytes) must be between 1 byte and 4 MiB."},
      {"one byte", image(1, "one.bin"), std::nullopt},
      {"exactly 4 MiB", image(4194304, "max.bin"), std::nullopt},
      {"4 MiB and one byte", image(4194305, "over.bin"),
       "Firmware image size (4194305 bytes) must be between 1 byte and 4 MiB."},
      {"missing", folder.path() / "absent.bin", "Could not read firmware binary file."},
      {"a folder", folder.path(), "Could not read firmware binary file."},
  };
  for (const Case &c : cases) {
    const std::size_t before = http.sent().size();
    uploader.uploadFirmware(c.file);
    if (c.error) {
      EXPECT_EQ(http.sent().size(), before) << c.name;
      EXPECT_EQ(*uploader.lastError, *c.error) << c.name;
      EXPECT_EQ(*uploader.statusMessage, std::nullopt) << c.name;
      EXPECT_FALSE(*uploader.isUploading) << c.name;
    } else {
      ASSERT_EQ(http.sent().size(), before + 1) << c.name;
      EXPECT_EQ(http.sent().back().request.body.size(), std::filesystem::file_size(c.file));
      http.respond(200, "");
      EXPECT_EQ(*uploader.lastError, std::nullopt) << c.name;
    }
  }
}

TEST_F(OTAUploaderTest, AnHTTPErrorAnswerEndsTheUploadWithItsBodyVerbatim) {
  uploader.uploadFirmware(image(10));
  http.reportProgress(5, 10);
  loop.runUntilIdle();
  http.respond(500, "Flash write failed: \"ota_1\" busy");
  EXPECT_EQ(*uploader.lastError, "OTA HTTP 500: Flash write failed: \"ota_1\" busy");
  EXPECT_EQ(*uploader.statusMessage, std::nullopt);
  EXPECT_DOUBLE_EQ(*uploader.progress, 0.5);
  EXPECT_FALSE(*uploader.isUploading);
  EXPECT_TRUE(log.contains("Tessalumen OTA: OTA HTTP 500: Flash write failed: \"ota_1\" busy"));
}

TEST(OTAUploaderLifetimeTest, AnswersAndProgressAfterTheUploaderIsGoneAreDropped) {
  runtime::VirtualLoop loop;
  platform::fake::HTTPClient http;
  TempFolder folder;
  writeFile(folder.path() / "fw.bin", "abc");
  {
    OTAUploader uploader(loop, http);
    uploader.uploadFirmware(folder.path() / "fw.bin");
    http.reportProgress(1, 3);
  }
  http.reportProgress(2, 3);
  http.respond(200, "OK");
  EXPECT_NO_THROW(loop.runUntilIdle());
}

} // namespace
} // namespace dialgrove
