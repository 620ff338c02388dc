/*
 * Checks that a message list keeps value semantics whether its messages sit inline or on the heap:
 * copies own their storage, moved-from lists are empty, and assignment replaces what was there.
 */
#include "core/MIDIMessageList.h"

#include "MIDIMessagePrinter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace dialgrove {
namespace {

std::vector<MIDIMessage> programChanges(std::size_t count) {
  std::vector<MIDIMessage> messages;
  // Neighbouring messages differ in data1, so a lost or shifted element shows up; the mask keeps
  // data1 in seven bits, and message 128 starts again at 0.
  for (std::size_t i = 0; i < count; ++i)
    messages.push_back(MIDIMessage{0xC0, static_cast<std::uint8_t>(i & 0x7F), 0, 2});
  return messages;
}

// Lists held inline and on the heap must copy, move and compare alike.
TEST(MIDIMessageList, CopiesAndMovesKeepTheMessagesInlineOrOnTheHeap) {
  // The sizes straddle the switch of storage: the last that fits inline, the first that does not,
  // and one far beyond.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, MIDIMessageList::inlineCapacity,
                                  MIDIMessageList::inlineCapacity + 1, std::size_t{300}}) {
    SCOPED_TRACE(count);
    const std::vector<MIDIMessage> expected = programChanges(count);
    const MIDIMessageList list(expected.data(), expected.size());
    EXPECT_EQ(list.size(), count);
    EXPECT_EQ(list.empty(), count == 0);
    EXPECT_EQ(list.toVector(), expected);

    MIDIMessageList copy(list);
    EXPECT_EQ(copy, list);
    // An empty list has no elements to own, so its pointer is not compared.
    if (count > 0) {
      EXPECT_NE(copy.data(), list.data());
    }

    MIDIMessageList moved(std::move(copy));
    EXPECT_EQ(moved.toVector(), expected);
    EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): a moved-from list is empty

    MIDIMessageList assigned{MIDIMessage{0xF8, 0, 0, 1}};
    assigned = list;
    EXPECT_EQ(assigned.toVector(), expected);
    // The temporary vector lives to the end of the full expression, so data() is still valid while
    // the list is built.
    assigned = MIDIMessageList(programChanges(20).data(), 20);
    EXPECT_EQ(assigned.toVector(), programChanges(20));
    assigned = std::move(moved);
    EXPECT_EQ(assigned.toVector(), expected);
    const MIDIMessageList &self = assigned;
    // Self-assignment through an alias; an operator that released its storage before copying would
    // lose the messages.
    assigned = self;
    EXPECT_EQ(assigned.toVector(), expected);
  }
  const MIDIMessageList three(programChanges(3).data(), 3);
  const MIDIMessageList four(programChanges(4).data(), 4);
  const MIDIMessageList clock{MIDIMessage{0xF8, 0, 0, 1}};
  const MIDIMessageList start{MIDIMessage{0xFA, 0, 0, 1}};
  EXPECT_FALSE(three == four);
  EXPECT_FALSE(clock == start);
}

} // namespace
} // namespace dialgrove
