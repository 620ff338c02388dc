// Builds every command the host writes to the puck from arbitrary texts (names and passwords come
// from users and system tools) and checks what would be written: valid JSON of the expected
// keys, texts cut to the firmware limits at scalar boundaries, and no adoption payload past the
// size limit.

#include "core/AdoptionLimits.h"
#include "core/ProvisionCommand.h"
#include "core/PuckWiFiConfigCommand.h"
#include "core/UTF8Text.h"
#include "core/WiFiProvisionRequest.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

nlohmann::json parsed(const std::vector<std::uint8_t> &bytes) {
  auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  check(j.is_object());
  return j;
}

// The field is a prefix of the given text, at most maxBytes long.
void checkCut(const nlohmann::json &field, std::string_view original, std::size_t maxBytes) {
  const auto &s = field.get_ref<const std::string &>();
  check(s.size() <= maxBytes);
  check(original.substr(0, s.size()) == s);
  check(dialgrove::UTF8Text::isValid(s));
}

// Compact, keys sorted, and slashes escaped only where asked: the bytes equal the writer's own
// rendering of what they parse to.
bool isCanonical(const std::vector<std::uint8_t> &bytes, const nlohmann::json &j,
                 bool escapedSlashes) {
  std::string expected;
  for (char c : j.dump()) {
    if (c == '/' && escapedSlashes) {
      expected += '\\';
    }
    expected += c;
  }
  return std::string(bytes.begin(), bytes.end()) == expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace dialgrove;
  if (size < 2) {
    return 0;
  }
  const std::uint8_t selector = data[0];
  const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
  const std::size_t cut = rest.find('\0');
  const std::string a(rest.substr(0, cut));
  const std::string b(cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1));
  const Model model = allModels[selector % allModels.size()];

  // truncateUTF8: a prefix, within the limit, never splitting a valid scalar.
  const int limit = selector % 70;
  const std::string truncated = ProvisionCommand::truncateUTF8(a, limit);
  check(truncated.size() <= static_cast<std::size_t>(limit));
  check(std::string_view(a).substr(0, truncated.size()) == truncated);
  if (UTF8Text::isValid(a)) {
    check(UTF8Text::isValid(truncated));
  }

  if (const auto bytes = ProvisionCommand::adopt(a, b, model).encodeJSON()) {
    check(bytes->size() <= static_cast<std::size_t>(AdoptionLimits::maxControlPayloadBytes));
    const auto j = parsed(*bytes);
    check(j.at("cmd") == "adopt" && j.at("model") == rawValue(model));
    check(!j.at("host_id").get_ref<const std::string &>().empty());
    checkCut(j.at("host_name"), b, AdoptionLimits::maxHostNameBytes);
    check(isCanonical(*bytes, j, false));
  } else {
    check(!bytes.error().description().empty());
  }

  if (const auto bytes = ProvisionCommand::enterOTA(a, b).encodeJSON()) {
    const auto j = parsed(*bytes);
    if (j.contains("ssid")) {
      checkCut(j.at("ssid"), a, AdoptionLimits::maxSSIDBytes);
      checkCut(j.at("pass"), b, AdoptionLimits::maxPassBytes);
    } else {
      check(j.size() == 1);
    }
    check(isCanonical(*bytes, j, false));
  }

  if (const auto bytes = PuckWiFiConfigCommand::connect(a, b).encode()) {
    const auto j = parsed(*bytes);
    check(j.size() == 2);
    checkCut(j.at("password"), b, AdoptionLimits::maxPassBytes);
    check(j.at("ssid").get_ref<const std::string &>().size() <=
          static_cast<std::size_t>(AdoptionLimits::maxSSIDBytes));
    check(isCanonical(*bytes, j, true));
  }

  const auto decision = WiFiProvisionRequest::evaluate(a, b, selector & 1, selector & 2);
  check(decision.rejectionMessage().has_value() == (decision.send() == nullptr));
  if (const auto *send = decision.send()) {
    check(!send->ssid.empty() && !send->payload.empty());
  }
  return 0;
}
