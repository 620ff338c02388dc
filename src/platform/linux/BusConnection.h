#pragma once
// sd-bus connections and calls with a deadline of their own: the system's or the user's session
// bus, or the bus at a given address (tests run their own dbus-daemon). A call is driven by hand
// up to its deadline, authentication included: sd-bus's blocking calls would wait out its own
// 90-second authentication time-out on a bus socket that accepts but never answers.

#include <chrono>
#include <optional>
#include <string>

struct sd_bus;
struct sd_bus_message;

namespace dialgrove::platform::linux {

enum class BusKind { system, user };

// 0 or more with *bus set; a negative errno with *bus null. The caller owns the connection.
int openBus(sd_bus **bus, BusKind kind, const std::optional<std::string> &address);

// Sends `call` and waits up to `timeout` for its answer: 0 with *reply set (a method error is a
// reply too, the time-out sd-bus reports itself included: sd_bus_message_is_method_error tells);
// -ETIMEDOUT when none came in time; another negative errno when the connection failed. The
// caller owns the reply.
int callWithin(sd_bus *bus, sd_bus_message *call, std::chrono::microseconds timeout,
               sd_bus_message **reply);

} // namespace dialgrove::platform::linux
