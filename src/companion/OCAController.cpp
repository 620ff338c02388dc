#include "companion/OCAController.h"

#include "core/OCP1Codec.h"

#include <string>
#include <utility>
#include <variant>

namespace dialgrove {

std::shared_ptr<OCAController> OCAController::create(runtime::Loop &loop, Send send,
                                                     std::uint32_t firstHandle) {
  return std::shared_ptr<OCAController>(new OCAController(loop, std::move(send), firstHandle));
}

runtime::Task<OCAController::Result> OCAController::call(std::uint32_t target, std::uint16_t level,
                                                         std::uint16_t index, Bytes parameters,
                                                         std::optional<std::uint8_t> parameterCount,
                                                         double timeoutSeconds) {
  runtime::Waiter<Bytes, FC2Error> waiter(loop_);
  if (torndown_) {
    waiter.fail(FC2Error::closed());
    return awaitCall(shared_from_this(), waiter);
  }
  const std::uint32_t handle = nextHandle_++; // wraps from 4294967295 to 0, as on the wire
  const auto message = OCP1::command(handle, target, level, index, parameters, parameterCount);
  std::weak_ptr<OCAController> weak = weak_from_this();
  auto timer = loop_.after(timeoutSeconds, [weak, handle] {
    const auto self = weak.lock();
    if (!self) {
      return;
    }
    const auto it = self->pending_.find(handle);
    if (it == self->pending_.end()) {
      return;
    }
    auto entry = std::move(it->second);
    self->pending_.erase(it);
    entry.waiter.fail(FC2Error::timeout());
  });
  // A handle that wrapped round onto a call still waiting replaces it; that call then ends by
  // its own time-out, which finds the newer entry gone or answered.
  pending_.insert_or_assign(handle, Pending{waiter, std::move(timer)});
  if (send_) {
    send_(message);
  }
  return awaitCall(shared_from_this(), waiter);
}

runtime::Task<OCAController::Result>
OCAController::awaitCall(std::shared_ptr<OCAController> self,
                         runtime::Waiter<Bytes, FC2Error> waiter) {
  auto result = co_await waiter;
  self.reset();
  co_return result;
}

void OCAController::receive(std::span<const std::uint8_t> bytes) {
  for (const OCP1::PDU &pdu : OCP1::decode(bytes)) {
    const auto *response = std::get_if<OCP1::Response>(&pdu);
    if (!response) {
      continue;
    }
    const auto it = pending_.find(response->handle);
    if (it == pending_.end()) {
      continue;
    }
    auto entry = std::move(it->second);
    pending_.erase(it);
    entry.timeout.cancel();
    if (response->status != 0) {
      entry.waiter.fail(FC2Error::message("OCA status " + std::to_string(response->status)));
    } else {
      entry.waiter.complete(Bytes(response->parameters.begin(), response->parameters.end()));
    }
  }
}

void OCAController::failAll() {
  torndown_ = true;
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto &[handle, entry] : pending) {
    entry.timeout.cancel();
    entry.waiter.fail(FC2Error::closed());
  }
}

} // namespace dialgrove
