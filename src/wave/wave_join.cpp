#include <optional>

#include "wave/channel_masks.h"
#include "wave/plain_layout.h"
#include "wave/sample_format.h"
#include "wave/wave_file.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using format::kFloat;
using format::kPcm;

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
// with the PCM or float sub-format (its extension padded or not), every bit
// valid and a conventional channel mask or none (any mask, with `anyMask`).
std::optional<PlainLayout> PlainLayoutOf(const WaveFile& wave, bool anyMask = false) {
  const SampleFormat format = SampleFormatOf(wave);
  if (!format.fullyDescribed || (format.tag != kPcm && format.tag != kFloat) ||
      format.validBits != wave.wBitsPerSample) {
    return std::nullopt;
  }
  if (!anyMask && format.channelMask && !IsConventionalMask(wave.nChannels, *format.channelMask)) return std::nullopt;
  return PlainLayout{format.tag, wave.nChannels, wave.nSamplesPerSec, wave.wBitsPerSample, wave.nBlockAlign};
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
    if (joined.wFormatTag == entry.wFormatTag && SampleFormatOf(joined).channelMask == SampleFormatOf(entry).channelMask) {
      return;
    }
    throw WaveError("Can't concatenate waves with different channel masks");
  }
  CheckSameFormat(joined, entry);
}

}  // namespace tandrel
