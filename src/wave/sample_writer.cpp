#include "wave/sample_writer.h"

#include <cstring>
#include <vector>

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
  if (source.InMemory(piece.offset, length)) {
    // Read into the gathered block, the samples begin before the bytes
    // kept apart: put together from memory.
    std::vector<std::byte> bytes(static_cast<std::size_t>(length));
    if (source.ReadAt(piece.offset, bytes) != bytes.size()) throw ChangedDuringRun(piece.path);
    Put(bytes);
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
  if (bytes.empty()) return;
  if (block_ && bytes.data() == Gathered() + gathered_ && bytes.size() <= kBlockSize - gathered_) {
    // Read here through Lend(): already in place.
    gathered_ += bytes.size();
    appended_ += bytes.size();
    return;
  }
  if (gathered_ + bytes.size() > kBlockSize) Flush();
  if (bytes.size() > kBlockSize) {
    output_.Write(bytes);
  } else {
    MakeBlock();
    // The bytes may be lent ones, read a little further on in the block.
    std::memmove(Gathered() + gathered_, bytes.data(), bytes.size());
    gathered_ += bytes.size();
  }
  appended_ += bytes.size();
}

void SampleWriter::Flush() {
  if (gathered_ == 0) return;
  output_.Write(std::span<const std::byte>(Gathered(), gathered_));
  gathered_ = 0;
}

void SampleWriter::MakeBlock() {
  if (!block_) block_ = std::make_unique_for_overwrite<std::byte[]>(kMostLentBefore + kBlockSize);
}

std::span<std::byte> SampleWriter::Lend(std::size_t before, std::size_t after) {
  if (before > kMostLentBefore || after > kBlockSize - gathered_) return {};
  MakeBlock();
  return std::span<std::byte>(Gathered() + gathered_ - before, before + after);
}

}  // namespace tandrel
