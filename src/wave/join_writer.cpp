#include "wave/join_writer.h"

namespace tandrel {

namespace {
// Gathered samples are written in blocks of this size.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;
}  // namespace

JoinWriter::JoinWriter(const std::string& outputPath, const WaveFile& first, FileSource& source) {
  if (!os::IsReplaceable(outputPath)) return;
  try {
    output_.emplace(outputPath);
    // Joined waves have no fact chunk and share the first wave's format tag
    // and cbSize, so their header has this size.
    WaveFile joinedForm = first;
    joinedForm.factSize = NoFact;
    const std::vector<std::byte> header = joinedForm.HeaderBytes();
    headerSize_ = header.size();
    output_->file().Write(header);
  } catch (...) {
    failure_ = std::current_exception();
    return;
  }
  Copy(first, source);
}

void JoinWriter::Append(const WaveFile& wave, FileSource& source) {
  if (output_ && !failure_) Copy(wave, source);
}

void JoinWriter::Copy(const WaveFile& wave, FileSource& source) {
  try {
    for (const SamplePiece& piece : wave.samples) {
      if (const auto held = source.Held(piece.offset, piece.length); !held.empty()) {
        if (gathered_.size() + held.size() > kBlockSize) Flush();
        if (gathered_.capacity() < kBlockSize) gathered_.reserve(kBlockSize);
        gathered_.insert(gathered_.end(), held.begin(), held.end());
      } else {
        Flush();
        if (copier_.Copy(source.file(), piece.offset, piece.length, output_->file()) != piece.length) {
          throw WaveError(piece.path + " was changed or removed during the run");
        }
      }
      written_ += piece.length;
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void JoinWriter::Flush() {
  if (gathered_.empty()) return;
  output_->file().Write(gathered_);
  gathered_.clear();
}

void JoinWriter::Finish(const WaveFile& joined) {
  if (output_ && !failure_) {
    try {
      Flush();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
  if (output_) {
    const std::vector<std::byte> header = joined.HeaderBytes();
    // Anything else than what was streamed, and a wave too large to save,
    // go the long way.
    if (header.size() == headerSize_ && written_ == joined.dataSize && joined.OuterChunkSize() <= 0xFFFFFFFF) {
      output_->file().WriteAt(0, header);
      output_->Commit();
      return;
    }
    output_.reset();
  }
  joined.Save();
}

}  // namespace tandrel
