#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>

#include "wave/little_endian.h"
#include "wave/wave_file.h"

namespace tandrel {

namespace {

// DirectoryOf(name) + StemOf(name) is `name` without the extension of its
// last part: the length of that prefix. Looks only at the end of the name,
// so an accumulated name that grows with every join costs nothing to trim.
std::size_t LengthWithoutExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.find('\\', dot) != std::string::npos) return name.size();
  return dot;
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

// WAVE_FORMAT_EXTENSIBLE's extra bytes: valid bits per sample, channel mask,
// and the sub-format GUID, whose first four bytes are a format tag and whose
// last twelve are the same for every tag.
constexpr std::size_t kExtensibleSize = 22;
constexpr std::array<unsigned char, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Speaker positions are numbered from the mask's lowest bit; front centre is
// the third.
constexpr unsigned kSpeakerPositions = 18;
constexpr std::uint32_t kFrontCentre = 0x4;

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
// with the PCM or float sub-format, every bit valid and the conventional
// channel mask or none.
std::optional<PlainLayout> PlainLayoutOf(const WaveFile& wave) {
  PlainLayout layout{wave.wFormatTag, wave.nChannels, wave.nSamplesPerSec, wave.wBitsPerSample, wave.nBlockAlign};
  if (wave.wFormatTag == kPcm || (wave.wFormatTag == kFloat && wave.extraBytes.empty())) return layout;
  if (wave.wFormatTag != kExtensible || wave.extraBytes.size() != kExtensibleSize) return std::nullopt;

  const std::span<const std::byte> extra = wave.extraBytes;
  const std::uint16_t validBits = le::Get16(extra, 0);
  const std::uint32_t mask = le::Get32(extra, 2);
  const std::uint32_t subFormat = le::Get32(extra, 6);
  const bool conventionalTail = std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), extra.begin() + 10,
                                           [](unsigned char a, std::byte b) { return std::byte{a} == b; });
  const std::uint32_t firstPositions =
      wave.nChannels <= kSpeakerPositions ? (std::uint32_t{1} << wave.nChannels) - 1 : 0;
  const bool conventionalMask = mask == 0 || mask == firstPositions || (wave.nChannels == 1 && mask == kFrontCentre);
  if ((subFormat != kPcm && subFormat != kFloat) || !conventionalTail || !conventionalMask ||
      (validBits != 0 && validBits != wave.wBitsPerSample)) {
    return std::nullopt;
  }
  layout.tag = static_cast<std::uint16_t>(subFormat);
  return layout;
}

}  // namespace

void WaveFile::CheckJoinable(const WaveFile& other) const {
  // Joining checks the written form only where the plain layouts do not
  // settle it, so that refusals keep their texts.
  const std::optional<PlainLayout> layout = PlainLayoutOf(*this);
  if (!layout || layout != PlainLayoutOf(other)) CheckSameFormat(other);
}

void WaveFile::CheckSameFormat(const WaveFile& other) const {
  if (wFormatTag != other.wFormatTag) throw WaveError("Can't concatenate waves with different format tags");
  if (nChannels != other.nChannels) throw WaveError("Can't concatenate waves with different channel counts");
  if (nSamplesPerSec != other.nSamplesPerSec) {
    throw WaveError("Can't concatenate waves with different sample rates");
  }
  if (wBitsPerSample != other.wBitsPerSample) {
    throw WaveError("Can't concatenate waves with different sample sizes");
  }
  if (nBlockAlign != other.nBlockAlign) {
    throw WaveError("Can't concatenate waves with different block alignments");
  }
  if (cbSize != other.cbSize || extraBytes != other.extraBytes) {
    throw WaveError("Can't concatenate waves with different format details");
  }
}

WaveFile WaveFile::Join(const WaveFile& other) const& {
  WaveFile copy(*this);
  return std::move(copy).Join(other);
}

WaveFile WaveFile::Join(const WaveFile& other) && { return std::move(*this).Joined(other, true); }

WaveFile WaveFile::Append(const WaveFile& other) && { return std::move(*this).Joined(other, false); }

WaveFile WaveFile::Joined(const WaveFile& other, bool name) && try {
  if (&other == this) {
    const WaveFile same(other);
    return std::move(*this).Joined(same, name);
  }
  CheckJoinable(other);

  // Everything that can fail comes first, so a failure leaves this wave as
  // it was.
  std::vector<std::byte> extra = other.extraBytes;
  const std::size_t keep = LengthWithoutExtension(fileName);
  const std::string otherStem = name ? StemOf(other.fileName) : std::string();
  if (name) fileName.reserve(keep + otherStem.size() + 4);
  const std::size_t piecesBefore = samples.size();
  try {
    samples.insert(samples.end(), other.samples.begin(), other.samples.end());
  } catch (...) {
    samples.resize(piecesBefore);
    throw;
  }

  // An incomplete frame at the end of this wave would shift every frame
  // after it: it is left out.
  const std::uint64_t partial = PartialFrameBytes();
  std::uint64_t left = partial;
  for (std::size_t end = piecesBefore; left > 0 && end > 0; --end) {
    SamplePiece& last = samples[end - 1];
    if (last.length > left) {
      last.length -= left;
      break;
    }
    left -= last.length;
    samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(end - 1));
  }

  if (name) {
    fileName.resize(keep);
    fileName += otherStem;
    fileName += ".wav";
  }
  riffId = other.riffId;
  riffSize = other.riffSize;
  waveId = other.waveId;
  fmtId = other.fmtId;
  fmtSize = other.fmtSize;
  wFormatTag = other.wFormatTag;
  nChannels = other.nChannels;
  nSamplesPerSec = other.nSamplesPerSec;
  nAvgBytesPerSec = other.nAvgBytesPerSec;
  nBlockAlign = other.nBlockAlign;
  wBitsPerSample = other.wBitsPerSample;
  factSize = NoFact;
  factSampleCount = 0;
  dataId = other.dataId;
  dataSize = dataSize - partial + other.dataSize;
  declaredDataSize = dataSize;
  cbSize = other.cbSize;
  extraBytes = std::move(extra);
  return std::move(*this);
} catch (const std::bad_alloc&) {
  throw WaveError("Not enough memory");
}

}  // namespace tandrel
