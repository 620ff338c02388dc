#include "platform/linux/SingleInstance.h"

#include "platform/StandardPaths.h"
#include "platform/linux/BusConnection.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

// RequestName's flag and answers (the D-Bus specification's values).
constexpr std::uint32_t doNotQueue = 4;
constexpr std::uint32_t primaryOwner = 1;
constexpr std::uint32_t nameExists = 3;
constexpr std::uint32_t alreadyOwner = 4;

constexpr const char *lockName = "dialgrove-companion.lock";
constexpr const char *socketName = "dialgrove-companion.socket";
constexpr char handedOverReply[] = "ok\n";

std::string errnoText(int error) {
  return std::strerror(error < 0 ? -error : error);
}

std::string replyError(sd_bus_message *reply) {
  const sd_bus_error *error = sd_bus_message_get_error(reply);
  if (error == nullptr) {
    return "an error without a name";
  }
  return std::string(error->name ? error->name : "") + ": " +
         (error->message ? error->message : "");
}

bool socketAddress(const std::filesystem::path &path, sockaddr_un &address) {
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return false;
  }
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

} // namespace

SingleInstance::SingleInstance() : SingleInstance(Options{}) {}

SingleInstance::SingleInstance(Options options) : options_(std::move(options)) {
  if (!options_.runtimeDir) {
    options_.runtimeDir = StandardPaths::currentUser().runtimeDir();
  }
}

SingleInstance::~SingleInstance() {
  sd_bus_slot_unref(object_);
  sd_bus_flush_close_unref(bus_);
  if (listener_.valid() && !socketPath_.empty()) {
    ::unlink(socketPath_.c_str());
  }
}

SingleInstance::ClaimResult SingleInstance::claim() {
  if (options_.useBus) {
    const int r = openBus(&bus_, BusKind::user, options_.busAddress);
    if (r >= 0) {
      return claimName();
    }
  }
  return claimLock();
}

SingleInstance::ClaimResult SingleInstance::claimName() {
  static const sd_bus_vtable showVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ShowPopover", "", "", &SingleInstance::onShowPopover,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  // The object first, so a hand-over that arrives right after the name is taken finds it.
  int r = sd_bus_add_object_vtable(bus_, &object_, objectPath, interfaceName, showVtable, this);
  sd_bus_message *call = nullptr;
  if (r >= 0) {
    r = sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName");
  }
  if (r >= 0) {
    r = sd_bus_message_append(call, "su", busName, doNotQueue);
  }
  sd_bus_message *reply = nullptr;
  if (r >= 0) {
    r = callWithin(bus_, call, options_.answerTimeout, &reply);
  }
  sd_bus_message_unref(call);
  std::uint32_t answer = 0;
  if (r >= 0 && !sd_bus_message_is_method_error(reply, nullptr)) {
    r = sd_bus_message_read(reply, "u", &answer);
  } else if (r >= 0) {
    r = -EACCES; // the bus refused the name (its policy)
  }
  sd_bus_message_unref(reply);
  if (answer == primaryOwner || answer == alreadyOwner) {
    description_ = "D-Bus name " + std::string(busName) + " on the session bus";
    return Claim::first;
  }
  if (r < 0 || answer != nameExists) {
    // A bus that cannot give the name guards nothing: the lock does instead.
    object_ = sd_bus_slot_unref(object_);
    bus_ = sd_bus_flush_close_unref(bus_);
    return claimLock();
  }

  // Another start owns it: ask that one to show its popover.
  sd_bus_slot_unref(std::exchange(object_, nullptr));
  r = sd_bus_message_new_method_call(bus_, &call, busName, objectPath, interfaceName,
                                     "ShowPopover");
  if (r >= 0) {
    r = callWithin(bus_, call, options_.answerTimeout, &reply);
  }
  sd_bus_message_unref(call);
  std::string why;
  if (r < 0) {
    why = errnoText(r);
  } else if (sd_bus_message_is_method_error(reply, nullptr)) {
    why = replyError(reply);
  }
  sd_bus_message_unref(reply);
  if (!why.empty()) {
    return Unexpected("another dialgrove-companion owns " + std::string(busName) +
                      " but did not answer: " + why);
  }
  description_ = "handed over through the D-Bus name " + std::string(busName);
  return Claim::handedOver;
}

SingleInstance::ClaimResult SingleInstance::claimLock() {
  if (!options_.runtimeDir) {
    description_ = "nothing: no session bus and no XDG_RUNTIME_DIR";
    return Claim::first;
  }
  const auto lockPath = *options_.runtimeDir / lockName;
  const auto socketPath = *options_.runtimeDir / socketName;
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) {
    description_ = "nothing: no session bus, and the lock " + lockPath.string() +
                   " cannot be opened: " + errnoText(errno);
    return Claim::first;
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return handOverBySocket(socketPath);
    }
    description_ = "nothing: no session bus, and the lock " + lockPath.string() +
                   " cannot be taken: " + errnoText(errno);
    return Claim::first;
  }
  lock_ = std::move(lock);
  description_ = "lock " + lockPath.string();

  // The lock is ours, so a socket left there is a dead start's.
  sockaddr_un address{};
  if (!socketAddress(socketPath, address)) {
    description_ += " (no hand-over: the socket's path is too long)";
    return Claim::first;
  }
  ::unlink(socketPath.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    description_ += " (no hand-over: " + socketPath.string() + ": " + errnoText(errno) + ")";
    return Claim::first;
  }
  listener_ = std::move(listener);
  socketPath_ = socketPath;
  return Claim::first;
}

SingleInstance::ClaimResult SingleInstance::handOverBySocket(const std::filesystem::path &socket) {
  const std::string failed =
      "another dialgrove-companion holds the lock in " + options_.runtimeDir->string() + " but ";
  sockaddr_un address{};
  if (!socketAddress(socket, address)) {
    return Unexpected(failed + "its socket's path is too long");
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    return Unexpected(failed + "cannot be reached at " + socket.string() + ": " + errnoText(errno));
  }
  pollfd ready{fd.get(), POLLIN, 0};
  const int waited = ::poll(&ready, 1, static_cast<int>(options_.answerTimeout.count()));
  char reply[sizeof handedOverReply] = {};
  const ssize_t n = waited > 0 ? ::read(fd.get(), reply, sizeof reply - 1) : -1;
  if (n != static_cast<ssize_t>(sizeof handedOverReply - 1) ||
      std::memcmp(reply, handedOverReply, sizeof handedOverReply - 1) != 0) {
    return Unexpected(failed + "did not answer at " + socket.string());
  }
  description_ = "handed over through " + socket.string();
  return Claim::handedOver;
}

runtime::ReadWatch SingleInstance::serve(runtime::Loop &loop, std::function<void()> onHandOver) {
  loop_ = &loop;
  onHandOver_ = std::move(onHandOver);
  if (bus_ != nullptr && object_ != nullptr) {
    auto watch = loop.watchReadable(sd_bus_get_fd(bus_), [this] { readBus(); });
    // What arrived during the claim is already buffered and would not wake the watch.
    readBus();
    return watch;
  }
  if (listener_.valid()) {
    return loop.watchReadable(listener_.get(), [this] { acceptHandOvers(); });
  }
  return {};
}

void SingleInstance::readBus() {
  int r = 0;
  do {
    r = sd_bus_process(bus_, nullptr);
  } while (r > 0);
  // Outside sd_bus_process: the popover's showing may take a while and may run the loop.
  handOver();
}

void SingleInstance::acceptHandOvers() {
  for (;;) {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid()) {
      break;
    }
    // Only this user can reach the runtime folder; the connection itself is the request.
    [[maybe_unused]] const ssize_t written =
        ::send(client.get(), handedOverReply, sizeof handedOverReply - 1, MSG_NOSIGNAL);
    pendingHandOver_ = true;
  }
  handOver();
}

void SingleInstance::handOver() {
  if (pendingHandOver_ && onHandOver_) {
    pendingHandOver_ = false;
    onHandOver_();
  }
}

int SingleInstance::onShowPopover(sd_bus_message *message, void *self, sd_bus_error *) {
  static_cast<SingleInstance *>(self)->pendingHandOver_ = true;
  return sd_bus_reply_method_return(message, "");
}

} // namespace dialgrove::platform::linux
