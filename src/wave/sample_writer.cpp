#include "wave/sample_writer.h"

#include "wave/wave_layout.h"

namespace tandrel {

namespace {
// Gathered bytes are written in blocks of this size: thousands of small
// files make one write per MiB.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
}  // namespace

void SampleWriter::Copy(FileSource& source, const SamplePiece& piece, std::uint64_t length) {
  if (const auto held = source.Held(piece.offset, length); !held.empty()) {
    Put(held);
    return;
  }
  Copy(source.file(), piece, length);
}

void SampleWriter::Copy(os::File& file, const SamplePiece& piece, std::uint64_t length) {
  Flush();
  if (output_.CopyFrom(file, piece.offset, length) != length) throw ChangedDuringRun(piece.path);
  appended_ += length;
}

void SampleWriter::Put(std::span<const std::byte> bytes) {
  if (gathered_.size() + bytes.size() > kBlockSize) Flush();
  if (bytes.size() > kBlockSize) {
    output_.Write(bytes);
  } else {
    if (gathered_.capacity() < kBlockSize) gathered_.reserve(kBlockSize);
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  }
  appended_ += bytes.size();
}

void SampleWriter::Flush() {
  if (gathered_.empty()) return;
  output_.Write(gathered_);
  gathered_.clear();
}

}  // namespace tandrel
