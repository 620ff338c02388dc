#pragma once
// Firmware upload over HTTP to the puck's own web server (on its update-mode access point, or on
// the user's network): asks the puck what it runs (GET /info) and sends it a firmware image
// (POST /ota). The legacy path beside the Bluetooth-driven update.
//
// Main thread only. The operations return at once; their outcome is only in the published
// values. Every failure ends in `lastError` (with `statusMessage` cleared) and a log line; a
// failed query keeps the last good `remoteInfo`. Nothing prevents a second call while one runs;
// the panel disables its controls instead.

#include "core/AdoptionLimits.h"
#include "core/OTAEndpointInfo.h"
#include "platform/HTTPClient.h"
#include "platform/SystemLog.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dialgrove {

struct OTAUploaderError {
  struct InvalidHost {
    std::string host; // trimmed
  };
  struct InvalidImageSize {
    std::uintmax_t byteCount;
  };
  struct HTTPError {
    int statusCode;
    std::string message;
  };
  struct UnreadableFile {};

  std::variant<InvalidHost, InvalidImageSize, HTTPError, UnreadableFile> kind;

  static OTAUploaderError invalidHost(std::string host) { return {InvalidHost{std::move(host)}}; }
  static OTAUploaderError invalidImageSize(std::uintmax_t count) {
    return {InvalidImageSize{count}};
  }
  static OTAUploaderError httpError(int statusCode, std::string message) {
    return {HTTPError{statusCode, std::move(message)}};
  }
  static OTAUploaderError unreadableFile() { return {UnreadableFile{}}; }
};

// The text shown to the user and stored in `lastError`.
std::string describe(const OTAUploaderError &error);

// The uploader's HTTP limits: a request fails after `requestTimeoutSeconds` without data
// (`uploadTimeoutSeconds` for the image upload) or after `resourceTimeoutSeconds` in all.
struct OTAUploaderTimeouts {
  double requestTimeoutSeconds = 30.0;
  double uploadTimeoutSeconds = 60.0;
  double resourceTimeoutSeconds = 180.0;
};

class OTAUploader {
public:
  using Timeouts = OTAUploaderTimeouts;

  static constexpr std::size_t maxImageBytes = AdoptionLimits::maxOTAImageBytes;
  // The status message once the puck has accepted an image.
  static constexpr std::string_view uploadCompleteMessage =
      "Upload complete (OK). Zerin TX is rebooting into the new slot.";

  // `log` (optional) receives one line per failure.
  OTAUploader(runtime::Loop &loop, platform::HTTPClient &http, platform::SystemLog *log = nullptr,
              Timeouts timeouts = {});
  OTAUploader(const OTAUploader &) = delete;
  OTAUploader &operator=(const OTAUploader &) = delete;

  // Fired after any published value changes.
  runtime::Signal<> changed;
  // The host the user targets; the panel edits it.
  runtime::Published<std::string> targetHost{changed,
                                             std::string(AdoptionLimits::defaultSoftAPHost)};
  runtime::Published<bool> isChecking{changed, false};
  runtime::Published<bool> isUploading{changed, false};
  // Fraction of the image body sent, 0 to 1.
  runtime::Published<double> progress{changed, 0.0};
  // Last successful /info answer; kept across later failures.
  runtime::Published<std::optional<OTAEndpointInfo>> remoteInfo{changed, std::nullopt};
  runtime::Published<std::optional<std::string>> statusMessage{changed, std::nullopt};
  runtime::Published<std::optional<std::string>> lastError{changed, std::nullopt};

  // Absent host: `targetHost`.
  void fetchInfo(std::optional<std::string> host = std::nullopt);
  void uploadFirmware(const std::filesystem::path &file,
                      std::optional<std::string> host = std::nullopt);

  // "http://" + host + path unless the host names http or https itself; absent for an empty
  // host and for text that is not a URL with a host.
  static std::optional<std::string> makeURL(std::string_view host, std::string_view path);

private:
  void finishInfo(platform::HTTPClient::Result result);
  void finishUpload(platform::HTTPClient::Result result);
  void failInfo(const std::string &description);
  void failUpload(const std::string &description);
  void logFailure(const std::string &description);
  platform::HTTPClient::Progress progressReceiver();

  runtime::Loop &loop_;
  platform::HTTPClient &http_;
  platform::SystemLog *log_;
  Timeouts timeouts_;
  runtime::LifetimeToken lifetime_; // declared last: expires first
};

} // namespace dialgrove
