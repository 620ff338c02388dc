/*
 * Tests how FC2QRReader finds a pairing code on the screen. It lists the windows, captures those
 * whose owner looks like FC2, passes each image to the decoder and turns the first usable payload
 * into bytes. Fakes for the screen and the decoder hold the pictures and their codes. The payload
 * and owner rules are static functions and are tested without the fixture, while the rest goes
 * through read(), which runs the asynchronous call to its end on a virtual loop.
 */
#include "companion/FC2QRReader.h"
#include "platform/DesktopWords.h"

#include "core/Hex.h"
#include "platform/fake/QRCodeDecoder.h"
#include "platform/fake/ScreenCapture.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/VirtualLoop.h"

#include "TaskResult.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::CapturedImage;
using platform::PixelFormat;
using platform::ScreenCaptureAccess;
using platform::ScreenCaptureError;
using platform::fake::QRCodeDecoder;

Bytes text(std::string_view t) {
  return Bytes(t.begin(), t.end());
}

// A 2 by 2 grey picture, one byte for each pixel. The fake decoder looks pictures up by content,
// so every window in a test needs a shade of its own.
CapturedImage picture(std::uint8_t shade) {
  return {PixelFormat::grey8, 2, 2, 2, Bytes(4, shade)};
}

class FC2QRReaderTest : public ::testing::Test {
protected:
  std::optional<Bytes> read() {
    auto result = testing::startTask(scope, reader.readQRFromFocusriteWindows());
    loop.runUntilIdle();
    EXPECT_TRUE(result->has_value());
    // A task that has not finished fails the check above and then reads as no payload, so the test
    // goes on instead of dereferencing an empty result.
    return result->value_or(std::nullopt);
  }

  // The loop comes first because the reader and the scope refer to it; members are destroyed in
  // reverse order, so it outlives both.
  runtime::VirtualLoop loop;
  runtime::InlineRunner background;
  platform::fake::ScreenCapture screen;
  QRCodeDecoder decoder;
  FC2QRReader reader{loop, background, screen, decoder};
  runtime::TaskScope scope{loop};
};

TEST(FC2QRReaderPayloadTest, HexadecimalBecomesItsBytesAnythingElseItsUTF8) {
  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  const struct {
    const char *name;
    Bytes in;
    std::optional<Bytes> out;
  } cases[] = {
      {"64 digits", text(key), unhex(key)},
      {"trimmed first", text(" \t" + key + "\r\n"), unhex(key)},
      {"odd number of digits", text("abc"), text("abc")},
      {"not hexadecimal", text(" pair me: 12 "), text("pair me: 12")},
      {"non-ASCII text", text("Zerin TX \xE2\x9C\x93"), text("Zerin TX \xE2\x9C\x93")},
      {"only white space", text(" \n "), std::nullopt},
      {"empty", {}, std::nullopt},
      {"not UTF-8", Bytes{0xff, 0xfe, 0x41}, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FC2QRReader::payloadBytes(c.in), c.out);
  }
  // 32 bytes and not 64: the digits were decoded rather than copied as text.
  EXPECT_EQ(FC2QRReader::payloadBytes(text(key))->size(), 32u);
}

TEST(FC2QRReaderPayloadTest, OwnersContainingFocusriteInAnyCaseAreFC2) {
  for (const char *owner : {"Focusrite Control 2", "focusrite-fc2", "My FOCUSRITE tool"}) {
    EXPECT_TRUE(FC2QRReader::isFocusriteOwner(owner)) << owner;
  }
  for (const char *owner : {"", "Focus rite", "Focusrit", "Code"}) {
    EXPECT_FALSE(FC2QRReader::isFocusriteOwner(owner)) << owner;
  }
}

TEST_F(FC2QRReaderTest, ReadsTheFirstFC2WindowInListOrderThatHoldsACode) {
  // Window 2 belongs to another program although it shows a code. Windows 3 and 4 fail in
  // different ways and must be passed over, and window 6 must not be reached once 5 has given a
  // code.
  screen.setWindows({{1, "Focusrite Control 2", "Main", {}},
                     {2, "Terminal", "", {}},
                     {3, "Focusrite Control 2", "Gone", {}},
                     {4, "Focusrite Control 2", "Broken", {}},
                     {5, "Focusrite Control 2", "Pairing", {}},
                     {6, "Focusrite Control 2", "Second code", {}}});
  screen.setImage(1, picture(1)); // FC2's main window: no code in it
  screen.setImage(2, picture(2));
  screen.failCapture(3, ScreenCaptureError::noSuchWindow);
  // The header promises 100 rows of 400 bytes, 40000 in all, but there are 10.
  screen.setImage(4, {PixelFormat::rgba8, 100, 100, 400, Bytes(10)}); // too few pixels
  screen.setImage(5, picture(5));
  screen.setImage(6, picture(6));
  decoder.add(picture(2), {QRCodeDecoder::payload("terminal's code")});
  // The blank payload comes first and is skipped; the second is trimmed to "c0de" and becomes the
  // bytes c0 and de.
  decoder.add(picture(5), {QRCodeDecoder::payload("  "), QRCodeDecoder::payload("c0de\n")});
  decoder.add(picture(6), {QRCodeDecoder::payload("later")});

  EXPECT_EQ(read(), (Bytes{0xc0, 0xde}));
  // Window 3 is listed because its capture was tried, even though it failed.
  EXPECT_EQ(screen.captured(), (std::vector<std::uint64_t>{1, 3, 4, 5}));
  // The malformed image never reached the decoder.
  EXPECT_EQ(decoder.seen(), (std::vector<CapturedImage>{picture(1), picture(5)}));
  EXPECT_FALSE(reader.lastError());
}

TEST_F(FC2QRReaderTest, NoFC2WindowOrNoCodeIsNoPayloadAndNoError) {
  // At this point there is no window at all; below there is one, without a code in it.
  EXPECT_EQ(read(), std::nullopt);
  screen.setWindows({{1, "Focusrite Control 2", "", {}}});
  screen.setImage(1, picture(1));
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_FALSE(reader.lastError());
  EXPECT_EQ(reader.decode(picture(1)), std::nullopt);
}

TEST_F(FC2QRReaderTest, AScreenItCannotLookAtSetsTheScreenRecordingTextForGood) {
  screen.setWindows({{1, "Focusrite Control 2", "", {}}});
  screen.setImage(1, picture(1));
  decoder.add(picture(1), {QRCodeDecoder::payload("ab")});

  // Access given when asked: read as usual.
  screen.setAccess(ScreenCaptureAccess::denied, true);
  EXPECT_EQ(read(), (Bytes{0xab}));
  // Access was denied at first, so the reader asked for it once and then went on with the same
  // read.
  EXPECT_EQ(screen.requests(), 1u);
  EXPECT_FALSE(reader.lastError());

  // Each in the platform's words: a refusal, and no display at all (on Linux: no X11 display).
  const auto &words = platform::DesktopWords::current();
  screen.setAccess(ScreenCaptureAccess::denied);
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(reader.lastError(), words.screenCaptureDenied());
  screen.setAccess(ScreenCaptureAccess::noDisplay);
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(reader.lastError(), words.screenCaptureNoDisplay());
  EXPECT_NE(reader.lastError()->find("no X11 display"), std::string::npos);
  screen.setAccess(ScreenCaptureAccess::granted);
  EXPECT_EQ(read(), (Bytes{0xab}));
  // A later successful read does not clear the text. The pairing run relies on this to explain why
  // it found no code.
  EXPECT_EQ(reader.lastError(), words.screenCaptureNoDisplay());
}

} // namespace
} // namespace dialgrove
