/*
 * Exchanges real HTTP requests between the Qt client and a PuckAPServer living in the same
 * process. A test sets the server's behaviour, builds a request with get() and passes it to
 * exchange(), which turns the event loop until the outcome arrives. The outcome is then compared
 * with what the server was told to do and with the requests it recorded. Answers of any status
 * count as results, while timeouts and broken connections count as errors.
 */
#include "platform/qt/HTTPClient.h"
#include "tools/puck-ap/PuckAPServer.h"

#include "QtEventLoop.h"
#include "TestApplication.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::HTTPClient;
using platform::HTTPRequest;
using testing::spinUntil;
using tools::PuckAPBehaviour;
using tools::PuckAPServer;

// The members are built in the order they are declared and destroyed in reverse: the application
// outlives everything that uses Qt, and the client goes before the server it talks to.
class HTTPClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(0, error)) << error;
  }

  HTTPRequest get(const std::string &path) {
    HTTPRequest request;
    request.url = "http://" + server.host() + path;
    return request;
  }

  // Sends and waits for the outcome.
  HTTPClient::Result exchange(HTTPRequest request, HTTPClient::Progress progress = {}) {
    // Empty means that no outcome has come yet, which keeps waiting apart from an outcome that is
    // an error.
    std::optional<HTTPClient::Result> result;
    client.send(
        std::move(request), [&](HTTPClient::Result r) { result.emplace(std::move(r)); },
        std::move(progress));
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
    // Without an outcome the caller gets an ordinary error, so its own checks fail with a readable
    // text instead of reading an empty optional.
    return result ? *result : HTTPClient::Result(Unexpected(platform::HTTPError{"no outcome"}));
  }

  static std::string text(const std::vector<std::uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  testing::TestApplication app{"httpclienttest"};
  PuckAPServer server;
  platform::qt::HTTPClient client;
};

// A 500 or a 404 is still an answer: the result holds a value, and the caller has to look at
// statusCode. Only an exchange that yields no answer is an error.
TEST_F(HTTPClientTest, AnswersOfAnyStatusArriveWithTheirBodyVerbatim) {
  auto ok = exchange(get("/info"));
  ASSERT_TRUE(ok) << ok.error().description;
  EXPECT_EQ(ok->statusCode, 200);
  EXPECT_EQ(text(ok->body), PuckAPServer::defaultInfoJSON);

  // The trailing CR LF shows whether the body is trimmed or its line ends converted on the way.
  server.setInfoBehaviour({PuckAPBehaviour::Kind::answer, 500, "text/plain", "flash busy\r\n", 0});
  auto failed = exchange(get("/info"));
  ASSERT_TRUE(failed) << failed.error().description;
  EXPECT_EQ(failed->statusCode, 500);
  EXPECT_EQ(text(failed->body), "flash busy\r\n");

  auto missing = exchange(get("/nothing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->statusCode, 404);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/info");
}

TEST_F(HTTPClientTest, APostSendsTheBodyIntactWithItsHeadersAndReportsProgress) {
  // The pattern starts 0x00, 0xDD, 0xBB: for i = 1, 7919 >> 3 is 989, whose low byte is 0xDD. Zero
  // bytes and bytes above 0x7F both occur, so handling the body as text would damage it visibly.
  std::string image(4 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<char>((i * 7919) >> 3);
  }
  server.expectImage(image);
  HTTPRequest request = get("/ota");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/octet-stream"},
                     {"Content-Length", std::to_string(image.size())}};
  request.body.assign(image.begin(), image.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto result = exchange(std::move(request), [&](std::int64_t sent, std::int64_t total) {
    progress.emplace_back(sent, total);
  });
  ASSERT_TRUE(result) << result.error().description;
  EXPECT_EQ(result->statusCode, 200) << text(result->body);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The server's record is looked up with the header name in lower case, although the request
  // wrote it with capitals. The value is 4 * 1024 * 1024.
  EXPECT_EQ(requests[0].headers.at("content-length"), "4194304");
  // Compared inside EXPECT_TRUE so that a failure does not print two images of 4 MiB.
  EXPECT_TRUE(requests[0].body == image);
  // Qt also reports (0, 0), an unknown total, once the exchange is over.
  std::erase_if(progress, [](const auto &p) { return p.second < 1; });
  ASSERT_FALSE(progress.empty());
  // Reports may repeat a count but never go back, each carries the full size as its total, and the
  // last one must reach that size. How many reports come is left open.
  std::int64_t last = 0;
  for (const auto &[sent, total] : progress) {
    EXPECT_GE(sent, last);
    EXPECT_EQ(total, 4194304);
    last = sent;
  }
  EXPECT_EQ(progress.back().first, 4194304);
}

TEST_F(HTTPClientTest, AStalledServerEndsInATimeOutOfEitherKind) {
  server.setInfoBehaviour({PuckAPBehaviour::Kind::stall, 200, "", "", 0});
  // Each request sets just one of the two limits, so both ways of timing out are exercised, and
  // both must give the same description.
  HTTPRequest idle = get("/info");
  idle.idleTimeoutSeconds = 0.3;
  HTTPRequest total = get("/info");
  total.totalTimeoutSeconds = 0.3;
  for (auto *request : {&idle, &total}) {
    auto result = exchange(*request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, "The request timed out.");
  }
}

TEST_F(HTTPClientTest, ConnectionsThatFailGiveTheNetworkLibrarysDescription) {
  // The last number of each behaviour is to be read against these 300000 bytes: 1000 falls inside
  // the body, 1000000 lies beyond its end.
  std::string body(300000, 'b');
  struct Case {
    std::string name;
    PuckAPBehaviour behaviour;
  };
  const std::vector<Case> cases = {
      {"closed before the answer", {PuckAPBehaviour::Kind::closeEarly, 200, "", "", 1000000}},
      {"closed mid-body", {PuckAPBehaviour::Kind::closeEarly, 200, "", "", 1000}},
      {"reset mid-body", {PuckAPBehaviour::Kind::reset, 200, "", "", 1000}},
  };
  for (const Case &c : cases) {
    server.setOTABehaviour(c.behaviour);
    HTTPRequest request = get("/ota");
    request.method = "POST";
    request.body.assign(body.begin(), body.end());
    auto result = exchange(std::move(request));
    ASSERT_FALSE(result) << c.name;
    // The wording comes from the network library and may differ between the cases, so it only has
    // to be there.
    EXPECT_FALSE(result.error().description.empty()) << c.name;
  }

  // A server that was started and then stopped leaves an address that was just in use and where
  // nothing listens any more, which is what a refused connection needs.
  PuckAPServer gone;
  std::string error;
  ASSERT_TRUE(gone.start(0, error));
  const std::string host = gone.host();
  gone.stop();
  HTTPRequest refused;
  refused.url = "http://" + host + "/info";
  auto result = exchange(refused);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, "Connection refused");
}

// The callback must never run inside send(), even when the request is hopeless from the start. A
// caller can then finish its own set-up after send() returns before it has to handle the failure.
TEST_F(HTTPClientTest, AnUnusableURLFailsLaterNotInsideSend) {
  bool called = false;
  HTTPRequest request;
  request.url = "ftp://127.0.0.1/info";
  client.send(request,
              [&](HTTPClient::Result r) {
                called = true;
                EXPECT_FALSE(r);
              },
              {});
  EXPECT_FALSE(called);
  EXPECT_TRUE(spinUntil([&] { return called; }));
}

// Works without the fixture because the client has to die in the middle of the test, while the
// application, the server and the flag that the callback writes live on.
TEST(HTTPClientLifetimeTest, DestroyingTheClientAbandonsRunningRequestsSilently) {
  testing::TestApplication app{"httpclienttest"};
  PuckAPServer server;
  std::string error;
  ASSERT_TRUE(server.start(0, error));
  server.setInfoBehaviour({PuckAPBehaviour::Kind::stall, 200, "", "", 0});
  bool called = false;
  {
    platform::qt::HTTPClient client;
    HTTPRequest request;
    request.url = "http://" + server.host() + "/info";
    client.send(request, [&](HTTPClient::Result) { called = true; }, {});
    // Waits until the server has recorded the request, so the client is destroyed with an exchange
    // truly under way and not before it began.
    ASSERT_TRUE(spinUntil([&] { return !server.requests().empty(); }));
  }
  // Turns the loop a little longer, so that a callback still queued would get its chance to run
  // and be noticed.
  testing::spinFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(called);
}

} // namespace
} // namespace dialgrove
