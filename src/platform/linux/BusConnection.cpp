/*
 * Opens sd-bus connections and runs method calls on them against a deadline. openBus yields a
 * started connection or a negative errno; callWithin then sends asynchronously on such a
 * connection and pumps it until its callback has stored the answer or time is up. Both clear their
 * out-parameter first, so it is null whenever they fail.
 */
#include "platform/linux/BusConnection.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>

namespace dialgrove::platform::linux {

int openBus(sd_bus **bus, BusKind kind, const std::optional<std::string> &address) {
  *bus = nullptr;
  if (!address) {
    return kind == BusKind::system ? sd_bus_open_system(bus) : sd_bus_open_user(bus);
  }
  int r = sd_bus_new(bus);
  if (r >= 0) {
    r = sd_bus_set_address(*bus, address->c_str());
  }
  if (r >= 0) {
    // Must precede the start: it makes sd-bus introduce itself to the bus daemon with Hello.
    r = sd_bus_set_bus_client(*bus, 1);
  }
  if (r >= 0) {
    r = sd_bus_start(*bus);
  }
  if (r < 0) {
    *bus = sd_bus_unref(*bus);
  }
  return r;
}

int callWithin(sd_bus *bus, sd_bus_message *call, std::chrono::microseconds timeout,
               sd_bus_message **reply) {
  *reply = nullptr;
  struct Answer {
    bool done = false;
    sd_bus_message *reply = nullptr;
  } answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sd_bus_slot *slot = nullptr;
  int r = sd_bus_call_async(
      bus, &slot, call,
      [](sd_bus_message *m, void *userdata, sd_bus_error *) -> int {
        auto *a = static_cast<Answer *>(userdata);
        a->done = true;
        a->reply = sd_bus_message_ref(m);
        return 0;
      },
      &answer, static_cast<std::uint64_t>(timeout.count()));
  while (r >= 0 && !answer.done) {
    // A positive result means something was processed and more may be queued, so waiting is right
    // only after 0.
    r = sd_bus_process(bus, nullptr);
    if (r != 0) {
      continue;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      r = -ETIMEDOUT;
      break;
    }
    r = sd_bus_wait(bus, static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  }
  // Dropping the slot cancels a call still pending; its callback never runs after this.
  sd_bus_slot_unref(slot);
  // An answer that already arrived outranks an error from the loop.
  if (r < 0 && !answer.done) {
    return r;
  }
  *reply = answer.reply;
  return 0;
}

} // namespace dialgrove::platform::linux
