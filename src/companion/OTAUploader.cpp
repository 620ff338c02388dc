#include "companion/OTAUploader.h"

#include "core/Overloaded.h"
#include "core/UTF8Text.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace dialgrove {

namespace {

constexpr std::string_view ellipsis = "\u2026";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters a URL may hold as they are (unreserved, reserved, and '%' of an escape).
bool isURLCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Whether `text` (scheme included) reads as a URL with a host: only URL characters, well-formed
// escapes, a non-empty host and a numeric port if one is given.
bool isUsableURL(std::string_view text, std::size_t schemeLength) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isURLCharacter(text[i])) {
      return false;
    }
    if (text[i] == '%' &&
        (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
      return false;
    }
  }
  std::string_view authority = text.substr(schemeLength);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return false;
    }
    port = rest.empty() ? rest : rest.substr(1);
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]" ||
      (host.find_first_of("[]") != std::string_view::npos && !host.starts_with('['))) {
    return false;
  }
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string textOf(const std::vector<std::uint8_t> &body) {
  if (!UTF8Text::isValid(body)) {
    return {};
  }
  return std::string(body.begin(), body.end());
}

std::string lastPathComponent(const std::filesystem::path &file) {
  std::filesystem::path path = file;
  while (!path.empty() && !path.has_filename() && path.has_relative_path()) {
    path = path.parent_path();
  }
  return path.filename().string();
}

struct ImageRead {
  std::vector<std::uint8_t> bytes;
  std::uintmax_t byteCount = 0; // the file's size, also when it is too large to be kept
};

// The image, read whole unless it is larger than the puck takes: then only its size counts.
Expected<ImageRead, OTAUploaderError> readImage(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return Unexpected(OTAUploaderError::unreadableFile());
  }
  ImageRead image;
  constexpr std::size_t keep = OTAUploader::maxImageBytes + 1;
  image.bytes.resize(keep);
  in.read(reinterpret_cast<char *>(image.bytes.data()), static_cast<std::streamsize>(keep));
  if (in.bad()) {
    return Unexpected(OTAUploaderError::unreadableFile());
  }
  image.bytes.resize(static_cast<std::size_t>(in.gcount()));
  image.byteCount = image.bytes.size();
  if (image.bytes.size() < keep && !in.eof()) {
    // A read that stops short of the end (a folder, a device fault) is no image.
    return Unexpected(OTAUploaderError::unreadableFile());
  }
  if (image.bytes.size() == keep) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!error && size > image.byteCount) {
      image.byteCount = size;
    }
  }
  return image;
}

} // namespace

std::string describe(const OTAUploaderError &error) {
  return std::visit(Overloaded{
                        [](const OTAUploaderError::InvalidHost &e) {
                          return "Invalid OTA host address: " + e.host;
                        },
                        [](const OTAUploaderError::InvalidImageSize &e) {
                          return "Firmware image size (" + std::to_string(e.byteCount) +
                                 " bytes) must be between 1 byte and 4 MiB.";
                        },
                        [](const OTAUploaderError::HTTPError &e) {
                          return "OTA HTTP " + std::to_string(e.statusCode) + ": " + e.message;
                        },
                        [](const OTAUploaderError::UnreadableFile &) {
                          return std::string("Could not read firmware binary file.");
                        },
                    },
                    error.kind);
}

OTAUploader::OTAUploader(runtime::Loop &loop, platform::HTTPClient &http, platform::SystemLog *log,
                         Timeouts timeouts)
    : loop_(loop), http_(http), log_(log), timeouts_(timeouts) {}

std::optional<std::string> OTAUploader::makeURL(std::string_view host, std::string_view path) {
  if (host.empty()) {
    return std::nullopt;
  }
  std::string url;
  std::size_t schemeLength = 0;
  if (host.starts_with("http://") || host.starts_with("https://")) {
    url = std::string(host);
    schemeLength = host.find("//") + 2;
  } else {
    url = "http://" + std::string(host);
    schemeLength = 7;
  }
  url += path;
  if (!isUsableURL(url, schemeLength)) {
    return std::nullopt;
  }
  return url;
}

void OTAUploader::fetchInfo(std::optional<std::string> host) {
  const std::string trimmed = UTF8Text::trimWhitespaceAndNewlines(host ? *host : *targetHost);
  const auto url = makeURL(trimmed, "/info");
  if (!url) {
    lastError = describe(OTAUploaderError::invalidHost(trimmed));
    logFailure(*lastError.get());
    return;
  }
  isChecking = true;
  lastError = std::nullopt;
  statusMessage = "Querying " + *url + std::string(ellipsis);

  platform::HTTPRequest request;
  request.method = "GET";
  request.url = *url;
  request.idleTimeoutSeconds = timeouts_.requestTimeoutSeconds;
  request.totalTimeoutSeconds = timeouts_.resourceTimeoutSeconds;
  http_.send(std::move(request), lifetime_.guard([this](platform::HTTPClient::Result result) {
    finishInfo(std::move(result));
  }));
}

void OTAUploader::finishInfo(platform::HTTPClient::Result result) {
  if (!result) {
    failInfo(result.error().description);
    return;
  }
  if (result->statusCode < 200 || result->statusCode > 299) {
    failInfo(describe(OTAUploaderError::httpError(result->statusCode, textOf(result->body))));
    return;
  }
  auto info = OTAEndpointInfo::decode(std::span<const std::uint8_t>(result->body));
  if (!info) {
    failInfo(info.error().description);
    return;
  }
  statusMessage = "Ready: " + info->product + " v" + info->version + " (" + info->slot + ", " +
                  info->model + ")";
  remoteInfo = std::move(*info);
  isChecking = false;
}

void OTAUploader::failInfo(const std::string &description) {
  lastError = description;
  statusMessage = std::nullopt;
  logFailure(description);
  isChecking = false;
}

void OTAUploader::uploadFirmware(const std::filesystem::path &file,
                                 std::optional<std::string> host) {
  const std::string trimmed = UTF8Text::trimWhitespaceAndNewlines(host ? *host : *targetHost);
  const auto url = makeURL(trimmed, "/ota");
  if (!url) {
    lastError = describe(OTAUploaderError::invalidHost(trimmed));
    logFailure(*lastError.get());
    return;
  }
  isUploading = true;
  progress = 0.0;
  lastError = std::nullopt;
  statusMessage = "Reading " + lastPathComponent(file) + std::string(ellipsis);

  auto image = readImage(file);
  if (!image) {
    failUpload(describe(image.error()));
    return;
  }
  if (image->byteCount == 0 || image->byteCount > maxImageBytes) {
    failUpload(describe(OTAUploaderError::invalidImageSize(image->byteCount)));
    return;
  }

  platform::HTTPRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers = {{"Content-Type", "application/octet-stream"},
                     {"Content-Length", std::to_string(image->byteCount)}};
  request.body = std::move(image->bytes);
  request.idleTimeoutSeconds = timeouts_.uploadTimeoutSeconds;
  request.totalTimeoutSeconds = timeouts_.resourceTimeoutSeconds;
  statusMessage = "Uploading " + std::to_string(image->byteCount) + " bytes to " + trimmed +
                  std::string(ellipsis);
  http_.send(std::move(request), lifetime_.guard([this](platform::HTTPClient::Result result) {
    finishUpload(std::move(result));
  }),
             progressReceiver());
}

platform::HTTPClient::Progress OTAUploader::progressReceiver() {
  // May run on any thread and after this uploader is gone: it touches nothing of it there.
  return [&loop = loop_, alive = lifetime_.weak(), self = this](std::int64_t sent,
                                                                std::int64_t total) {
    if (total < 1) {
      return;
    }
    const double fraction =
        std::clamp(static_cast<double>(sent) / static_cast<double>(total), 0.0, 1.0);
    loop.post([alive, self, fraction] {
      // A straggler from an upload that has already ended changes nothing.
      if (alive.alive() && *self->isUploading) {
        self->progress = fraction;
      }
    });
  };
}

void OTAUploader::finishUpload(platform::HTTPClient::Result result) {
  if (!result) {
    failUpload(result.error().description);
    return;
  }
  if (result->statusCode < 200 || result->statusCode > 299) {
    failUpload(describe(OTAUploaderError::httpError(result->statusCode, textOf(result->body))));
    return;
  }
  progress = 1.0;
  statusMessage = std::string(uploadCompleteMessage);
  isUploading = false;
}

void OTAUploader::failUpload(const std::string &description) {
  lastError = description;
  statusMessage = std::nullopt;
  logFailure(description);
  isUploading = false;
}

void OTAUploader::logFailure(const std::string &description) {
  if (log_ != nullptr) {
    log_->error("Tessalumen OTA: " + description);
  }
}

} // namespace dialgrove
