// What a format chunk says its samples are: the one reading of the format
// tag and of WAVE_FORMAT_EXTENSIBLE that joining, frame counting, the
// history line and the silence byte share.
#include "wave/sample_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "test_support.h"
#include "wave/byte_source.h"
#include "wave/wave_file.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::Format;
using testing::PrintTo;

// One case: a format chunk and the sample format it must be read as.
struct FormatCase {
  const char* name;
  Format format;
  SampleFormat expected;
};

// A WAVE_FORMAT_EXTENSIBLE chunk (tag 0xFFFE) of two channels at 48000 Hz, whose extension bytes
// are given whole, so cases can shorten, pad or alter them.
Format Extensible(std::uint16_t bits, Bytes extra) {
  return Format{.tag = 0xFFFE, .channels = 2, .rate = 48000, .bits = bits, .extra = std::move(extra)};
}

// Takes its bytes by value, so pcm24 stays whole for the other cases; growing fills with `fill`,
// shrinking cuts the tail.
Bytes Resized(Bytes bytes, std::size_t size, std::byte fill = std::byte{0}) {
  bytes.resize(size, fill);
  return bytes;
}

std::vector<FormatCase> FormatCases() {
  const Bytes pcm24 = testing::ExtensibleExtra(24, 0x3, 1);
  // A GUID tail that is not the one ExtensibleExtra writes otherwise, so the sub-format is unknown
  // and the tag stays 0xFFFE.
  const testing::GuidTail ambisonic = {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
  // validBits, mask and a sub-format tag, but no GUID after them.
  const Bytes shortExtension = Resized(pcm24, 10);
  // Extensible chunks take their sub-format's tag only when that GUID is known and the tag fits 16
  // bits; a validBits of zero falls back to the container's bits.
  return {
      {"Pcm", Format{.bits = 16}, {1, 16, std::nullopt, true}},
      {"Float", Format{.tag = 3, .bits = 32}, {3, 32, std::nullopt, true}},
      {"FloatCbSizeZero", Format{.tag = 3, .bits = 32, .extra = Bytes{}}, {3, 32, std::nullopt, true}},
      {"FloatWithExtraBytes", Format{.tag = 3, .bits = 32, .extra = Bytes(2)}, {3, 32, std::nullopt, false}},
      {"ImaAdpcm", Format{.tag = 0x11, .channels = 1, .bits = 4, .extra = Bytes(2), .blockAlign = 256},
       {0x11, 4, std::nullopt, false}},
      {"ExtensiblePcm", Extensible(24, pcm24), {1, 24, 0x3, true}},
      {"ExtensibleValidBitsZero", Extensible(24, testing::ExtensibleExtra(0, 0x3, 1)), {1, 24, 0x3, true}},
      {"ExtensibleValidBitsBelow", Extensible(32, testing::ExtensibleExtra(24, 0x33, 1)), {1, 24, 0x33, true}},
      {"ExtensibleFloat", Extensible(32, testing::ExtensibleExtra(32, 0x3, 3)), {3, 32, 0x3, true}},
      {"ExtensibleALaw", Extensible(8, testing::ExtensibleExtra(8, 0x3, 6)), {6, 8, 0x3, true}},
      // Zero bytes past the 22 are padding; other bytes might say more.
      {"ExtensionPaddedTo26", Extensible(24, Resized(pcm24, 26)), {1, 24, 0x3, true}},
      {"ExtensionPaddedTo25", Extensible(24, Resized(pcm24, 25)), {1, 24, 0x3, true}},
      {"ExtensionWithMoreBytes", Extensible(24, Resized(pcm24, 24, std::byte{1})), {1, 24, 0x3, false}},
      {"OtherGuid", Extensible(16, testing::ExtensibleExtra(16, 0, 1, ambisonic)), {0xFFFE, 16, 0, false}},
      {"SubFormatBeyond16Bits", Extensible(16, testing::ExtensibleExtra(16, 0x3, 0x10001)), {0xFFFE, 16, 0x3, false}},
      {"ShortExtension", Extensible(24, shortExtension), {0xFFFE, 24, std::nullopt, false}},
  };
}

class SampleFormatRead : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SampleFormatRead, SaysWhatTheSamplesAre) {
  const FormatCase& c = GetParam();
  // The format chunk is followed by a 64-byte data chunk so the file is a whole wave that WaveFile
  // can load.
  const Bytes file = testing::RiffWave({Chunk("fmt ", c.format.Body()), Chunk("data", Bytes(64))});
  MemorySource source(file);
  const WaveFile wave(source, "in.wav");
  // Each field is checked on its own, so a failure names the field that differs.
  const SampleFormat found = SampleFormatOf(wave);
  EXPECT_EQ(found.tag, c.expected.tag);
  EXPECT_EQ(found.validBits, c.expected.validBits);
  EXPECT_EQ(found.channelMask, c.expected.channelMask);
  EXPECT_EQ(found.fullyDescribed, c.expected.fullyDescribed);
}

// CaseName names each instance after its case.
INSTANTIATE_TEST_SUITE_P(FormatChunks, SampleFormatRead, ::testing::ValuesIn(FormatCases()), testing::CaseName());

}  // namespace
}  // namespace tandrel
