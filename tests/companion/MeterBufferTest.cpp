#include "companion/MeterBuffer.h"

#include "companion/ScarlettInputMeter.h"

#include "InterleavedSamples.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace dialgrove {
namespace {

using platform::AudioInputBuffer;
using testing::interleaved;

TEST(MeterBufferTest, TapRaisesHeldLevelsAndSnapshotClearsThem) {
  MeterBuffer buffer;
  const std::vector<float> samples = interleaved(2, 4, {0.5F, -0.25F});
  const AudioInputBuffer one{samples.data(), samples.size(), 2};
  ScarlettInputMeter::tap(buffer, 2, std::span(&one, 1));
  const std::vector<MeterBuffer::Level> first = buffer.takeSnapshot(4);
  // Channels the tap did not reach read 0.
  EXPECT_EQ(first, (std::vector<MeterBuffer::Level>{{0.5F, 0.5F}, {0.25F, 0.25F}, {}, {}}));
  EXPECT_EQ(buffer.takeSnapshot(2), (std::vector<MeterBuffer::Level>{{0, 0}, {0, 0}}));

  // Malformed buffers: no data, fewer samples than channels, zero channels.
  const AudioInputBuffer odd[] = {{nullptr, 8, 1}, {samples.data(), 1, 2}, {samples.data(), 2, 0}};
  ScarlettInputMeter::tap(buffer, 18, odd);
  const std::vector<MeterBuffer::Level> second = buffer.takeSnapshot(18);
  ASSERT_EQ(second.size(), 18U);
  EXPECT_EQ(second[0], (MeterBuffer::Level{}));
  EXPECT_EQ(second[3].peak, 0.5F); // the zero-channel buffer counts as one channel, after 1 + 2
}

TEST(MeterBufferTest, RaiseKeepsTheHigherValuesAndResetClears) {
  MeterBuffer buffer;
  EXPECT_TRUE(buffer.raise(0, 0.5F, 0.75F));
  EXPECT_TRUE(buffer.raise(0, 0.25F, 0.5F)); // lower values keep the held ones
  EXPECT_FALSE(buffer.raise(18, 1.0F, 1.0F));
  EXPECT_EQ(buffer.takeSnapshot(1), (std::vector<MeterBuffer::Level>{{0.5F, 0.75F}}));
  buffer.raise(1, 0.5F, 0.5F);
  buffer.reset();
  EXPECT_EQ(buffer.takeSnapshot(2), (std::vector<MeterBuffer::Level>{{0, 0}, {0, 0}}));
}

} // namespace
} // namespace dialgrove
