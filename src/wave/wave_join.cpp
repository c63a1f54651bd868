#include <new>

#include "wave/wave_file.h"

namespace tandrel {

namespace {

constexpr std::uint64_t kMaxChunkSize = 0xFFFFFFFF;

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
  // The joined wave has other's header and no fact chunk.
  const std::uint64_t otherFact = other.factSize != NoFact ? 12 : 0;
  if (other.OuterChunkSize() - otherFact + dataSize > kMaxChunkSize) {
    throw WaveError("Can't concatenate waves beyond the 4 GiB limit of the format");
  }
}

WaveFile WaveFile::Join(const WaveFile& other) const& {
  WaveFile copy(*this);
  return std::move(copy).Join(other);
}

WaveFile WaveFile::Join(const WaveFile& other) && try {
  if (&other == this) {
    const WaveFile same(other);
    return std::move(*this).Join(same);
  }
  CheckJoinable(other);

  // Everything that can fail comes first, so a failure leaves this wave as
  // it was.
  std::vector<std::byte> extra = other.extraBytes;
  const std::size_t keep = LengthWithoutExtension(fileName);
  const std::string otherStem = StemOf(other.fileName);
  fileName.reserve(keep + otherStem.size() + 4);
  const std::size_t piecesBefore = samples.size();
  try {
    samples.insert(samples.end(), other.samples.begin(), other.samples.end());
  } catch (...) {
    samples.resize(piecesBefore);
    throw;
  }

  fileName.resize(keep);
  fileName += otherStem;
  fileName += ".wav";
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
  dataSize += other.dataSize;
  declaredDataSize = dataSize;
  cbSize = other.cbSize;
  extraBytes = std::move(extra);
  return std::move(*this);
} catch (const std::bad_alloc&) {
  throw WaveError("Not enough memory");
}

}  // namespace tandrel
