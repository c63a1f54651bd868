// Channel masks: which layouts count as the ones writers put in by default.
#include "wave/channel_masks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "test_support.h"

namespace tandrel {
namespace {

struct MaskCase {
  const char* name;
  std::uint16_t channels;
  std::uint32_t mask;
  bool conventional;
};

std::vector<MaskCase> MaskCases() {
  return {
      // What sox, ffmpeg and libsndfile were seen writing.
      {"MonoFrontCentre", 1, 0x4, true},
      {"MonoFrontLeft", 1, 0x1, true},
      {"Stereo", 2, 0x3, true},
      {"ThreeNoMask", 3, 0x0, true},
      {"ThreeFirstPositions", 3, 0x7, true},
      {"ThreeFfmpegWithLfe", 3, 0xB, true},
      {"FourQuad", 4, 0x33, true},
      {"FourFfmpegWithBackCentre", 4, 0x107, true},
      {"FourFfmpegFromAc3", 4, 0x603, true},
      {"FiveNoMask", 5, 0x0, true},
      {"FiveFfmpegBack", 5, 0x37, true},
      {"FiveFfmpegSide", 5, 0x607, true},
      {"SixBack", 6, 0x3F, true},
      {"SixSide", 6, 0x60F, true},
      {"SevenNoMask", 7, 0x0, true},
      {"SevenFfmpeg", 7, 0x70F, true},
      {"SevenMplayer", 7, 0x727, true},
      {"EightSevenOne", 8, 0x63F, true},
      {"EightFirstPositions", 8, 0xFF, true},
      // The first N positions, as far as there are positions.
      {"EighteenFirstPositions", 18, 0x3FFFF, true},
      {"NineteenAllBitsBeyondThePositions", 19, 0x7FFFF, false},
      {"ThirtyTwoEveryBit", 32, 0xFFFFFFFF, false},
      {"ManyChannelsNoMask", 40, 0x0, true},
      // Layouts nobody was seen writing.
      {"MonoFrontRight", 1, 0x2, false},
      {"StereoRightAndCentre", 2, 0x6, false},
      {"StereoSpeakerAll", 2, 0x80000000, false},
      {"FourFrontAndSide", 4, 0x605, false},
      {"SevenBackLeftForBackRight", 7, 0x717, false},
      {"FiveSixSurround", 5, 0x3F, false},
      // A measured layout under another channel count.
      {"FourWithSixChannelLayout", 4, 0x3F, false},
      {"FiveWithQuad", 5, 0x33, false},
      {"SixWithSevenOne", 6, 0x63F, false},
      {"EightWithSixChannelSide", 8, 0x60F, false},
      {"StereoWithMonoCentre", 2, 0x4, false},
      {"NoChannelsWithMonoCentre", 0, 0x4, false},
  };
}

class ChannelMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ChannelMask, IsConventionalOnlyWhereWritersPutIt) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(IsConventionalMask(c.channels, c.mask), c.conventional)
      << c.channels << " channels, mask 0x" << std::hex << c.mask;
}

INSTANTIATE_TEST_SUITE_P(Measured, ChannelMask, ::testing::ValuesIn(MaskCases()), testing::CaseName());

// Every entry of the table names one speaker for each channel, within the
// positions there are, and is not one the general rules already allow: an
// entry that slipped a digit would show here.
TEST(ChannelMask, TableEntriesAreLayoutsOfTheirChannelCount) {
  std::set<std::pair<std::uint16_t, std::uint32_t>> seen;
  for (const ProducerMask& entry : kProducerMasks) {
    SCOPED_TRACE(::testing::Message() << entry.channels << " channels, mask 0x" << std::hex << entry.mask);
    EXPECT_EQ(std::popcount(entry.mask), entry.channels);
    EXPECT_EQ(entry.mask >> kSpeakerPositions, 0U);
    EXPECT_NE(entry.mask, (std::uint32_t{1} << entry.channels) - 1);
    EXPECT_TRUE(seen.emplace(entry.channels, entry.mask).second) << "listed twice";
    EXPECT_STRNE(entry.writers, "");
  }
}

}  // namespace
}  // namespace tandrel
