#include "wave/join_session.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "wave/sample_frames.h"

namespace tandrel {

namespace {

// The warning for a wave whose reader took another count of sample bytes
// than its data chunk declares (see WaveFile's loading constructor).
void WarnOfShortData(const WaveFile& wave, std::vector<std::string>& warnings) {
  if (wave.declaredDataSize == wave.dataSize) return;
  warnings.push_back("Warning: " + wave.fileName + ": data chunk declares " + std::to_string(wave.declaredDataSize) +
                     " bytes, " + std::to_string(wave.dataSize) + " present; using " + std::to_string(wave.dataSize));
}

// Opens a sample piece's file and checks it is the file that was loaded.
os::File OpenUnchanged(const SamplePiece& piece) {
  try {
    os::FileIdentity identity;
    os::File file = os::File::OpenRead(piece.path, &identity);
    if (identity == piece.source) return file;
  } catch (const os::SystemError&) {
    // reported below, as for a changed file
  }
  throw ChangedDuringRun(piece.path);
}

// Appends `more` to `pieces`, less the last `leftOut` bytes of those before.
// Throws std::bad_alloc with `pieces` as they were.
void AppendPieces(std::vector<SamplePiece>& pieces, std::uint64_t leftOut, const std::vector<SamplePiece>& more) {
  std::size_t end = pieces.size();
  try {
    pieces.insert(pieces.end(), more.begin(), more.end());
  } catch (...) {
    pieces.resize(end);
    throw;
  }
  for (; leftOut > 0 && end > 0; --end) {
    SamplePiece& last = pieces[end - 1];
    if (last.length > leftOut) {
      last.length -= leftOut;
      break;
    }
    leftOut -= last.length;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(end - 1));
  }
}

}  // namespace

JoinSession::JoinSession(os::OutputTarget target, Options options)
    : target_(std::move(target)), options_(std::move(options)) {}

JoinSession::~JoinSession() = default;

WaveFile JoinSession::Load(const std::string& path, os::File& file, EntryResult& result) {
  os::FileIdentity identity;
  file = os::File::OpenRead(path, &identity);
  result.identity = identity;
  if (target_.identity && identity.SameFileAs(*target_.identity)) throw OutputIsInput(path);
  FileSource source(file, identity);
  return WaveFile(source, path);
}

EntryResult JoinSession::First(const std::string& path) {
  EntryResult result;
  os::File file;
  try {
    joined_ = Load(path, file, result);
  } catch (const OutputIsInput&) {
    throw;
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  result.joined = true;
  WarnOfShortData(joined_, result.warnings);
  Note(result, joined_, 0);
  lastPath_ = path;
  if (target_.IsFile()) {
    FileSource source(file, *result.identity);
    StartOutput(source);
  }
  if (output_) joined_.samples.clear();
  joined_.fileName = target_.path;
  return result;
}

void JoinSession::StartOutput(FileSource& source) {
  try {
    output_ = options_.openOutput(target_);
    samples_.emplace(*output_);
    if (joined_.factSize != NoFact) {
      waiting_ = joined_;
      waitingFile_ = std::move(source.file());
      return;
    }
    KeepRoom(joined_);
    Copy(joined_, source);
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void JoinSession::KeepRoom(const WaveFile& first) {
  // Joined waves have no fact chunk and share the first wave's header size,
  // unless the last one that joins has another layout of the same samples.
  WaveFile form = first;
  form.factSize = NoFact;
  room_ = OutputLayout(form).MinimalRoom();
  samples_->Put(std::vector<std::byte>(static_cast<std::size_t>(room_)));
}

void JoinSession::CopyWaiting() {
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

void JoinSession::Copy(const WaveFile& wave, FileSource& source) {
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

void JoinSession::Note(EntryResult& result, const WaveFile& wave, std::uint64_t startByte) {
  const std::uint64_t whole = wave.dataSize - wave.PartialFrameBytes();
  result.startByte = startByte;
  result.bytes = wave.dataSize;
  result.startFrame = nextFrame_;
  result.frames = FramesIn(wave, whole);
  nextFrame_ = nextFrame_ && result.frames ? std::optional(*nextFrame_ + *result.frames) : std::nullopt;
  if (options_.markers && result.startFrame) markers_.push_back({*result.startFrame, wave.fileName});
}

EntryResult JoinSession::Add(const std::string& path) {
  EntryResult result;
  os::File file;
  try {
    const WaveFile entry = Load(path, file, result);
    WarnOfShortData(entry, result.warnings);
    CheckJoinable(joined_, entry);

    // An incomplete frame at the end of the wave before would shift every
    // frame after it: it is left out.
    const std::uint64_t leftOut = joined_.PartialFrameBytes();
    const std::uint64_t start = joined_.dataSize - leftOut;
    // The joined wave takes the header of the wave that joined last.
    WaveFile next;
    try {
      next = entry;
      if (!output_) AppendPieces(joined_.samples, leftOut, entry.samples);
    } catch (const std::bad_alloc&) {
      throw WaveError("Not enough memory");
    }
    // Nothing fails from here on.
    next.samples = std::move(joined_.samples);
    next.factSize = NoFact;
    next.factSampleCount = 0;
    next.dataSize = start + entry.dataSize;
    next.declaredDataSize = next.dataSize;
    next.fileName = std::move(joined_.fileName);
    joined_ = std::move(next);

    if (output_ && !failure_) {
      try {
        if (waiting_) {
          KeepRoom(*waiting_);
          CopyWaiting();
        }
        tail_.clear();
        FileSource source(file, *result.identity);
        Copy(entry, source);
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    result.joined = true;
    Note(result, entry, start);
    if (leftOut > 0) {
      result.warnings.push_back("Warning: " + lastPath_ + ": " + std::to_string(leftOut) +
                                " bytes after the last whole sample frame left out");
    }
    lastPath_ = path;
  } catch (const OutputIsInput&) {
    throw;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

std::uint64_t JoinSession::MakeRoom(const OutputLayout& layout) {
  const std::uint64_t moved = *layout.RoomFor(room_, 0);
  if (moved == room_) return room_;
  const std::uint64_t unit = joined_.dataSize >= options_.insertionPays ? output_->InsertionUnit() : 0;
  if (unit > 0) {
    if (const auto inserted = layout.RoomFor(room_, unit); inserted && output_->InsertBlocks(*inserted - room_)) {
      return *inserted;
    }
  }
  output_->MoveUp(moved - room_);
  return moved;
}

JoinSession::Written JoinSession::Finish() {
  if (!target_.IsFile()) return WriteAtTheEnd();
  if (!failure_) {
    try {
      const OutputLayout layout(joined_, markers_);
      if (waiting_) {
        // The first wave stayed alone: it keeps its fact chunk, and its
        // header's room is known now.
        room_ = layout.MinimalRoom();
        samples_->Put(std::vector<std::byte>(static_cast<std::size_t>(room_)));
        CopyWaiting();
      }
      samples_->Put(tail_);
      samples_->Flush();
      if (samples_->Appended() != room_ + joined_.dataSize) {
        throw std::logic_error("the samples written do not add up to the joined wave");
      }
      room_ = MakeRoom(layout);
      output_->WriteAt(0, layout.Header(room_));
      output_->WriteAt(room_ + joined_.dataSize, layout.Trailer());
      const os::OutputFile::Committed committed = output_->Commit();
      return {layout.NeedsRf64(room_), layout.MarkersLeftOut(), committed.folderNotSynced};
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  output_.reset();
  std::rethrow_exception(failure_);
}

JoinSession::Written JoinSession::WriteAtTheEnd() {
  const OutputLayout layout(joined_, markers_);
  const std::uint64_t room = layout.MinimalRoom();
  output_ = options_.openOutput(target_);
  output_->Write(layout.Header(room));
  SampleWriter writer(*output_);
  os::File source;
  const SamplePiece* opened = nullptr;
  for (const SamplePiece& piece : joined_.samples) {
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
  output_->Commit();
  return {layout.NeedsRf64(room), layout.MarkersLeftOut(), std::nullopt};
}

}  // namespace tandrel
