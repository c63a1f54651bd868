#include "wave/sample_frames.h"

#include <limits>

#include "wave/little_endian.h"
#include "wave/sample_format.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using namespace format;

// A GSM 6.10 frame is 160 samples in 260 bits; wave files pack two frames
// into each 65 bytes.
constexpr std::uint64_t kGsmFrameSamples = 160;
constexpr std::uint64_t kGsmPairBytes = 65;

// Whether the samples of `tag` are one frame per block.
bool IsFrameTag(std::uint16_t tag) { return tag == kPcm || tag == kFloat || tag == kALaw || tag == kMuLaw; }

// wSamplesPerBlock, the first field of an ADPCM or GSM wave's extra format
// bytes, when they hold it.
std::optional<std::uint64_t> SamplesPerBlockField(const WaveFile& wave) {
  if (wave.extraBytes.size() < 2) return std::nullopt;
  return le::Get16(wave.extraBytes, 0);
}

// The samples in a GSM 6.10 block: the format chunk's count when the block
// holds that many, else two frames for every 65 bytes.
std::optional<std::uint64_t> GsmSamplesPerBlock(const WaveFile& wave) {
  const std::uint64_t blockAlign = wave.nBlockAlign;
  const std::uint64_t room = blockAlign * 2 / kGsmPairBytes * kGsmFrameSamples;
  const std::optional<std::uint64_t> field = SamplesPerBlockField(wave);
  if (field && *field > 0 && *field <= room) return field;
  if (blockAlign % kGsmPairBytes == 0) return room;
  return std::nullopt;
}

// The samples in one block of `wave`, when its format says: 0 for a format
// that says so, which counts nothing.
std::optional<std::uint64_t> SamplesPerBlock(const WaveFile& wave) {
  const std::uint16_t tag = SampleFormatOf(wave).tag;
  if (IsFrameTag(tag)) return 1;
  // An extensible wave's extra bytes hold no samples per block.
  if (wave.wFormatTag == kExtensible) return std::nullopt;
  switch (tag) {
    case kMsAdpcm:
    case kImaAdpcm:
      return SamplesPerBlockField(wave);
    case kGsm610:
      return GsmSamplesPerBlock(wave);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint64_t> FramesIn(const WaveFile& wave, std::uint64_t bytes) {
  if (wave.nBlockAlign == 0) return std::nullopt;
  const std::uint64_t blocks = bytes / wave.nBlockAlign;
  if (const std::optional<std::uint64_t> perBlock = SamplesPerBlock(wave)) {
    if (*perBlock == 0 || blocks > std::numeric_limits<std::uint64_t>::max() / *perBlock) return std::nullopt;
    return blocks * *perBlock;
  }
  if (blocks == 0) return 0;
  // The fact chunk counts the frames of the whole wave: it tells only when
  // the bytes asked are all of the wave's whole blocks.
  if (wave.factSize != NoFact && blocks == wave.dataSize / wave.nBlockAlign) return wave.factSampleCount;
  return std::nullopt;
}

}  // namespace tandrel
