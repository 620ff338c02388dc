#pragma once
// Signal<Args...>: a list of callbacks fired synchronously by emit(), on the loop's thread.
//
// connect() returns a Subscription; the callback stays connected while the Subscription lives.
// Callbacks may connect, disconnect (themselves or others) and even destroy the signal while it
// emits: callbacks connected during an emit are first called by the next emit, a callback
// disconnected during an emit is not called afterwards. A Subscription may outlive its signal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace dialgrove::runtime {

namespace detail {
class SignalCore {
public:
  virtual ~SignalCore() = default;
  virtual void disconnect(std::uint64_t id) noexcept = 0;
};
} // namespace detail

// RAII connection to a Signal (or to a Published value). Move-only; empty when default-built.
class [[nodiscard]] Subscription {
public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::SignalCore> core, std::uint64_t id)
      : core_(std::move(core)), id_(id) {}
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  Subscription(Subscription &&other) noexcept
      : core_(std::move(other.core_)), id_(std::exchange(other.id_, 0)) {}
  Subscription &operator=(Subscription &&other) noexcept {
    if (this != &other) {
      disconnect();
      core_ = std::move(other.core_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Subscription() { disconnect(); }

  void disconnect() noexcept {
    if (auto core = core_.lock()) {
      core->disconnect(id_);
    }
    core_.reset();
    id_ = 0;
  }
  bool connected() const noexcept { return !core_.expired(); }

private:
  std::weak_ptr<detail::SignalCore> core_;
  std::uint64_t id_ = 0;
};

template <class... Args>
class Signal {
public:
  using Slot = std::function<void(Args...)>;

  Signal() : core_(std::make_shared<Core>()) {}
  Signal(const Signal &) = delete;
  Signal &operator=(const Signal &) = delete;
  ~Signal() = default;

  Subscription connect(Slot slot) {
    const std::uint64_t id = ++core_->lastId;
    core_->slots.push_back(std::make_unique<Entry>(Entry{id, std::move(slot), true}));
    return Subscription(core_, id);
  }

  // Calls every connected callback in the order connected.
  template <class... A>
  void emit(A &&...args) const {
    // Keeps the slot list alive if a callback destroys the signal's owner.
    std::shared_ptr<Core> core = core_;
    const std::size_t count = core->slots.size();
    ++core->emitting;
    struct Done {
      Core &core;
      ~Done() {
        if (--core.emitting == 0 && core.dirty) {
          core.compact();
        }
      }
    } done{*core};
    for (std::size_t i = 0; i < count; ++i) {
      Entry *entry = core->slots[i].get();
      if (entry->live) {
        entry->slot(args...);
      }
    }
  }

  std::size_t connectionCount() const {
    std::size_t n = 0;
    for (const auto &entry : core_->slots) {
      n += entry->live ? 1u : 0u;
    }
    return n;
  }

private:
  struct Entry {
    std::uint64_t id;
    Slot slot;
    bool live;
  };
  struct Core final : detail::SignalCore {
    // unique_ptr entries: a callback that connects during emit must not move the running one.
    std::vector<std::unique_ptr<Entry>> slots;
    std::uint64_t lastId = 0;
    int emitting = 0;
    bool dirty = false;

    void disconnect(std::uint64_t id) noexcept override {
      for (auto &entry : slots) {
        if (entry->id == id && entry->live) {
          entry->live = false;
          if (emitting > 0) {
            dirty = true;
          } else {
            compact();
          }
          return;
        }
      }
    }
    void compact() noexcept {
      std::erase_if(slots, [](const std::unique_ptr<Entry> &entry) { return !entry->live; });
      dirty = false;
    }
  };

  std::shared_ptr<Core> core_;
};

} // namespace dialgrove::runtime
