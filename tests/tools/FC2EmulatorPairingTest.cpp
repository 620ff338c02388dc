// The onboarding socket of the emulator: the agent, the pairing request decided by the script,
// and the QR answer that approves a client key for the secure socket.

#include "EmulatorProcess.h"
#include "SecureTestClient.h"
#include "TempFolder.h"
#include "TestApplication.h"

#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <QWebSocket>

#include <gtest/gtest.h>

#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

// OCP.1 over the plain onboarding WebSocket, one binary message per command.
class PlainTestClient {
public:
  // A message may decode to several PDUs. Only responses are kept; other kinds are dropped here.
  PlainTestClient() {
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, [this](const QByteArray &b) {
      for (auto &pdu : OCP1::decode(std::span(reinterpret_cast<const std::uint8_t *>(b.data()),
                                              static_cast<std::size_t>(b.size())))) {
        if (auto *response = std::get_if<OCP1::Response>(&pdu)) {
          responses_.push_back(*response);
        }
      }
    });
  }

  bool open(int port) { return openPlainSocket(socket_, port); }

  // Sends a command; `wait` seconds for its response.
  std::optional<OCP1::Response> call(std::uint32_t target, std::uint16_t level, std::uint16_t index,
                                     std::span<const std::uint8_t> params = {},
                                     std::optional<std::uint8_t> count = std::nullopt,
                                     double wait = 5.0) {
    // Each call takes a new handle, and the response is matched by it, so answers may arrive late
    // or in another order.
    const std::uint32_t handle = nextHandle_++;
    const auto message = OCP1::command(handle, target, level, index, params, count);
    socket_.sendBinaryMessage(QByteArray(reinterpret_cast<const char *>(message.data()),
                                         static_cast<qsizetype>(message.size())));
    return waitFor(handle, wait);
  }

  // Looks through every response received so far, and none is ever removed. A request whose call
  // ran out of time can therefore be waited for again by its handle, even if the answer came in
  // between.
  std::optional<OCP1::Response> waitFor(std::uint32_t handle, double seconds) {
    std::optional<OCP1::Response> found;
    pumpUntil(
        [&] {
          for (const auto &r : responses_) {
            if (r.handle == handle) {
              found = r;
              return true;
            }
          }
          return false;
        },
        seconds);
    return found;
  }

  // The handle of the latest call, also when that call got no response; read it before the next
  // call changes it.
  std::uint32_t lastHandle() const { return nextHandle_ - 1; }

private:
  // The string is the origin the socket sends in its opening handshake.
  QWebSocket socket_{QStringLiteral("capacitor://localhost")};
  std::vector<OCP1::Response> responses_;
  std::uint32_t nextHandle_ = 1;
};

std::string text(const std::optional<OCP1::Response> &response) {
  return response ? OCP1::readString(response->parameters.span()).value_or("<none>") : "<none>";
}

class FC2EmulatorPairingTest : public ::testing::Test {
protected:
  // sodium_init returns 1 when the library is already initialised, as it is for the second test in
  // one process; only a negative value is a failure.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // Declared first, so it is built before the other members and destroyed after them; the sockets
  // a test body makes live entirely within its lifetime.
  TestApplication app{"fc2pairingtest"};
  TempFolder folder;
  ClientKeys keys = ClientKeys::make();
};

// Follows one key through the whole pairing: request, approval by the script, the shown code sent
// back, and the secure handshake. The status text read along the way goes from "ready" to
// "scanning" and back to "ready".
TEST_F(FC2EmulatorPairingTest, ApprovalThenTheShownCodeApprovesTheKey) {
  EmulatorProcess emulator({.keepAliveSeconds = 0});
  ASSERT_TRUE(emulator.ready());
  const auto serverKey = unhex(emulator.publicKeyHex()).value();
  PlainTestClient onboarding;
  ASSERT_TRUE(onboarding.open(emulator.onboardingPort()));

  const auto members = onboarding.call(100, 3, 5);
  ASSERT_TRUE(members);
  const auto onos = OCP1::parseMemberList(members->parameters.span());
  // Object 4096, the target of the pairing calls below, has to be in the list that object 100
  // returns.
  EXPECT_NE(std::find(onos.begin(), onos.end(), 4096u), onos.end());
  EXPECT_EQ(text(onboarding.call(4096, 3, 3)), "ready");

  // The request waits for the user's decision.
  EXPECT_FALSE(onboarding.call(4096, 3, 1, pairingRequest(keys, serverKey), 2, 0.3));
  const std::uint32_t request = onboarding.lastHandle();
  ASSERT_NE(emulator.waitFor(
                [](const auto &e) { return e["event"] == "pairingRequest" && e["valid"] == true; }),
            nullptr);
  EXPECT_EQ(emulator.command("pairing approve")["ok"], true);
  // The answer belongs to the request sent above, found by its saved handle although other work
  // came in between.
  EXPECT_EQ(text(onboarding.waitFor(request, 5.0)), "approved");
  const auto *shown = emulator.waitForEvent("qrShown");
  ASSERT_NE(shown, nullptr);
  // The event gives the code as hex digits; the client has to send back the bytes.
  const auto code = unhex(shown->at("payload").get<std::string>()).value();

  // Not yet paired: the secure socket still refuses the key.
  SecureTestClient early(keys, serverKey);
  EXPECT_FALSE(early.connectAndHandshake(emulator.securePort()));

  EXPECT_EQ(text(onboarding.call(4096, 3, 3)), "scanning");

  // As long as the real code, so it is refused for its content and not its length. The right code
  // is still accepted afterwards, so one wrong answer does not end the scan.
  const std::vector<std::uint8_t> wrong(code.size(), 0xEE);
  EXPECT_EQ(text(onboarding.call(4096, 3, 2, OCP1::ocaString(wrong))), "invalid");
  EXPECT_EQ(text(onboarding.call(4096, 3, 2, OCP1::ocaString(code))), "approved");
  EXPECT_EQ(text(onboarding.call(4096, 3, 3)), "ready");
  // The same keys were refused above, so the accepted code is what makes the difference.
  SecureTestClient paired(keys, serverKey);
  EXPECT_TRUE(paired.connectAndHandshake(emulator.securePort()));
}

// Takes one emulator through the refusals in turn: denied by the script, sealed for another
// server, and cut short. The order matters for the approval near the end, which must find no
// request left to decide.
TEST_F(FC2EmulatorPairingTest, DeniedForgedAndMalformedRequests) {
  EmulatorProcess emulator({.keepAliveSeconds = 0});
  ASSERT_TRUE(emulator.ready());
  const auto serverKey = unhex(emulator.publicKeyHex()).value();
  PlainTestClient onboarding;
  ASSERT_TRUE(onboarding.open(emulator.onboardingPort()));

  EXPECT_FALSE(onboarding.call(4096, 3, 1, pairingRequest(keys, serverKey), 2, 0.2));
  const std::uint32_t request = onboarding.lastHandle();
  ASSERT_NE(emulator.waitForEvent("pairingRequest"), nullptr);
  EXPECT_EQ(emulator.command("pairing deny rejected")["ok"], true);
  EXPECT_EQ(text(onboarding.waitFor(request, 5.0)), "rejected");

  // A box made for another server key does not open: refused at once.
  const ClientKeys otherServer = ClientKeys::make();
  EXPECT_EQ(text(onboarding.call(4096, 3, 1, pairingRequest(keys, otherServer.publicKey), 2)),
            "invalid");
  // The first two bytes announce a length of 32, but a single byte follows. Such a request fails
  // through the response's status, while the forged one above got the text "invalid".
  const auto shortRequest = onboarding.call(4096, 3, 1, std::vector<std::uint8_t>{0, 32, 1}, 2);
  ASSERT_TRUE(shortRequest);
  EXPECT_NE(shortRequest->status, 0);
  // The first request is already denied and the two bad ones were answered directly, so there is
  // nothing to approve and the command reports failure.
  EXPECT_EQ(emulator.command("pairing approve")["ok"], false);

  // The script can also set the status directly, with no approved request behind it.
  EXPECT_EQ(emulator.command("onboarding scanning")["ok"], true);
  EXPECT_EQ(text(onboarding.call(4096, 3, 3)), "scanning");
}

} // namespace
} // namespace dialgrove::testing
