#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "wave/channel_masks.h"
#include "wave/little_endian.h"
#include "wave/plain_layout.h"
#include "wave/wave_file.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using format::kExtensible;
using format::kFloat;
using format::kPcm;

// WAVE_FORMAT_EXTENSIBLE's extra bytes: valid bits per sample, channel mask,
// and the sub-format GUID, whose first four bytes are a format tag and whose
// last twelve are the same for every tag.
constexpr std::size_t kExtensibleSize = 22;
constexpr std::array<unsigned char, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// What a PCM or IEEE float wave's samples are, whichever way its format
// chunk says so.
struct PlainLayout {
  std::uint16_t tag;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
  std::uint16_t blockAlign;

  bool operator==(const PlainLayout&) const = default;
};

// The plain layout of `wave`, when its format chunk describes nothing else:
// format tag 1, format tag 3 without extra bytes, or WAVE_FORMAT_EXTENSIBLE
// with the PCM or float sub-format, every bit valid and a conventional
// channel mask or none (any mask, with `anyMask`).
std::optional<PlainLayout> PlainLayoutOf(const WaveFile& wave, bool anyMask = false) {
  PlainLayout layout{wave.wFormatTag, wave.nChannels, wave.nSamplesPerSec, wave.wBitsPerSample, wave.nBlockAlign};
  if (wave.wFormatTag == kPcm || (wave.wFormatTag == kFloat && wave.extraBytes.empty())) return layout;
  if (wave.wFormatTag != kExtensible || wave.extraBytes.size() != kExtensibleSize) return std::nullopt;

  const std::span<const std::byte> extra = wave.extraBytes;
  const std::uint16_t validBits = le::Get16(extra, 0);
  const std::uint32_t mask = le::Get32(extra, 2);
  const std::uint32_t subFormat = le::Get32(extra, 6);
  const bool conventionalTail = std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), extra.begin() + 10,
                                           [](unsigned char a, std::byte b) { return std::byte{a} == b; });
  const bool conventionalMask = anyMask || IsConventionalMask(wave.nChannels, mask);
  if ((subFormat != kPcm && subFormat != kFloat) || !conventionalTail || !conventionalMask ||
      (validBits != 0 && validBits != wave.wBitsPerSample)) {
    return std::nullopt;
  }
  layout.tag = static_cast<std::uint16_t>(subFormat);
  return layout;
}

void CheckSameFormat(const WaveFile& a, const WaveFile& b) {
  if (a.wFormatTag != b.wFormatTag) throw WaveError("Can't concatenate waves with different format tags");
  if (a.nChannels != b.nChannels) throw WaveError("Can't concatenate waves with different channel counts");
  if (a.nSamplesPerSec != b.nSamplesPerSec) throw WaveError("Can't concatenate waves with different sample rates");
  if (a.wBitsPerSample != b.wBitsPerSample) throw WaveError("Can't concatenate waves with different sample sizes");
  if (a.nBlockAlign != b.nBlockAlign) throw WaveError("Can't concatenate waves with different block alignments");
  if (a.cbSize != b.cbSize || a.extraBytes != b.extraBytes) {
    throw WaveError("Can't concatenate waves with different format details");
  }
}

}  // namespace

std::optional<std::uint16_t> PlainFormatTag(const WaveFile& wave) {
  const std::optional<PlainLayout> layout = PlainLayoutOf(wave);
  if (!layout) return std::nullopt;
  return layout->tag;
}

void CheckJoinable(const WaveFile& joined, const WaveFile& entry) {
  // Joining checks the written form only where the plain layouts do not
  // settle it, so that refusals keep their texts.
  const std::optional<PlainLayout> layout = PlainLayoutOf(joined);
  if (layout && layout == PlainLayoutOf(entry)) return;
  // The same samples but for a speaker layout that is no common default.
  if (const auto either = PlainLayoutOf(joined, true); either && either == PlainLayoutOf(entry, true)) {
    if (joined.extraBytes == entry.extraBytes && joined.wFormatTag == entry.wFormatTag) return;
    throw WaveError("Can't concatenate waves with different channel masks");
  }
  CheckSameFormat(joined, entry);
}

}  // namespace tandrel
