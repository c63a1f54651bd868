#include "wave/little_endian.h"
#include "wave/wave_file.h"

namespace tandrel {

namespace {

constexpr std::uint64_t kMaxChunkSize = 0xFFFFFFFF;

// The format chunk's body as written: the 16 common bytes, then cbSize and
// the extra bytes for tags above 1. Written sizes always match what follows
// them, whatever the input's chunk claimed.
std::uint32_t FormatBytesWritten(const WaveFile& wave) { return wave.wFormatTag > 1 ? 18U + wave.cbSize : 16U; }

// Opens a sample piece's file and checks it is the file that was loaded.
os::File OpenUnchanged(const SamplePiece& piece) {
  try {
    os::File file = os::File::OpenRead(piece.path);
    if (file.Identity() == piece.source) return file;
  } catch (const os::SystemError&) {
    // reported below, as for a changed file
  }
  throw WaveError(piece.path + " was changed or removed during the run");
}

}  // namespace

std::uint64_t WaveFile::OuterChunkSize() const {
  const std::uint32_t format = FormatBytesWritten(*this);
  const std::uint64_t fact = factSize != NoFact ? 12 : 0;
  return 4 + 8 + format + (format & 1U) + fact + 8 + std::uint64_t{dataSize};
}

std::vector<std::byte> WaveFile::HeaderBytes() const {
  std::vector<std::byte> out;
  out.reserve(64 + extraBytes.size());
  // The layout written is plain RIFF, whatever the input's outer id said.
  le::PutId(out, MakeChunkId("RIFF"));
  le::Put32(out, static_cast<std::uint32_t>(OuterChunkSize()));
  le::PutId(out, waveId);

  le::PutId(out, fmtId);
  le::Put32(out, FormatBytesWritten(*this));
  le::Put16(out, wFormatTag);
  le::Put16(out, nChannels);
  le::Put32(out, nSamplesPerSec);
  le::Put32(out, nAvgBytesPerSec);
  le::Put16(out, nBlockAlign);
  le::Put16(out, wBitsPerSample);
  if (wFormatTag > 1) {
    le::Put16(out, cbSize);
    out.insert(out.end(), extraBytes.begin(), extraBytes.end());
    // An odd cbSize makes the chunk odd-sized: readers expect the pad byte.
    if (cbSize % 2 == 1) out.push_back(std::byte{0});
  }

  if (factSize != NoFact) {
    le::PutId(out, MakeChunkId("fact"));
    le::Put32(out, 4);
    le::Put32(out, factSampleCount);
  }

  le::PutId(out, dataId);
  le::Put32(out, static_cast<std::uint32_t>(dataSize));  // Save() refuses what does not fit
  return out;
}

void WaveFile::Save() const {
  if (OuterChunkSize() > kMaxChunkSize) throw WaveError("The wave exceeds the 4 GiB limit of the format");

  os::OutputFile output(fileName);
  output.file().Write(HeaderBytes());

  os::RangeCopier copier;
  os::File source;
  const SamplePiece* opened = nullptr;
  for (const SamplePiece& piece : samples) {
    // Consecutive pieces of one file (a file listed twice in a row) share
    // one open.
    if (opened == nullptr || opened->path != piece.path || opened->source != piece.source) {
      source = OpenUnchanged(piece);
      opened = &piece;
    }
    if (copier.Copy(source, piece.offset, piece.length, output.file()) != piece.length) {
      throw WaveError(piece.path + " was changed or removed during the run");
    }
  }
  output.Commit();
}

}  // namespace tandrel
