// The emulator's QR window under a private Xvfb: found by its owner name, captured and decoded
// with the companion's X11 capture and QR decoder, and the decoded code pairs the key.

#include "EmulatorProcess.h"
#include "SecureTestClient.h"
#include "TestApplication.h"
#include "XvfbServer.h"

#include "core/Hex.h"
#include "core/OCP1Codec.h"
#include "platform/linux/QRCodeDecoder.h"
#include "platform/linux/ScreenCapture.h"

#include <QWebSocket>

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

// Sends one command to object 4096 at method level 3, where index picks the method. count is the
// number of parameters the message declares; it is passed apart from the encoded bytes because
// they do not show where one parameter ends and the next begins.
void send(QWebSocket &socket, std::uint32_t handle, std::uint16_t index,
          std::span<const std::uint8_t> params, std::uint8_t count) {
  const auto message = OCP1::command(handle, 4096, 3, index, params, count);
  // QByteArray copies the bytes, so message may go out of scope before the socket has written
  // them.
  socket.sendBinaryMessage(QByteArray(reinterpret_cast<const char *>(message.data()),
                                      static_cast<qsizetype>(message.size())));
}

class FC2EmulatorQRWindowTest : public ::testing::Test {
protected:
  // A failed ASSERT here keeps the test body from running, so no emulator is started without a
  // display to open its window on.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(server.display()) << server.error();
    // The emulator inherits the test's environment.
    ::setenv("DISPLAY", server.display()->c_str(), 1);
  }
  // The private X server ends with the fixture, so a later test in the same process must not
  // inherit its name.
  void TearDown() override { ::unsetenv("DISPLAY"); }

  XvfbServer server;
  TestApplication app{"fc2qrwindowtest"};
  ClientKeys keys = ClientKeys::make();
};

TEST_F(FC2EmulatorQRWindowTest, TheShownCodeIsReadFromTheFocusriteWindowAndPairs) {
  EmulatorProcess emulator({.keepAliveSeconds = 0});
  ASSERT_TRUE(emulator.ready());
  const auto serverKey = unhex(emulator.publicKeyHex()).value();
  QWebSocket onboarding{QStringLiteral("capacitor://localhost")};
  ASSERT_TRUE(openPlainSocket(onboarding, emulator.onboardingPort()));

  platform::linux::ScreenCapture screen(*server.display());
  platform::linux::QRCodeDecoder decoder;
  // Lists the windows afresh on each call. A failed listing returns an empty vector, just as no
  // matching window does, so the EXPECT is what tells the two apart.
  const auto focusriteWindows = [&] {
    std::vector<platform::ScreenWindow> found;
    const auto listed = screen.onScreenWindows();
    EXPECT_TRUE(listed.has_value());
    if (!listed)
      return found;
    for (const auto &w : *listed) {
      if (w.ownerName.find("Focusrite") != std::string::npos)
        found.push_back(w);
    }
    return found;
  };
  // With none before the approval, the one window found later must come from this pairing.
  EXPECT_TRUE(focusriteWindows().empty());

  send(onboarding, 1, 1, pairingRequest(keys, serverKey), 2);
  ASSERT_NE(emulator.waitForEvent("pairingRequest"), nullptr);
  ASSERT_EQ(emulator.command("pairing approve")["ok"], true);
  const auto *shown = emulator.waitForEvent("qrShown");
  ASSERT_NE(shown, nullptr);
  // The field is null when there is no window, so its type is checked before the number is read
  // below.
  ASSERT_TRUE(shown->at("window").is_number()) << shown->dump();

  const auto windows = focusriteWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, shown->at("window").get<std::uint64_t>());
  EXPECT_EQ(windows[0].ownerName, "Focusrite Control 2");
  const auto image = screen.captureWindow(windows[0].id);
  ASSERT_TRUE(image.has_value()) << describe(image.error());
  const auto payloads = decoder.decode(*image);
  ASSERT_EQ(payloads.size(), 1u);
  const std::string text(payloads[0].begin(), payloads[0].end());
  EXPECT_EQ(text, shown->at("payload").get<std::string>());

  // Sent back as the bytes the hexadecimal text stands for, it pairs; the window goes.
  const auto code = unhex(text).value();
  // The 32 hexadecimal digits become 16 bytes, and ocaString puts a two-byte length before them:
  // 18 bytes that count as one parameter.
  send(onboarding, 2, 2, OCP1::ocaString(code), 1);
  ASSERT_NE(emulator.waitForEvent("paired"), nullptr);
  // No key is named as approved in the options above, so this handshake depends on the pairing
  // just made.
  SecureTestClient paired(keys, serverKey);
  EXPECT_TRUE(paired.connectAndHandshake(emulator.securePort()));
  EXPECT_TRUE(pumpUntil([&] { return focusriteWindows().empty(); }, 5.0));
}

TEST_F(FC2EmulatorQRWindowTest, WithoutADisplayTheCodeIsOnlyReported) {
  ::setenv("DISPLAY", "/nonexistent/dialgrove-test:0", 1);
  // Started after DISPLAY is overwritten, because a child process gets its environment when it
  // starts.
  EmulatorProcess emulator({.keepAliveSeconds = 0});
  ASSERT_TRUE(emulator.ready());
  const auto serverKey = unhex(emulator.publicKeyHex()).value();
  QWebSocket onboarding{QStringLiteral("capacitor://localhost")};
  ASSERT_TRUE(openPlainSocket(onboarding, emulator.onboardingPort()));
  send(onboarding, 1, 1, pairingRequest(keys, serverKey), 2);
  ASSERT_NE(emulator.waitForEvent("pairingRequest"), nullptr);
  ASSERT_EQ(emulator.command("pairing approve")["ok"], true);
  const auto *shown = emulator.waitForEvent("qrShown");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->at("window").is_null());
  EXPECT_FALSE(shown->at("windowError").get<std::string>().empty());
  EXPECT_EQ(shown->at("payload").get<std::string>().size(), 32u);
}

} // namespace
} // namespace dialgrove::testing
