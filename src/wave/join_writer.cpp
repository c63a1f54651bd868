#include "wave/join_writer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tandrel {

JoinWriter::JoinWriter(const std::string& outputPath, const WaveFile& first, FileSource& source) {
  if (!os::IsReplaceable(outputPath)) return;
  try {
    output_.emplace(outputPath);
    samples_.emplace(output_->file());
    if (first.factSize != NoFact) {
      waiting_ = first;
      waitingFile_ = std::move(source.file());
      return;
    }
    Begin(first);
    Copy(first, source);
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void JoinWriter::Begin(const WaveFile& first) {
  // Joined waves have no fact chunk and share the first wave's header size,
  // unless the last one that joins has another layout of the same samples.
  WaveFile joinedForm = first;
  joinedForm.factSize = NoFact;
  room_ = OutputLayout(joinedForm).MinimalRoom();
  samples_->Put(std::vector<std::byte>(static_cast<std::size_t>(room_)));
}

void JoinWriter::CopyWaiting() {
  const WaveFile first = std::move(*waiting_);
  waiting_.reset();
  FileSource source(waitingFile_);
  // The file stayed open, so a removed file still holds what was loaded;
  // one rewritten in place does not.
  for (const SamplePiece& piece : first.samples) {
    if (source.Identity() != piece.source) throw ChangedDuringRun(piece.path);
  }
  Copy(first, source);
  waitingFile_ = os::File();
}

void JoinWriter::Append(const WaveFile& wave, FileSource& source) {
  if (!output_ || failure_) return;
  try {
    if (waiting_) {
      Begin(*waiting_);
      CopyWaiting();
    }
    tail_.clear();
    Copy(wave, source);
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void JoinWriter::Copy(const WaveFile& wave, FileSource& source) {
  std::uint64_t whole = wave.dataSize - wave.PartialFrameBytes();
  for (const SamplePiece& piece : wave.samples) {
    SamplePiece part = piece;
    part.length = std::min(piece.length, whole);
    if (part.length > 0) samples_->Copy(source, part);
    whole -= part.length;
    if (part.length < piece.length) {
      // Less than one frame: whether it is written depends on what follows.
      const auto size = static_cast<std::size_t>(piece.length - part.length);
      const std::size_t kept = tail_.size();
      tail_.resize(kept + size);
      if (source.ReadAt(piece.offset + part.length, std::span(tail_).subspan(kept)) != size) {
        throw ChangedDuringRun(piece.path);
      }
    }
  }
}

JoinWriter::Written JoinWriter::Finish(const WaveFile& joined, std::span<const Marker> markers) {
  if (output_ && !failure_) {
    try {
      const OutputLayout layout(joined, markers);
      if (waiting_) {
        // The first wave stayed alone: it keeps its fact chunk, and its
        // header's room is known now.
        room_ = layout.MinimalRoom();
        samples_->Put(std::vector<std::byte>(static_cast<std::size_t>(room_)));
        CopyWaiting();
      }
      samples_->Put(tail_);
      samples_->Flush();
      if (samples_->Appended() != room_ + joined.dataSize) {
        throw std::logic_error("the samples written do not add up to the joined wave");
      }
      os::File& file = output_->file();
      while (const std::uint64_t shortfall = layout.Shortfall(room_)) {
        // Room beyond what the header needs must not take an output that
        // fits the plain layout past its limit.
        const std::uint64_t most = layout.NeedsRf64(room_ + shortfall)
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : shortfall + layout.PlainRoomLeft(room_ + shortfall);
        room_ += file.InsertAtStart(shortfall, OutputLayout::kJunkHeaderSize, most);
      }
      file.WriteAt(0, layout.Header(room_));
      file.WriteAt(room_ + joined.dataSize, layout.Trailer());
      output_->Commit();
      return {layout.NeedsRf64(room_), layout.MarkersLeftOut()};
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
  joined.Save(markers);
  const OutputLayout layout(joined, markers);
  return {layout.NeedsRf64(layout.MinimalRoom()), layout.MarkersLeftOut()};
}

}  // namespace tandrel
