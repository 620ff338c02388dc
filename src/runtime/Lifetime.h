#pragma once
// The one way a callback "holds its owner weakly and does nothing once it is gone".
//
// A component owns a LifetimeToken. Anything that may call back later (a timer, a posted
// function, a background result, a coroutine resumption) captures token.weak() or is wrapped with
// token.guard(fn); when the token is destroyed or expired, those callbacks become no-ops. Tokens
// are created, expired and checked on the loop's thread; a weak reference may be copied on any
// thread. A token cannot be copied or moved, so neither can the component that owns one: the
// guards it handed out point at that one object.

#include <memory>
#include <utility>

namespace dialgrove::runtime {

// Weak side of a LifetimeToken: tells whether the owner is still there.
class LifetimeRef {
public:
  LifetimeRef() = default;
  bool alive() const noexcept { return !alive_.expired(); }
  explicit operator bool() const noexcept { return alive(); }

private:
  friend class LifetimeToken;
  explicit LifetimeRef(std::weak_ptr<const char> alive) : alive_(std::move(alive)) {}
  std::weak_ptr<const char> alive_;
};

// Owner side: alive from construction until destruction or expire().
class LifetimeToken {
public:
  LifetimeToken() : alive_(std::make_shared<const char>('\0')) {}
  LifetimeToken(const LifetimeToken &) = delete;
  LifetimeToken &operator=(const LifetimeToken &) = delete;
  // Not movable either: guards capture their owner's `this`, so moving the liveness to another
  // object would keep them calling into the old one.
  LifetimeToken(LifetimeToken &&) = delete;
  LifetimeToken &operator=(LifetimeToken &&) = delete;
  ~LifetimeToken() = default;

  LifetimeRef weak() const { return LifetimeRef(alive_); }

  // Every weak reference and guard handed out so far goes dead; new ones are alive again.
  void renew() { alive_ = std::make_shared<const char>('\0'); }
  // Every weak reference and guard goes dead, now and from now on, until renew().
  void expire() noexcept { alive_.reset(); }
  bool alive() const noexcept { return alive_ != nullptr; }

  // Returns fn wrapped so that calling it does nothing once this token is gone or renewed.
  template <class F>
  auto guard(F fn) const {
    return [ref = weak(), fn = std::move(fn)](auto &&...args) mutable {
      if (ref.alive()) {
        fn(std::forward<decltype(args)>(args)...);
      }
    };
  }

private:
  std::shared_ptr<const char> alive_;
};

} // namespace dialgrove::runtime
