#pragma once
// The pairing exchange with Focusrite Control 2's authentication agent (object 4096) over its
// plain onboarding socket: the agent must be among the root block's members; in state "ready"
// the request (the client's public key and "Tessalumen" boxed for FC2's key) waits up to 180 s
// for the user's approval in FC2; then, or at once in state "scanning", the QR code FC2 shows is
// read from its windows (40 attempts 0.75 s apart) and its payload sent back until FC2 answers
// "approved". Every outcome is a status: `connecting` once approved, else `denied` or `error`
// with the text to show. Loop thread only.

#include "companion/FC2PlainSocket.h"
#include "companion/FC2QRReader.h"
#include "companion/OCAController.h"
#include "core/FC2Endpoint.h"
#include "core/FC2SyncStatus.h"
#include "runtime/Loop.h"
#include "runtime/Task.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dialgrove::FC2Onboarding {

inline constexpr std::uint32_t authenticationAgent = 4096;
inline constexpr double approvalTimeoutSeconds = 180.0;
inline constexpr double qrAnswerTimeoutSeconds = 20.0;
inline constexpr int qrAttempts = 40;
inline constexpr double qrAttemptSeconds = 0.75;
inline constexpr const char *qrErrorText =
    "Could not read the QR code shown by Focusrite Control 2.";
inline constexpr std::size_t pairingRequestSize = 86;

// The parameters of the pairing request (86 bytes, 2 parameters): the client's public key, a
// random nonce and "Tessalumen" boxed with it for `serverPublicKey`; absent when the box cannot
// be made (a key of the wrong size or one no shared key comes from).
std::optional<std::vector<std::uint8_t>>
pairingRequest(std::span<const std::uint8_t> clientPublicKey,
               std::span<const std::uint8_t> clientSecretKey,
               std::span<const std::uint8_t> serverPublicKey);

// Makes the request for FC2's public key; it holds the client's secret key, so the exchange never
// does.
using RequestMaker =
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)>;
// Told of `waitingForApproval` and `scanningQR` as the exchange reaches them.
using StageReport = std::function<void(const FC2SyncStatus &)>;

// Opens the socket and runs the exchange on `oca`, the controller fed by that socket.
runtime::Task<FC2SyncStatus> run(runtime::Loop &loop, std::shared_ptr<FC2PlainSocket> socket,
                                 std::shared_ptr<OCAController> oca, FC2Endpoint endpoint,
                                 RequestMaker makeRequest, FC2QRReader &qrReader,
                                 StageReport report);

} // namespace dialgrove::FC2Onboarding
