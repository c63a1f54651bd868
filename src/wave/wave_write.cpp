#include "os/file.h"
#include "wave/sample_writer.h"
#include "wave/wave_file.h"
#include "wave/wave_layout.h"

namespace tandrel {

namespace {

// Opens a sample piece's file and checks it is the file that was loaded.
os::File OpenUnchanged(const SamplePiece& piece) {
  try {
    os::File file = os::File::OpenRead(piece.path);
    if (file.Identity() == piece.source) return file;
  } catch (const os::SystemError&) {
    // reported below, as for a changed file
  }
  throw ChangedDuringRun(piece.path);
}

}  // namespace

std::uint64_t WaveFile::OuterChunkSize() const {
  const OutputLayout layout(*this);
  return layout.OuterSize(layout.MinimalRoom());
}

std::vector<std::byte> WaveFile::HeaderBytes() const {
  const OutputLayout layout(*this);
  return layout.Header(layout.MinimalRoom());
}

void WaveFile::Save() const { Save({}); }

void WaveFile::Save(std::span<const Marker> markers) const {
  const OutputLayout layout(*this, markers);
  os::OutputFile output(fileName);
  output.file().Write(layout.Header(layout.MinimalRoom()));

  SampleWriter writer(output.file());
  os::File source;
  const SamplePiece* opened = nullptr;
  for (const SamplePiece& piece : samples) {
    // Consecutive pieces of one file (a file listed twice in a row) share
    // one open.
    if (opened == nullptr || opened->path != piece.path || opened->source != piece.source) {
      source = OpenUnchanged(piece);
      opened = &piece;
    }
    writer.Copy(source, piece);
  }
  writer.Put(layout.Trailer());
  writer.Flush();
  output.Commit();
}

}  // namespace tandrel
