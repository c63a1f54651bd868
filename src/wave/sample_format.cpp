/*
 * Reads a format chunk into a SampleFormat. A tag other than WAVE_FORMAT_EXTENSIBLE is taken as it
 * stands, and is fully described only when there are no extra bytes. An extensible tag takes its
 * valid bits and channel mask from the extra bytes, and its sub-format's tag when the GUID is a
 * standard one.
 */
#include "wave/sample_format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "wave/little_endian.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using namespace format;

// WAVE_FORMAT_EXTENSIBLE's extra bytes: valid bits per sample, channel
// mask, then the sub-format GUID, whose first four bytes are a format tag
// and whose last twelve are the same for every standard sub-format.
constexpr std::size_t kValidBitsAt = 0;
constexpr std::size_t kChannelMaskAt = 2;
constexpr std::size_t kSubFormatAt = 6;
constexpr std::size_t kSubFormatTailAt = 10;
constexpr std::array<unsigned char, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

SampleFormat SampleFormatOf(const WaveFile& wave) {
  SampleFormat format;
  format.tag = wave.wFormatTag;
  format.validBits = wave.wBitsPerSample;
  if (wave.wFormatTag != kExtensible) {
    format.fullyDescribed = wave.extraBytes.empty();
    return format;
  }
  const std::span<const std::byte> extra = wave.extraBytes;
  // Extra bytes shorter than the 22 extensible ones leave the tag kExtensible and give no channel
  // mask, and fullyDescribed stays false.
  if (extra.size() < kExtensibleSize) return format;
  // A valid-bits field of 0 keeps wBitsPerSample as the valid bits.
  if (const std::uint16_t valid = le::Get16(extra, kValidBitsAt); valid > 0) format.validBits = valid;
  format.channelMask = le::Get32(extra, kChannelMaskAt);
  const std::uint32_t subFormat = le::Get32(extra, kSubFormatAt);
  const auto tail = extra.subspan(kSubFormatTailAt, kSubFormatTail.size());
  // A sub-format value above 0xFFFF names no 16-bit format tag, so it is not standard even with
  // the shared tail.
  const bool standard = subFormat <= 0xFFFF && std::equal(tail.begin(), tail.end(), kSubFormatTail.begin(),
                                                          [](std::byte a, unsigned char b) { return a == std::byte{b}; });
  if (!standard) return format;
  format.tag = static_cast<std::uint16_t>(subFormat);
  const auto padding = extra.subspan(kExtensibleSize);
  // Bytes past the first 22 leave the format fully described only when every one of them is zero.
  format.fullyDescribed = std::all_of(padding.begin(), padding.end(), [](std::byte b) { return b == std::byte{0}; });
  return format;
}

}  // namespace tandrel
