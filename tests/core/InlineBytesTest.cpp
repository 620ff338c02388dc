/*
 * Tests a byte container that keeps short contents inside the object and longer ones on the heap.
 * Construction, copying, moving, assignment, swapping and comparison are run with sizes on both
 * sides of the inline capacity, where the storage changes place. The pattern helper supplies the
 * contents, and expectHolds then checks the contents together with where they are stored.
 */
#include "core/InlineBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <list>
#include <numeric>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove {
namespace {

using Vec = std::vector<std::uint8_t>;
// Sizes are derived from the capacity, so the boundary cases follow it when it changes.
constexpr std::size_t cap = InlineBytes::inlineCapacity;

// Distinct bytes, so that a shifted or partial copy does not compare equal by chance.
Vec pattern(std::size_t size, std::uint8_t seed = 1) {
  // Steps of 7 give 1, 8, 15 and so on, and run through the 256 byte values before repeating.
  Vec v(size);
  for (std::size_t i = 0; i < size; ++i)
    v[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return v;
}

// Whether the bytes live inside the object itself.
bool pointsInside(const InlineBytes &b) {
  // Compares addresses instead of asking isInline, so that expectHolds can check the container's
  // own answer against where the bytes really are.
  const auto *self = reinterpret_cast<const std::uint8_t *>(&b);
  return b.data() >= self && b.data() < self + sizeof b;
}

// Exactly the capacity is still inline, and one byte more is not. Because an empty container must
// be inline too, this also requires moved-from and cleared objects to have left the heap.
void expectHolds(const InlineBytes &b, const Vec &expected, const std::string &what) {
  EXPECT_EQ(b.size(), expected.size()) << what;
  EXPECT_EQ(b.empty(), expected.empty()) << what;
  EXPECT_EQ(b.toVector(), expected) << what;
  EXPECT_EQ(b.isInline(), expected.size() <= cap) << what;
  EXPECT_EQ(pointsInside(b), expected.size() <= cap) << what;
  EXPECT_EQ(static_cast<std::size_t>(b.end() - b.begin()), expected.size()) << what;
}

// Sizes on both sides of the inline capacity.
const std::size_t sizes[] = {0, 1, 4, cap - 1, cap, cap + 1, 64, 1000};

TEST(InlineBytes, ConstructionFromEveryKindOfSource) {
  for (const std::size_t size : sizes) {
    const Vec v = pattern(size);
    const std::string at = "size " + std::to_string(size);
    expectHolds(InlineBytes(std::span<const std::uint8_t>(v)), v, at + " span");
    expectHolds(InlineBytes(v.data(), v.size()), v, at + " pointer and count");
    expectHolds(InlineBytes(v), v, at + " vector");
    expectHolds(InlineBytes(v.begin(), v.end()), v, at + " vector iterators");
    // List nodes are not contiguous and hold ints, so this constructor has to convert element by
    // element and cannot copy a block of memory.
    const std::list<int> list(v.begin(), v.end());
    expectHolds(InlineBytes(list.begin(), list.end()), v, at + " list of int");
    std::istringstream stream(std::string(v.begin(), v.end()));
    // Without this the stream would skip bytes that happen to be white space, such as 0x20, which
    // the pattern contains at size 1000. Input iterators can be read just once, so the length
    // cannot be measured beforehand.
    stream >> std::noskipws;
    expectHolds(InlineBytes(std::istream_iterator<char>(stream), std::istream_iterator<char>()), v,
                at + " input iterators");
  }
  expectHolds(InlineBytes{}, {}, "default");
  expectHolds(InlineBytes{0x3B, 0x00, 0xFF}, {0x3B, 0x00, 0xFF}, "initializer list");
}

TEST(InlineBytes, CopyAndMoveOnBothSidesOfTheBoundary) {
  for (const std::size_t size : sizes) {
    const Vec v = pattern(size);
    const std::string at = "size " + std::to_string(size);

    InlineBytes original(v);
    InlineBytes copy(original);
    expectHolds(copy, v, at + " copy");
    expectHolds(original, v, at + " copied from");
    if (size != 0) {
      // A copy owns its bytes.
      EXPECT_NE(copy.data(), original.data()) << at;
      copy[0] = static_cast<std::uint8_t>(copy[0] + 1);
      EXPECT_EQ(original[0], v[0]) << at;
      EXPECT_NE(copy, original) << at;
    }

    // Noted before the move, since afterwards the original no longer refers to this buffer.
    const std::uint8_t *heapBytes = original.data();
    InlineBytes moved(std::move(original));
    expectHolds(moved, v, at + " moved");
    expectHolds(original, {}, at + " moved from"); // NOLINT(bugprone-use-after-move)
    // Applies to heap storage only: inline bytes are part of the object and must be copied to a
    // new address.
    if (size > cap) {
      EXPECT_EQ(moved.data(), heapBytes) << at << ": a move must not reallocate";
    }
    // A moved-from object is usable again.
    original = InlineBytes(pattern(3));
    expectHolds(original, pattern(3), at + " reused after move");
  }
}

TEST(InlineBytes, AssignmentBetweenEveryPairOfSizes) {
  for (const std::size_t from : sizes) {
    for (const std::size_t to : sizes) {
      const std::string at = std::to_string(from) + " -> " + std::to_string(to);
      // The different seed makes the target differ from the old contents even when both sizes are
      // equal, so an assignment that did nothing would show.
      const Vec target = pattern(to, 100);

      InlineBytes copied(pattern(from));
      const InlineBytes source(target);
      copied = source;
      expectHolds(copied, target, at + " copy-assigned");
      expectHolds(source, target, at + " copy source");

      InlineBytes moved(pattern(from));
      InlineBytes moveSource(target);
      moved = std::move(moveSource);
      expectHolds(moved, target, at + " move-assigned");
      expectHolds(moveSource, {}, at + " move source"); // NOLINT(bugprone-use-after-move)

      InlineBytes assigned(pattern(from));
      assigned.assign(target);
      expectHolds(assigned, target, at + " assign");

      InlineBytes a(pattern(from)), b(target);
      // The two sides may be stored differently, so a swap cannot always be a plain exchange of
      // heap pointers.
      swap(a, b);
      expectHolds(a, target, at + " swapped");
      expectHolds(b, pattern(from), at + " swapped back");
    }
  }
}

TEST(InlineBytes, SelfAssignmentAndAssigningFromItsOwnBytes) {
  for (const std::size_t size : sizes) {
    const Vec v = pattern(size);
    const std::string at = "size " + std::to_string(size);

    InlineBytes b(v);
    const InlineBytes &alias = b;
    b = alias;
    expectHolds(b, v, at + " self copy");
    InlineBytes &same = b;
    b = std::move(same);
    // Elsewhere a move leaves its source empty. Here source and target are one object, so emptying
    // the source afterwards would lose the contents.
    expectHolds(b, v, at + " self move");
    b.swap(b);
    expectHolds(b, v, at + " self swap");

    // The tail of its own bytes, which may move from the heap back inside the object.
    if (size >= 2) {
      // Source and destination overlap by all but one byte. At one byte over the capacity the tail
      // fits inline again, so the heap buffer must be read before it is released.
      b.assign(b.data() + 1, size - 1);
      expectHolds(b, Vec(v.begin() + 1, v.end()), at + " own tail");
    }
  }
}

TEST(InlineBytes, Equality) {
  const Vec longer = pattern(cap + 5);
  const struct {
    Vec a, b;
    bool equal;
  } cases[] = {
      {{}, {}, true},
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1, 2, 4}, false},
      {{1, 2, 3}, {1, 2}, false}, // a prefix is not equal
      {{}, {0}, false},
      {longer, longer, true},
      {longer, Vec(longer.begin(), longer.end() - 1), false},
      {pattern(cap), pattern(cap + 1), false}, // inline against heap
  };
  for (const auto &c : cases) {
    const std::string at = ::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b);
    // Comparison with a vector is tried with the container on either side, and inequality must be
    // the exact opposite of equality.
    EXPECT_EQ(InlineBytes(c.a) == InlineBytes(c.b), c.equal) << at;
    EXPECT_EQ(InlineBytes(c.a) != InlineBytes(c.b), !c.equal) << at;
    EXPECT_EQ(InlineBytes(c.a) == c.b, c.equal) << at;
    EXPECT_EQ(c.b == InlineBytes(c.a), c.equal) << at;
    EXPECT_EQ(c.b != InlineBytes(c.a), !c.equal) << at;
  }
  EXPECT_EQ(InlineBytes(Vec{9, 8}), (InlineBytes{9, 8}));
}

// Stand-ins for the readers that take byte views.
std::size_t sum(std::span<const std::uint8_t> bytes) {
  return std::accumulate(bytes.begin(), bytes.end(), std::size_t{0});
}

TEST(InlineBytes, ViewsAndElementAccess) {
  for (const std::size_t size : sizes) {
    const Vec v = pattern(size);
    const InlineBytes b(v);
    EXPECT_EQ(sum(b), sum(v)) << size;
    const std::span<const std::uint8_t> view = b;
    EXPECT_EQ(view.data(), b.data()) << size;
    EXPECT_EQ(view.size(), size);
    for (std::size_t i = 0; i < size; ++i)
      ASSERT_EQ(b[i], v[i]) << size << " at " << i;
  }
  InlineBytes mutated(pattern(cap + 1));
  // The non-const iterators must reach the stored bytes themselves, here on the heap, so that the
  // writes remain after the loop.
  for (std::uint8_t &byte : mutated)
    byte = 0xAB;
  EXPECT_EQ(mutated, Vec(cap + 1, 0xAB));
  // The contents were one byte over the capacity, so clearing must also bring the object back to
  // inline storage.
  mutated.clear();
  expectHolds(mutated, {}, "cleared");
}

} // namespace
} // namespace dialgrove
