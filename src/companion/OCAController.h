#pragma once
// AES70 method calls over a one-way OCP.1 pipe: numbers each command (handles from 1, one per
// command), sends it through the connection's send function, and resumes the caller with the
// response's parameter bytes, an "OCA status N" error, a time-out, or `closed` once failAll()
// tears the calls down.
//
// One controller serves one connection; its owner feeds it the received OCP.1 messages. Each
// pending call is ended exactly once, by whichever of response, time-out and failAll comes
// first; a late response finds nothing and is ignored. The owner holds the controller in a
// shared_ptr and a call in flight holds it too, so a connection that goes away leaves its calls
// to end by themselves. Loop thread only.

#include "core/Expected.h"
#include "core/FC2Error.h"
#include "runtime/Loop.h"
#include "runtime/Task.h"
#include "runtime/Waiter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dialgrove {

class OCAController : public std::enable_shared_from_this<OCAController> {
public:
  using Bytes = std::vector<std::uint8_t>;
  using Result = Expected<Bytes, FC2Error>;
  using Send = std::function<void(std::span<const std::uint8_t>)>;

  static constexpr double callTimeoutSeconds = 5.0;

  // Every connection numbers from 1; `firstHandle` lets a test start next to the wrap.
  static std::shared_ptr<OCAController> create(runtime::Loop &loop, Send send,
                                               std::uint32_t firstHandle = 1);
  OCAController(const OCAController &) = delete;
  OCAController &operator=(const OCAController &) = delete;

  // Calls method level.index of object `target` with already encoded parameters.
  runtime::Task<Result> call(std::uint32_t target, std::uint16_t level, std::uint16_t index,
                             Bytes parameters = {},
                             std::optional<std::uint8_t> parameterCount = std::nullopt,
                             double timeoutSeconds = callTimeoutSeconds);

  // One received OCP.1 unit (on the secure socket, one decrypted record). Notifications and
  // keep-alives in it are left to the owner.
  void receive(std::span<const std::uint8_t> bytes);

  // Fails every waiting call with `closed`; calls made afterwards fail at once the same way.
  void failAll();

  std::size_t pendingCount() const noexcept { return pending_.size(); }
  std::uint32_t nextHandle() const noexcept { return nextHandle_; }

private:
  struct Pending {
    runtime::Waiter<Bytes, FC2Error> waiter;
    runtime::Timer timeout;
  };

  OCAController(runtime::Loop &loop, Send send, std::uint32_t firstHandle)
      : loop_(loop), send_(std::move(send)), nextHandle_(firstHandle) {}
  static runtime::Task<Result> awaitCall(std::shared_ptr<OCAController> self,
                                         runtime::Waiter<Bytes, FC2Error> waiter);

  runtime::Loop &loop_;
  Send send_;
  std::uint32_t nextHandle_;
  std::map<std::uint32_t, Pending> pending_;
  bool torndown_ = false;
};

} // namespace dialgrove
