#include "wave/sample_frames.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>

#include "wave/little_endian.h"

namespace tandrel {

namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kMsAdpcm = 2;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kALaw = 6;
constexpr std::uint16_t kMuLaw = 7;
constexpr std::uint16_t kImaAdpcm = 0x11;
constexpr std::uint16_t kGsm610 = 0x31;
constexpr std::uint16_t kExtensible = 0xFFFE;

// WAVE_FORMAT_EXTENSIBLE's extra bytes: valid bits per sample (2), channel
// mask (4), then the sub-format GUID, whose first four bytes are a format
// tag and whose last twelve are the same for every standard sub-format.
constexpr std::size_t kExtensibleSize = 22;
constexpr std::size_t kSubFormatAt = 6;
constexpr std::size_t kSubFormatTailAt = 10;
constexpr std::array<unsigned char, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A GSM 6.10 frame is 160 samples in 260 bits; wave files pack two frames
// into each 65 bytes.
constexpr std::uint64_t kGsmFrameSamples = 160;
constexpr std::uint64_t kGsmPairBytes = 65;

// Whether the samples of `tag` are one frame per block.
bool IsFrameTag(std::uint32_t tag) { return tag == kPcm || tag == kFloat || tag == kALaw || tag == kMuLaw; }

// Whether `wave` is WAVE_FORMAT_EXTENSIBLE with a standard sub-format that
// is one frame per block.
bool IsExtensibleOfFrames(const WaveFile& wave) {
  if (wave.extraBytes.size() < kExtensibleSize) return false;
  const std::span<const std::byte> extra = wave.extraBytes;
  const bool standardTail = std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), extra.begin() + kSubFormatTailAt,
                                       [](unsigned char a, std::byte b) { return std::byte{a} == b; });
  return standardTail && IsFrameTag(le::Get32(extra, kSubFormatAt));
}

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
  switch (wave.wFormatTag) {
    case kPcm:
    case kFloat:
    case kALaw:
    case kMuLaw:
      return 1;
    case kExtensible:
      if (IsExtensibleOfFrames(wave)) return 1;
      return std::nullopt;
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
