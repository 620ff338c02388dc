#include "companion/FC2Onboarding.h"

#include "companion/FC2ObjectTree.h"
#include "core/OCP1Codec.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace dialgrove::FC2Onboarding {

std::optional<std::vector<std::uint8_t>>
pairingRequest(std::span<const std::uint8_t> clientPublicKey,
               std::span<const std::uint8_t> clientSecretKey,
               std::span<const std::uint8_t> serverPublicKey) {
  static constexpr std::string_view text = "Tessalumen";
  if (clientPublicKey.size() != crypto_box_PUBLICKEYBYTES ||
      clientSecretKey.size() != crypto_box_SECRETKEYBYTES ||
      serverPublicKey.size() != crypto_box_PUBLICKEYBYTES) {
    return std::nullopt;
  }
  std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  std::array<std::uint8_t, crypto_box_MACBYTES + text.size()> box{};
  if (crypto_box_easy(box.data(), reinterpret_cast<const std::uint8_t *>(text.data()), text.size(),
                      nonce.data(), serverPublicKey.data(), clientSecretKey.data()) != 0) {
    return std::nullopt;
  }
  // Two OcaStrings of raw bytes: the key, then the nonce followed by the box.
  std::vector<std::uint8_t> out;
  out.reserve(pairingRequestSize);
  OCP1::appendU16(static_cast<std::uint16_t>(clientPublicKey.size()), out);
  out.insert(out.end(), clientPublicKey.begin(), clientPublicKey.end());
  OCP1::appendU16(static_cast<std::uint16_t>(nonce.size() + box.size()), out);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), box.begin(), box.end());
  return out;
}

runtime::Task<FC2SyncStatus> run(runtime::Loop &loop, std::shared_ptr<FC2PlainSocket> socket,
                                 std::shared_ptr<OCAController> oca, FC2Endpoint endpoint,
                                 RequestMaker makeRequest, FC2QRReader &qrReader,
                                 StageReport report) {
  const auto failed = [](const std::string &text) {
    return FC2SyncStatus::error("Pairing failed: " + text);
  };
  if (const auto opened = co_await socket->open(); !opened) {
    co_return failed(opened.error().description());
  }
  const auto members = co_await oca->call(FC2ObjectTree::rootBlock, 3, 5);
  if (!members) {
    co_return failed(members.error().description());
  }
  const auto onos = OCP1::parseMemberList(*members);
  if (std::find(onos.begin(), onos.end(), authenticationAgent) == onos.end()) {
    co_return failed("Focusrite Control 2 did not expose its authentication agent.");
  }
  const auto state = co_await oca->call(authenticationAgent, 3, 3);
  if (!state) {
    co_return failed(state.error().description());
  }
  const std::string onboarding = OCP1::readString(*state).value_or("");
  if (onboarding == "ready") {
    auto request = makeRequest(endpoint.serverPublicKey);
    if (!request) {
      co_return failed("Could not encrypt the pairing request.");
    }
    report(FC2SyncStatus(FC2SyncStatus::Kind::waitingForApproval));
    const auto answer = co_await oca->call(authenticationAgent, 3, 1, std::move(*request), 2,
                                           approvalTimeoutSeconds);
    if (!answer) {
      co_return failed(answer.error().description());
    }
    const std::string word = OCP1::readString(*answer).value_or("");
    if (word != "approved") {
      co_return FC2SyncStatus::denied("Pairing " + (word.empty() ? std::string("declined") : word) +
                                      " in Focusrite Control 2");
    }
  } else if (onboarding != "scanning") {
    co_return failed("Focusrite Control 2 onboarding is " + onboarding + ".");
  }

  report(FC2SyncStatus(FC2SyncStatus::Kind::scanningQR));
  std::string last;
  for (int attempt = 0; attempt < qrAttempts; ++attempt) {
    if (const auto payload = co_await qrReader.readQRFromFocusriteWindows()) {
      const auto answer = co_await oca->call(authenticationAgent, 3, 2, OCP1::ocaString(*payload),
                                             1, qrAnswerTimeoutSeconds);
      if (!answer) {
        co_return failed(answer.error().description());
      }
      last = OCP1::readString(*answer).value_or("");
      if (last == "approved") {
        co_return FC2SyncStatus::connecting();
      }
    }
    co_await runtime::sleep(loop, qrAttemptSeconds);
  }
  co_return FC2SyncStatus::error(qrReader.lastError().value_or(qrErrorText));
}

} // namespace dialgrove::FC2Onboarding
