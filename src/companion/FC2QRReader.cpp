#include "companion/FC2QRReader.h"

#include "core/Hex.h"
#include "core/UTF8Text.h"
#include "platform/DesktopWords.h"

#include <algorithm>
#include <utility>

namespace dialgrove {

namespace {

bool isSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char foldASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

FC2QRReader::FC2QRReader(runtime::Loop &loop, runtime::BackgroundRunner &background,
                         platform::ScreenCapture &screen, platform::QRCodeDecoder &decoder)
    : loop_(loop), background_(background), screen_(screen), decoder_(decoder) {}

runtime::Task<std::optional<FC2QRReader::Bytes>> FC2QRReader::readQRFromFocusriteWindows() {
  auto job = [&screen = screen_, &decoder = decoder_] { return readNow(screen, decoder); };
  Reading reading = co_await runtime::inBackground(background_, loop_, std::move(job));
  if (reading.noAccess) {
    lastError_ = std::move(reading.noAccess);
  }
  co_return std::move(reading.payload);
}

std::optional<FC2QRReader::Bytes> FC2QRReader::decode(const platform::CapturedImage &image) {
  return firstPayload(decoder_, image);
}

FC2QRReader::Reading FC2QRReader::readNow(platform::ScreenCapture &screen,
                                          platform::QRCodeDecoder &decoder) {
  using Access = platform::ScreenCaptureAccess;
  const auto &words = platform::DesktopWords::current();
  Access access = screen.preflightAccess();
  if (access != Access::granted) {
    access = screen.requestAccess();
  }
  switch (access) {
  case Access::granted:
    break;
  case Access::denied:
    return {std::nullopt, words.screenCaptureDenied()};
  case Access::noDisplay:
    return {std::nullopt, words.screenCaptureNoDisplay()};
  }
  const auto windows = screen.onScreenWindows();
  if (!windows) {
    // The display went away or access was withdrawn since the check.
    switch (windows.error()) {
    case platform::ScreenCaptureError::noDisplay:
      return {std::nullopt, words.screenCaptureNoDisplay()};
    case platform::ScreenCaptureError::accessDenied:
      return {std::nullopt, words.screenCaptureDenied()};
    case platform::ScreenCaptureError::noSuchWindow:
    case platform::ScreenCaptureError::captureFailed:
    case platform::ScreenCaptureError::tooLarge:
      return {};
    }
    return {};
  }
  for (const platform::ScreenWindow &window : *windows) {
    if (!isFocusriteOwner(window.ownerName)) {
      continue;
    }
    const auto image = screen.captureWindow(window.id);
    if (!image) {
      continue; // gone or unmapped meanwhile, or too large: the next window may still hold it
    }
    if (auto payload = firstPayload(decoder, *image)) {
      return {std::move(payload), std::nullopt};
    }
  }
  return {};
}

std::optional<FC2QRReader::Bytes> FC2QRReader::firstPayload(platform::QRCodeDecoder &decoder,
                                                            const platform::CapturedImage &image) {
  if (!platform::isWellFormed(image)) {
    return std::nullopt;
  }
  for (const platform::QRPayload &text : decoder.decode(image)) {
    if (auto bytes = payloadBytes(text)) {
      return bytes;
    }
  }
  return std::nullopt;
}

std::optional<FC2QRReader::Bytes> FC2QRReader::payloadBytes(std::span<const std::uint8_t> text) {
  auto begin = text.begin();
  auto end = text.end();
  while (begin != end && isSpace(*begin)) {
    ++begin;
  }
  while (end != begin && isSpace(*(end - 1))) {
    --end;
  }
  if (begin == end) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> trimmed(begin, end);
  if (!UTF8Text::isValid(trimmed)) {
    return std::nullopt;
  }
  const std::string_view asText(reinterpret_cast<const char *>(trimmed.data()), trimmed.size());
  if (auto bytes = unhex(asText)) {
    return bytes;
  }
  return Bytes(trimmed.begin(), trimmed.end());
}

bool FC2QRReader::isFocusriteOwner(std::string_view owner) {
  const auto found =
      std::search(owner.begin(), owner.end(), ownerNamePart.begin(), ownerNamePart.end(),
                  [](char a, char b) { return foldASCII(a) == foldASCII(b); });
  return found != owner.end();
}

} // namespace dialgrove
