#pragma once
// Reads the QR code that Focusrite Control 2 shows while pairing: finds FC2's on-screen windows
// (those whose owner name contains "Focusrite", in any letter case), captures each alone and
// decodes the first QR code found. A payload of hexadecimal digits comes back as the bytes it
// spells, any other payload as its UTF-8 bytes, trimmed of white space either way.
//
// The screen and the decoder block, so a read runs on the background runner and its result
// comes back on the loop. A screen that cannot be looked at sets `lastError` to the platform's
// text for it (the system refuses access: the screen-recording text; no display to look at:
// that text), which stays for the rest of the process
// (the owner keeps one reader for the whole process). Malformed images, windows of any size and
// codes that hold nothing give no payload, never an error. The seams must outlive every read;
// loop thread only, apart from the background job.

#include "platform/QRCodeDecoder.h"
#include "platform/ScreenCapture.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/Loop.h"
#include "runtime/Task.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

class FC2QRReader {
public:
  using Bytes = std::vector<std::uint8_t>;

  static constexpr std::string_view ownerNamePart = "Focusrite";

  FC2QRReader(runtime::Loop &loop, runtime::BackgroundRunner &background,
              platform::ScreenCapture &screen, platform::QRCodeDecoder &decoder);
  FC2QRReader(const FC2QRReader &) = delete;
  FC2QRReader &operator=(const FC2QRReader &) = delete;

  // The payload of the first QR code in one of FC2's windows, or absent.
  runtime::Task<std::optional<Bytes>> readQRFromFocusriteWindows();

  // The payload of the first QR code in `image` that holds something, or absent. Blocks.
  std::optional<Bytes> decode(const platform::CapturedImage &image);

  // Set once the screen could not be looked at; never cleared.
  const std::optional<std::string> &lastError() const noexcept { return lastError_; }

  // A decoded QR text as the bytes FC2 expects back: trimmed, then unhexed when it is valid
  // hexadecimal, else as it is. Absent when nothing is left or the text is not UTF-8.
  static std::optional<Bytes> payloadBytes(std::span<const std::uint8_t> text);
  // Whether `owner` names Focusrite Control 2 (contains "Focusrite", any letter case).
  static bool isFocusriteOwner(std::string_view owner);

private:
  struct Reading {
    std::optional<Bytes> payload;
    // Why the screen could not be looked at, in the platform's words.
    std::optional<std::string> noAccess;
  };
  static Reading readNow(platform::ScreenCapture &screen, platform::QRCodeDecoder &decoder);
  static std::optional<Bytes> firstPayload(platform::QRCodeDecoder &decoder,
                                           const platform::CapturedImage &image);

  runtime::Loop &loop_;
  runtime::BackgroundRunner &background_;
  platform::ScreenCapture &screen_;
  platform::QRCodeDecoder &decoder_;
  std::optional<std::string> lastError_;
};

} // namespace dialgrove
