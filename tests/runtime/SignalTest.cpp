/*
 * Checks synchronous signal delivery and the observable values built on top of it. Connecting or
 * subscribing returns a subscription object that owns the connection, so a slot stays reachable
 * until that object is disconnected, reassigned or destroyed. Assigning to a published value runs
 * its own subscribers first and then emits the owner's change signal, if one was given. Much of
 * the code changes connections, or destroys the signal or its owner, from inside a running slot,
 * and pins down how the emission in progress then finishes.
 */
#include "runtime/Published.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using dialgrove::runtime::Published;
using dialgrove::runtime::Signal;
using dialgrove::runtime::Subscription;

namespace {

TEST(Signal, CallsConnectedSlotsInOrderUntilTheirSubscriptionGoes) {
  Signal<int, const std::string &> signal;
  std::vector<std::string> calls;
  Subscription a = signal.connect(
      [&](int n, const std::string &s) { calls.push_back("a" + std::to_string(n) + s); });
  std::optional<Subscription> b = signal.connect(
      [&](int n, const std::string &s) { calls.push_back("b" + std::to_string(n) + s); });
  signal.emit(1, "x");
  // Destroying the subscription disconnects its slot, so the second emit reaches just "a" and logs
  // "a2y".
  b.reset();
  signal.emit(2, "y");
  // Moving hands over the connection without dropping or doubling it: the third emit logs "a3z"
  // once, and from here `moved` controls the slot.
  Subscription moved = std::move(a);
  signal.emit(3, "z");
  moved.disconnect();
  // The second call shows that disconnecting twice has no further effect.
  moved.disconnect();
  signal.emit(4, "w");
  EXPECT_EQ(calls, (std::vector<std::string>{"a1x", "b1x", "a2y", "a3z"}));
  EXPECT_EQ(signal.connectionCount(), 0u);
}

TEST(Signal, SlotsMayChangeTheConnectionsWhileItEmits) {
  Signal<> signal;
  std::vector<std::string> calls;
  // Declared before connecting because the first slot captures both by reference and uses them
  // while it runs.
  Subscription self, victim;
  std::vector<Subscription> added;
  self = signal.connect([&] {
    calls.push_back("self");
    // The slot disconnects itself while executing, yet its captures must stay usable, since the
    // following statements still read `victim`, `added` and `signal` through them.
    self.disconnect();
    // `victim` comes later in the same emission, so dropping it here must keep it from running,
    // and the log holds "self" alone.
    victim.disconnect();
    // Connecting reallocates the slot list while this very slot runs.
    for (int i = 0; i < 16; ++i) {
      added.push_back(signal.connect([&] { calls.push_back("added"); }));
    }
  });
  victim = signal.connect([&] { calls.push_back("victim"); });
  signal.emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
  calls.clear();
  // Slots added during the first emission did not run in it. Now the 16 of them are the whole
  // list, because `self` and `victim` are gone.
  signal.emit();
  EXPECT_EQ(calls.size(), 16u);
  EXPECT_EQ(signal.connectionCount(), 16u);
}

TEST(Signal, SubscriptionMayOutliveItsSignalAndASlotMayDestroyTheSignal) {
  Subscription survivor;
  {
    Signal<> signal;
    survivor = signal.connect([] {});
    EXPECT_TRUE(survivor.connected());
  }
  // The signal died at the end of the block, so the subscription reports itself disconnected, and
  // disconnecting it afterwards must not touch the dead signal.
  EXPECT_FALSE(survivor.connected());
  survivor.disconnect();

  auto owned = std::make_unique<Signal<>>();
  int after = 0;
  // Resets the pointer from inside emit(), so the signal is destroyed while its own slot list is
  // being walked.
  Subscription killer = owned->connect([&] { owned.reset(); });
  Subscription next = owned->connect([&] { ++after; });
  owned->emit();
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(after, 1); // the emit in progress completes
}

TEST(Published, NotifiesEveryAssignmentIncludingEqualValuesThenTheOwner) {
  Signal<> changed;
  Published<std::string> status{changed, "idle"};
  Published<int> level{changed};
  std::vector<std::string> log;
  Subscription s = status.subscribe([&](const std::string &v) { log.push_back("status=" + v); });
  Subscription l =
      level.subscribe([&](const int &v) { log.push_back("level=" + std::to_string(v)); });
  Subscription c = changed.connect([&] { log.push_back("changed"); });

  EXPECT_EQ(status.get(), "idle");
  status = "scanning";
  // Assignment does not compare with the old value: "scanning" twice gives two pairs of log
  // entries.
  status = "scanning";
  level = 0;
  level.set(64);
  EXPECT_EQ(log,
            (std::vector<std::string>{"status=scanning", "changed", "status=scanning", "changed",
                                      "level=0", "changed", "level=64", "changed"}));
  EXPECT_EQ(*level, 64);
  EXPECT_EQ(status->size(), 8u);
}

TEST(Published, ModifyChangesInPlaceAndNotifiesOnceAndUnsubscribedObserversHearNothing) {
  // No owner signal is passed here, so a change reaches direct subscribers and nothing else.
  Published<std::vector<int>> values;
  int notified = 0;
  std::vector<int> lastSeen;
  {
    Subscription s = values.subscribe([&](const std::vector<int> &v) {
      ++notified;
      lastSeen = v;
    });
    // Both push_back calls happen inside one modify(), so the subscriber runs once and sees {1,
    // 2}, not {1} first.
    values.modify([](std::vector<int> &v) {
      v.push_back(1);
      v.push_back(2);
    });
  }
  // The subscription ended with the block. The value still grows to {1, 2, 3} while `lastSeen`
  // stays at {1, 2}.
  values.modify([](std::vector<int> &v) { v.push_back(3); });
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(lastSeen, (std::vector<int>{1, 2}));
  EXPECT_EQ(values.get(), (std::vector<int>{1, 2, 3}));
}

TEST(Published, OwnerReEmitsTheChangeOfAComponentItShows) {
  struct Child {
    Signal<> changed;
    Published<bool> connected{changed, false};
  };
  struct Owner {
    Signal<> changed;
    // Declared after `changed`, so it is destroyed first and the forwarding slot is disconnected
    // before the signal it emits goes away.
    Subscription childChanged;
    explicit Owner(Child &child)
        : childChanged(child.changed.connect([this] { changed.emit(); })) {}
  };
  Child child;
  int ownerChanges = 0;
  // The forwarding slot captures `this`, so the owner is built in place; a moved or copied one
  // would leave the slot pointing at the old address.
  std::optional<Owner> owner(std::in_place, child);
  Subscription watch = owner->changed.connect([&] { ++ownerChanges; });
  child.connected = true;
  EXPECT_EQ(ownerChanges, 1);
  owner.reset(); // its subscription goes with it; the child may go on changing
  child.connected = false;
  EXPECT_EQ(ownerChanges, 1);
}

} // namespace

namespace {

TEST(Published, SubscriberMayDestroyTheComponentThatOwnsTheValue) {
  struct Component {
    Signal<> changed;
    Published<std::string> status{changed, "idle"};
  };
  auto component = std::make_unique<Component>();
  std::vector<std::string> seen;
  Subscription killer = component->status.subscribe([&](const std::string &v) {
    seen.push_back("killer " + v);
    // Destroys `status` and `changed` while the assignment to `status` is still notifying, so the
    // notification cannot rely on members of the component after this.
    component.reset();
  });
  Subscription later =
      component->status.subscribe([&](const std::string &v) { seen.push_back("later " + v); });
  Subscription owner = component->changed.connect([&] { seen.push_back("changed"); });
  component->status = "gone";
  EXPECT_EQ(component, nullptr);
  // The notification in progress completes with the value as assigned; the owner's `changed`
  // belongs to a component that no longer exists and does not fire.
  EXPECT_EQ(seen, (std::vector<std::string>{"killer gone", "later gone"}));
}

TEST(Published, OwnerSlotMayDestroyTheComponentAndNestedAssignmentsStillNotify) {
  struct Component {
    Signal<> changed;
    Published<int> level{changed, 0};
  };
  auto component = std::make_unique<Component>();
  std::vector<int> seen;
  Subscription echo = component->level.subscribe([&](const int &v) {
    seen.push_back(v);
    // The guard ends the recursion: the nested run sees 2 and assigns nothing further.
    if (v == 1) {
      component->level = 2; // re-entrant assignment from a subscriber
    }
  });
  int changes = 0;
  Subscription owner = component->changed.connect([&] {
    ++changes;
    component.reset(); // inside the nested assignment's notification
  });
  // Trace: echo logs 1 and assigns 2; the nested notification logs 2, then emits `changed`, which
  // counts 1 and destroys the component. Back in the outer assignment there is no owner left to
  // notify, so the count stays at 1.
  component->level = 1;
  EXPECT_EQ(component, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(changes, 1); // the outer assignment finds its component gone
}

} // namespace
