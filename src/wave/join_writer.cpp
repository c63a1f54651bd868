#include "wave/join_writer.h"

namespace tandrel {

JoinWriter::JoinWriter(const std::string& outputPath, const WaveFile& first, os::File& file) {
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
  Copy(first, file);
}

void JoinWriter::Append(const WaveFile& wave, os::File& file) {
  if (output_ && !failure_) Copy(wave, file);
}

void JoinWriter::Copy(const WaveFile& wave, os::File& file) {
  try {
    for (const SamplePiece& piece : wave.samples) {
      if (copier_.Copy(file, piece.offset, piece.length, output_->file()) != piece.length) {
        throw WaveError(piece.path + " was changed or removed during the run");
      }
      written_ += piece.length;
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void JoinWriter::Finish(const WaveFile& joined) {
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
