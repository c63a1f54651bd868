#include <new>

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

}  // namespace

void WaveFile::CheckJoinable(const WaveFile& other) const {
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
