// Sample frames: how many frames a run of sample bytes decodes to, for the
// format chunks sox, ffmpeg and libsndfile write.
#include "wave/sample_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "wave/byte_source.h"
#include "wave/wave_file.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::Format;
using testing::RiffWave;

Bytes Hex(std::string_view text) {
  auto digit = [](char c) { return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10); };
  Bytes out;
  for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
    out.push_back(static_cast<std::byte>(digit(text[at]) << 4 | digit(text[at + 1])));
  }
  return out;
}

// Format chunk bodies as the tools wrote them, 8000 Hz unless named: the
// samples per block are the two bytes after cbSize (offset 18).
// sox -e ima-adpcm, mono: 256-byte blocks of 505 samples. libsndfile
// (sndfile-convert -ima-adpcm) writes the same bytes.
const Bytes kSoxImaMono = Hex("11000100401f0000d70f0000000104000200f901");
// sox -e ima-adpcm, stereo: 512-byte blocks of 505 samples.
const Bytes kSoxImaStereo = Hex("11000200401f0000af1f0000000204000200f901");
// sox -e ima-adpcm at 22050 Hz, mono: 256-byte blocks of 505 samples.
const Bytes kSoxIma22k = Hex("1100010022560000aa2b0000000104000200f901");
// ffmpeg -c:a adpcm_ima_wav, mono: 1024-byte blocks of 2041 samples.
const Bytes kFfmpegIma = Hex("11000100401f0000803e0000000404000200f907");
// sox -e ms-adpcm, mono: 256-byte blocks of 500 samples, then the seven
// coefficient pairs. libsndfile writes the same bytes.
const Bytes kSoxMsMono =
    Hex("02000100401f000000100000000104002000f401070000010000000200ff00000000c0004000f0000000cc0130ff880118ff");
// sox -e ms-adpcm, stereo: 512-byte blocks of 500 samples.
const Bytes kSoxMsStereo =
    Hex("02000200401f000000200000000204002000f401070000010000000200ff00000000c0004000f0000000cc0130ff880118ff");
// sox -e ms-adpcm at 22050 Hz, mono: 512-byte blocks of 1012 samples.
const Bytes kSoxMs22k =
    Hex("0200010022560000942b0000000204002000f403070000010000000200ff00000000c0004000f0000000cc0130ff880118ff");
// sox -e ms-adpcm at 44100 Hz, stereo: 2048-byte blocks of 2036 samples.
const Bytes kSoxMs44kStereo =
    Hex("0200020044ac000048ad0000000804002000f407070000010000000200ff00000000c0004000f0000000cc0130ff880118ff");
// ffmpeg -c:a adpcm_ms, mono: 1024-byte blocks of 2036 samples.
const Bytes kFfmpegMs =
    Hex("02000100401f0000803e0000000404002000f407070000010000000200ff00000000c0004000f0000000cc0130ff880118ff");
// sox -e gsm-full-rate; ffmpeg -c:a libgsm_ms and libsndfile write the same
// bytes: 65-byte blocks of 320 samples.
const Bytes kGsm = Hex("31000100401f0000590600004100000002004001");
// sox -e a-law and -e u-law, mono.
const Bytes kSoxALaw = Hex("06000100401f0000401f0000010008000000");
const Bytes kSoxMuLaw = Hex("07000100401f0000401f0000010008000000");
// sox, 24-bit, 3 channels: WAVE_FORMAT_EXTENSIBLE of PCM, 9-byte frames.
const Bytes kSoxExtensible24 = Hex("feff0300401f0000401901000900180016001800000000000100000000001000800000aa00389b71");
// ffmpeg -c:a pcm_f32le, 48000 Hz, 6 channels: WAVE_FORMAT_EXTENSIBLE of
// float, 24-byte frames.
const Bytes kFfmpegExtensibleFloat =
    Hex("feff060080bb00000094110018002000160020003f0000000300000000001000800000aa00389b71");
// sox -e floating-point -b 32 and -b 16, 48000 Hz, stereo.
const Bytes kSoxFloat = Hex("0300020080bb000000dc0500080020000000");
const Bytes kSoxPcm = Hex("0100020080bb000000ee020004001000");
// ffmpeg -c:a adpcm_g726 (tag 0x45): 1-byte blocks, no samples per block.
const Bytes kFfmpegG726 = Hex("45000100401f0000a00f0000010004000000");
// ffmpeg -c:a adpcm_yamaha (tag 0x20): 1024-byte blocks, no samples per
// block.
const Bytes kFfmpegYamaha = Hex("20000100401f0000803e0000000404000000");

// `format` with the 16-bit field at `at` set to `value`.
Bytes With16(Bytes format, std::size_t at, std::uint16_t value) {
  format.at(at) = static_cast<std::byte>(value & 0xFF);
  format.at(at + 1) = static_cast<std::byte>(value >> 8);
  return format;
}

constexpr std::size_t kBlockAlignAt = 12;
constexpr std::size_t kSamplesPerBlockAt = 18;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct FramesCase {
  const char* name;
  Bytes format;
  std::optional<std::uint32_t> fact;
  std::uint64_t dataSize;
  std::uint64_t bytes;
  std::optional<std::uint64_t> frames;
};

std::vector<FramesCase> FramesCases() {
  Bytes otherGuid = kSoxExtensible24;
  otherGuid.at(otherGuid.size() - 1) = std::byte{0x72};
  const Bytes adpcmSubFormat = With16(kSoxExtensible24, 24, 2);
  const Bytes imaWithoutField =
      Format{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{}, .blockAlign = 256}.Body();
  const Bytes gsmWithoutField =
      Format{.tag = 0x31, .channels = 1, .rate = 8000, .bits = 0, .extra = Bytes{}, .blockAlign = 65}.Body();
  const Bytes gsmOddBlock =
      Format{.tag = 0x31, .channels = 1, .rate = 8000, .bits = 0, .extra = Bytes{}, .blockAlign = 64}.Body();
  const Bytes pcmNoBlockAlign = With16(kSoxPcm, kBlockAlignAt, 0);
  const Bytes imaLargestBlocks = With16(With16(kSoxImaMono, kBlockAlignAt, 1), kSamplesPerBlockAt, 0xFFFF);
  return {
      // Whole files: the frames sox and ffmpeg decode them to.
      {"SoxImaMono", kSoxImaMono, 11200, 5888, 5888, 11615},
      {"SoxImaStereo", kSoxImaStereo, 11200, 11776, 11776, 11615},
      {"SoxIma22050Hz", kSoxIma22k, 11025, 5632, 5632, 11110},
      {"FfmpegIma", kFfmpegIma, 12246, 6144, 6144, 12246},
      {"SoxMsAdpcmMono", kSoxMsMono, 11200, 5888, 5888, 11500},
      {"SoxMsAdpcmStereo", kSoxMsStereo, 11200, 11776, 11776, 11500},
      {"SoxMsAdpcm22050Hz", kSoxMs22k, 11025, 5632, 5632, 11132},
      {"SoxMsAdpcm44100HzStereo", kSoxMs44kStereo, 22050, 22528, 22528, 22396},
      {"FfmpegMsAdpcm", kFfmpegMs, 12216, 6144, 6144, 12216},
      {"SoxGsmWithTrailingByte", kGsm, 11200, 2276, 2276, 11200},
      {"FfmpegGsm", kGsm, 11200, 2275, 2275, 11200},
      {"SoxExtensiblePcm", kSoxExtensible24, 4000, 36000, 36000, 4000},
      {"FfmpegExtensibleFloat", kFfmpegExtensibleFloat, 2400, 57600, 57600, 2400},
      {"SoxPcm", kSoxPcm, std::nullopt, 9600, 9600, 2400},
      {"FfmpegG726ByItsFact", kFfmpegG726, 11200, 5600, 5600, 11200},
      {"FfmpegYamahaByItsFact", kFfmpegYamaha, 12288, 6144, 6144, 12288},
      // The first bytes of a wave: the whole blocks among them.
      {"ImaThreeBlocksAndSome", kSoxImaMono, 11200, 5888, 3 * 256 + 100, 3 * 505},
      {"ImaStereoOneBlock", kSoxImaStereo, 11200, 11776, 512, 505},
      {"ImaStereoLessThanABlock", kSoxImaStereo, 11200, 11776, 511, 0},
      {"MsAdpcmStereoTwoBlocks", kSoxMs44kStereo, 22050, 22528, 2 * 2048, 2 * 2036},
      {"GsmFourBlocksAndSome", kGsm, 11200, 2276, 4 * 65 + 64, 4 * 320},
      {"ExtensiblePcmBrokenFrame", kSoxExtensible24, 4000, 36000, 35999, 3999},
      {"ExtensibleFloatBrokenFrame", kFfmpegExtensibleFloat, 2400, 57600, 23 * 24 + 23, 23},
      {"SoxALawSome", kSoxALaw, 4000, 4000, 1234, 1234},
      {"SoxMuLawSome", kSoxMuLaw, 4000, 4000, 1234, 1234},
      {"SoxFloatBrokenFrame", kSoxFloat, 2400, 19200, 8 * 1000 + 7, 1000},
      {"PcmWithoutFactSome", kSoxPcm, std::nullopt, 9600, 402, 100},
      {"PcmLargestCount", kSoxPcm, std::nullopt, 9600, kMax, kMax / 4},
      // Other formats: the fact chunk counts all of the wave's whole blocks,
      // and nothing else.
      {"G726Some", kFfmpegG726, 11200, 5600, 100, std::nullopt},
      {"G726Nothing", kFfmpegG726, 11200, 5600, 0, 0},
      {"G726WithoutFact", kFfmpegG726, std::nullopt, 5600, 5600, std::nullopt},
      {"YamahaAllButTheLastByte", kFfmpegYamaha, 12288, 6144, 6143, std::nullopt},
      {"YamahaTrailingBrokenBlock", kFfmpegYamaha, 12288, 6144 + 10, 6144 + 10, 12288},
      {"YamahaWholeBlocksBeforeTrailingBytes", kFfmpegYamaha, 12288, 6144 + 10, 6144, 12288},
      {"YamahaBrokenBlockBeforeTheEnd", kFfmpegYamaha, 12288, 6144 + 10, 6144 - 1, std::nullopt},
      {"ExtensibleOtherGuid", otherGuid, 4000, 36000, 900, std::nullopt},
      {"ExtensibleOtherGuidWhole", otherGuid, 4000, 36000, 36000, 4000},
      {"ExtensibleAdpcmSubFormat", adpcmSubFormat, 4000, 36000, 900, std::nullopt},
      {"ImaWithoutSamplesPerBlockWhole", imaWithoutField, 11200, 5888, 5888, 11200},
      {"ImaWithoutSamplesPerBlockSome", imaWithoutField, 11200, 5888, 256, std::nullopt},
      // GSM 6.10: its field when a block holds that many, else 320 a block.
      {"GsmWithoutField", gsmWithoutField, std::nullopt, 650, 650, 3200},
      {"GsmFieldZero", With16(kGsm, kSamplesPerBlockAt, 0), std::nullopt, 650, 650, 3200},
      {"GsmFieldMoreThanABlockHolds", With16(kGsm, kSamplesPerBlockAt, 321), std::nullopt, 650, 650, 3200},
      {"GsmFieldOneFrame", With16(kGsm, kSamplesPerBlockAt, 160), std::nullopt, 650, 650, 1600},
      {"GsmOddBlockByItsFact", gsmOddBlock, 1234, 640, 640, 1234},
      {"GsmOddBlockSome", gsmOddBlock, 1234, 640, 64, std::nullopt},
      // Counts that cannot be told.
      {"PcmNoBlockAlign", pcmNoBlockAlign, std::nullopt, 9600, 9600, std::nullopt},
      {"PcmNoBlockAlignNothing", pcmNoBlockAlign, std::nullopt, 9600, 0, std::nullopt},
      {"ImaNoSamplesPerBlock", With16(kSoxImaMono, kSamplesPerBlockAt, 0), 11200, 5888, 5888, std::nullopt},
      {"MsAdpcmNoSamplesPerBlock", With16(kSoxMsMono, kSamplesPerBlockAt, 0), 11200, 5888, 5888, std::nullopt},
      {"MsAdpcmNoSamplesPerBlockNothing", With16(kSoxMsMono, kSamplesPerBlockAt, 0), 11200, 5888, 0, std::nullopt},
      // 0xFFFF * 0x0001000100010001 is the largest count there is.
      {"ImaLargestCount", imaLargestBlocks, std::nullopt, 256, 0x0001000100010001, kMax},
      {"ImaCountTooLarge", imaLargestBlocks, std::nullopt, 256, 0x0001000100010002, std::nullopt},
  };
}

// The wave of a RIFF file of `format`, a fact chunk of `fact` when given,
// and `dataSize` sample bytes.
WaveFile Load(const FramesCase& c) {
  const Bytes samples(c.dataSize);
  Bytes factBody;
  if (c.fact) testing::Put32(factBody, *c.fact);
  const Bytes file = c.fact ? RiffWave({Chunk("fmt ", c.format), Chunk("fact", factBody), Chunk("data", samples)})
                            : RiffWave({Chunk("fmt ", c.format), Chunk("data", samples)});
  MemorySource source(file);
  return WaveFile(source, "in.wav");
}

class Frames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(Frames, CountsTheFramesOfWholeBlocks) {
  const FramesCase& c = GetParam();
  const WaveFile wave = Load(c);
  ASSERT_EQ(wave.dataSize, c.dataSize);
  EXPECT_EQ(FramesIn(wave, c.bytes), c.frames) << c.bytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Formats, Frames, ::testing::ValuesIn(FramesCases()), testing::CaseName());

}  // namespace
}  // namespace tandrel
