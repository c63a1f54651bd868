#include "wave/join_session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "wave/cd_audio.h"
#include "wave/message_text.h"
#include "wave/sample_frames.h"

namespace tandrel {

namespace {

// The warning for a wave whose reader took another count of sample bytes
// than its data chunk declares (see WaveFile's loading constructor).
void WarnOfShortData(const WaveFile& wave, std::vector<std::string>& warnings) {
  if (wave.declaredDataSize == wave.dataSize) return;
  warnings.push_back("Warning: " + Printable(wave.fileName) + ": data chunk declares " +
                     std::to_string(wave.declaredDataSize) + " bytes, " + std::to_string(wave.dataSize) +
                     " present; using " + std::to_string(wave.dataSize));
}

// The warning for the incomplete frame of the wave at `path`, of `bytes`
// bytes, left out.
std::string LeftOut(const std::string& path, std::uint64_t bytes) {
  return "Warning: " + Printable(path) + ": " + std::to_string(bytes) + " bytes after the last whole sample frame left out";
}

// The frames of silence that end the whole frames of `wave`, CD audio, on a
// CD sector.
std::uint64_t SectorSilence(const WaveFile& wave) {
  const std::uint64_t frames = (wave.dataSize - wave.PartialFrameBytes()) / wave.nBlockAlign;
  return (kCdSectorFrames - frames % kCdSectorFrames) % kCdSectorFrames;
}

// That silence as a piece, when there is any.
std::vector<SamplePiece> SectorEnd(const WaveFile& wave) {
  std::vector<SamplePiece> end;
  if (const std::uint64_t frames = SectorSilence(wave); frames > 0) {
    end.push_back(SamplePiece::Silence(*SilenceByte(wave), frames * wave.nBlockAlign));
  }
  return end;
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

// Where an entry's time reference puts it against the end of the wave
// before it, and the frames of silence that close the gap where asked.
struct Continuity {
  std::optional<std::string> warning;
  std::uint64_t fillFrames = 0;
};

Continuity CheckContinuity(std::uint64_t expected, std::uint64_t timeReference, const WaveFile& entry,
                           bool fillGaps) {
  const std::string path = Printable(entry.fileName);
  // The frames, and the time they stand for, which is what a listener hears.
  auto frames = [&](std::uint64_t count) {
    return std::to_string(count) + " frames (" + SecondsText(count, entry.nSamplesPerSec) + " s)";
  };
  Continuity continuity;
  if (timeReference < expected) {
    continuity.warning =
        "Warning: " + path + ": its time reference overlaps the wave before it by " + frames(expected - timeReference);
  } else if (timeReference > expected) {
    const std::uint64_t gap = timeReference - expected;
    continuity.warning =
        "Warning: " + path + ": its time reference leaves a gap of " + frames(gap) + " after the wave before it";
    const bool fillable = SilenceByte(entry).has_value() && entry.nBlockAlign > 0 &&
                          gap <= JoinSession::kLongestFilledGap * entry.nSamplesPerSec;
    if (fillGaps && fillable) {
      *continuity.warning += ", filled with silence";
      continuity.fillFrames = gap;
    }
  }
  return continuity;
}

// Appends `bytes` bytes of `value`, through a block of 64 KiB at most.
void PutRepeated(SampleWriter& writer, std::byte value, std::uint64_t bytes) {
  constexpr std::uint64_t kBlock = std::uint64_t{64} << 10;
  const std::vector<std::byte> block(static_cast<std::size_t>(std::min(bytes, kBlock)), value);
  while (bytes > 0) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
    writer.Put(std::span(block).first(count));
    bytes -= count;
  }
}

}  // namespace

JoinSession::JoinSession(os::OutputTarget target, Options options)
    : target_(std::move(target)), options_(std::move(options)), keep_(options_.keepMetadata || options_.fillGaps) {
  if (options_.cdSectors && options_.fillGaps) throw std::invalid_argument("cdSectors does not go with fillGaps");
}

JoinSession::~JoinSession() = default;

WaveFile JoinSession::Load(const std::string& path, const std::string& name, os::File& file,
                           std::optional<FileSource>& source, EntryResult& result, bool lend) {
  os::FileIdentity identity;
  file = os::File::OpenRead(path, &identity);
  result.identity = identity;
  if (target_.identity && identity.SameFileAs(*target_.identity)) throw OutputIsInput(path);
  if (target_.replaced && identity.SameFileAs(*target_.replaced)) replacesAnInput_ = true;
  // The same source serves the copy: a small file read whole for its header
  // gives its samples from memory. Where nothing else is appended before
  // they are, it is read into the gathered block itself, its header where
  // the samples of the wave before would be, so that samples that start
  // where theirs did land in place.
  if (lend && samples_ && !failure_ && !waiting_ && !keep_ && identity.size <= FileSource::kWholeFileLimit &&
      identity.size >= lentHeader_) {
    const auto size = static_cast<std::size_t>(identity.size);
    // Room for the whole file after the end: samples that begin before the
    // borrowed bytes are put together there (see SampleWriter::Copy).
    source.emplace(file, identity, samples_->Lend(lentHeader_, size), lentHeader_);
  } else {
    source.emplace(file, identity);
  }
  // The samples are found again by the path opened; the wave is named as
  // the playlist names it.
  WaveFile wave(*source, path);
  if (!name.empty()) wave.fileName = name;
  return wave;
}

EntryResult JoinSession::First(const std::string& path, const std::string& name,
                               const std::optional<std::string>& title) {
  EntryResult result;
  os::File file;
  std::optional<FileSource> source;
  WaveMetadata metadata;
  std::vector<SamplePiece> sectorEnd;
  try {
    joined_ = Load(path, name, file, source, result);
    if (options_.readTitles) result.title = ReadTitle(*source, joined_);
    if (options_.cdSectors) {
      if (!IsCdAudio(joined_)) throw WaveError("--cd joins CD audio only (44,100 Hz, 16-bit stereo)");
      // PCM needs no fact chunk, and one would not count the silence.
      joined_.factSize = NoFact;
      joined_.factSampleCount = 0;
      // The piece of the silence and the room for it, so that nothing fails
      // once the wave is joined.
      sectorEnd = SectorEnd(joined_);
      joined_.samples.reserve(joined_.samples.size() + sectorEnd.size());
    }
    if (keep_) metadata = ReadMetadata(*source, joined_, true);
  } catch (const OutputIsInput&) {
    throw;
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  result.joined = true;
  WarnOfShortData(joined_, result.warnings);
  Note(result, joined_, 0, title);
  lastPath_ = name.empty() ? path : name;
  if (keep_) {
    take_ = std::move(metadata.take);
    result.warnings.insert(result.warnings.end(), metadata.warnings.begin(), metadata.warnings.end());
    FollowTimeline(metadata.timeReference, result.frames);
    PlaceCuePoints(result, lastPath_, *source, metadata);
  }
  WarnOfRoom(result, lastPath_);
  if (target_.IsFile()) StartOutput(*source);
  if (output_) joined_.samples.clear();
  if (options_.cdSectors) {
    // An output written at the end takes from the pieces what Copy() writes
    // as the join grows.
    if (!output_) AppendPieces(joined_.samples, joined_.PartialFrameBytes(), sectorEnd);
    EndOnASector(result, joined_);
  }
  joined_.fileName = target_.path;
  return result;
}

void JoinSession::StartOutput(FileSource& source) {
  try {
    output_ = options_.openOutput(target_);
    samples_.emplace(*output_);
    // A first wave that stays alone keeps its fact chunk, and its take's
    // identity unmarked: the header's room is known once another joins.
    if (joined_.factSize != NoFact || keep_) {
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
  const CueList none;
  room_ = OutputLayout(form, none, take_.chunks).MinimalRoom();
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
    const std::uint64_t length = std::min(piece.length, whole);
    if (length > 0) samples_->Copy(source, piece, length);
    whole -= length;
    if (length < piece.length) {
      // Less than one frame: whether it is written depends on what follows.
      const auto size = static_cast<std::size_t>(piece.length - length);
      const std::size_t kept = tail_.size();
      tail_.resize(kept + size);
      if (source.ReadAt(piece.offset + length, std::span(tail_).subspan(kept)) != size) {
        throw ChangedDuringRun(piece.path);
      }
    }
  }
  if (options_.cdSectors) {
    tail_.clear();
    for (const SamplePiece& silence : SectorEnd(wave)) PutRepeated(*samples_, *silence.fill, silence.length);
  }
}

void JoinSession::Note(EntryResult& result, const WaveFile& wave, std::uint64_t startByte,
                       const std::optional<std::string>& title) {
  const std::uint64_t whole = wave.dataSize - wave.PartialFrameBytes();
  result.startByte = startByte;
  result.bytes = wave.dataSize;
  result.wholeBytes = whole;
  result.startFrame = nextFrame_;
  result.frames = FramesIn(wave, whole);
  nextFrame_ = nextFrame_ && result.frames ? std::optional(*nextFrame_ + *result.frames) : std::nullopt;
  if (!options_.markers || !result.startFrame) return;
  CuePoint marker;
  marker.frame = *result.startFrame;
  marker.label = title ? *title : result.title ? *result.title : wave.fileName;
  if (Hold(std::move(marker)) == CueList::Held::kBeyondCuePoint) markersLeftOut_.push_back(std::move(marker));
}

CueList::Held JoinSession::Hold(CuePoint&& point) {
  const CueList::Held held = cues_.Hold(std::move(point));
  if (held == CueList::Held::kFull) ++leftOutOfRoom_;
  return held;
}

void JoinSession::WarnOfRoom(EntryResult& result, const std::string& path) {
  if (leftOutOfRoom_ == 0) return;
  result.warnings.push_back("Warning: " + Printable(path) + ": " + std::to_string(leftOutOfRoom_) +
                            " cue points left out: an output holds at most " +
                            std::to_string(CueList::kMostBytes >> 20) + " MiB of cue points and texts");
  leftOutOfRoom_ = 0;
}

void JoinSession::EndOnASector(EntryResult& result, const WaveFile& wave) {
  const std::uint64_t partial = wave.PartialFrameBytes();
  const std::uint64_t silence = SectorSilence(wave);
  joined_.dataSize = joined_.dataSize - partial + silence * wave.nBlockAlign;
  joined_.declaredDataSize = joined_.dataSize;
  result.silenceAfter = silence;
  if (nextFrame_) *nextFrame_ += silence;
  const std::string& path = wave.fileName;
  if (partial > 0) result.warnings.push_back(LeftOut(path, partial));
  const std::string printable = Printable(path);
  if (silence > 0) {
    result.warnings.push_back("Warning: " + printable + ": " + std::to_string(silence) +
                              " frames of silence added to end on a CD sector");
  }
  if (const std::uint64_t track = result.frames.value_or(0) + silence;
      track < kShortestCdTrackSeconds * kCdFramesPerSecond) {
    const std::uint64_t hundredths = track * 100 / kCdFramesPerSecond;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    result.warnings.push_back("Warning: " + printable + ": track of " + seconds + " s is shorter than the " +
                              std::to_string(kShortestCdTrackSeconds) + " s a disc allows");
  }
}

void JoinSession::FollowTimeline(const std::optional<std::uint64_t>& timeReference,
                                 const std::optional<std::uint64_t>& frames) {
  expectedTimeReference_.reset();
  if (timeReference && frames && *frames <= std::numeric_limits<std::uint64_t>::max() - *timeReference) {
    expectedTimeReference_ = *timeReference + *frames;
  }
}

void JoinSession::PlaceCuePoints(EntryResult& result, const std::string& path, ByteSource& source,
                                 const WaveMetadata& metadata) {
  if (!result.startFrame) {
    bool any = false;
    ForEachCuePoint(source, metadata, [&](CuePoint&&) { any = true; });
    if (any) {
      result.warnings.push_back("Warning: " + Printable(path) +
                                ": its cue points left out: where its samples begin cannot be counted in sample frames");
    }
    return;
  }
  std::uint64_t beyond = 0;
  ForEachCuePoint(source, metadata, [&](CuePoint&& point) {
    // A cue point past the wave's end points at nothing of it.
    if (result.frames && point.frame > *result.frames) return;
    if (point.frame > std::numeric_limits<std::uint64_t>::max() - *result.startFrame) {
      ++beyond;
      return;
    }
    point.frame += *result.startFrame;
    if (Hold(std::move(point)) == CueList::Held::kBeyondCuePoint) ++beyond;
  });
  if (beyond > 0) {
    result.warnings.push_back("Warning: " + Printable(path) + ": " + std::to_string(beyond) +
                              " of its cue points left out: they lie beyond what a cue point can hold");
  }
}

EntryResult JoinSession::Add(const std::string& path, const std::string& name,
                             const std::optional<std::string>& title) {
  EntryResult result;
  os::File file;
  // Emptied before `file` closes: it reads through it.
  const struct Emptied {
    std::optional<FileSource>& source;
    ~Emptied() { source.reset(); }
  } emptied{source_};
  try {
    std::optional<FileSource>& source = source_;
    WaveFile entry = Load(path, name, file, source, result, true);
    if (options_.readTitles) result.title = ReadTitle(*source, entry);
    WarnOfShortData(entry, result.warnings);
    CheckJoinable(joined_, entry);
    WaveMetadata metadata;
    if (keep_) metadata = ReadMetadata(*source, entry, false);

    // An incomplete frame at the end of the wave before would shift every
    // frame after it: it is left out.
    const std::uint64_t leftOut = joined_.PartialFrameBytes();
    Continuity continuity;
    if (expectedTimeReference_ && metadata.timeReference) {
      continuity = CheckContinuity(*expectedTimeReference_, *metadata.timeReference, entry, options_.fillGaps);
    }
    const std::uint64_t fillBytes = continuity.fillFrames * entry.nBlockAlign;
    const std::uint64_t start = joined_.dataSize - leftOut + fillBytes;
    // The joined wave takes the header of the wave that joined last.
    WaveFile next;
    std::optional<TakeMetadata> joinedTake;
    try {
      // The joined wave keeps its own pieces: the entry's are not copied.
      std::vector<SamplePiece> pieces = std::move(entry.samples);
      next = entry;
      entry.samples = std::move(pieces);
      if (!output_) {
        std::vector<SamplePiece> more;
        if (fillBytes > 0) more.push_back(SamplePiece::Silence(*SilenceByte(entry), fillBytes));
        more.insert(more.end(), entry.samples.begin(), entry.samples.end());
        if (options_.cdSectors) AppendPieces(more, entry.PartialFrameBytes(), SectorEnd(entry));
        AppendPieces(joined_.samples, leftOut, more);
      }
      if (keep_ && !takeJoined_) {
        joinedTake = take_;
        MarkJoined(*joinedTake, joined_);
      }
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
    if (joinedTake) {
      take_ = std::move(*joinedTake);
      takeJoined_ = true;
    }

    if (output_ && !failure_) {
      try {
        if (waiting_) {
          KeepRoom(*waiting_);
          CopyWaiting();
        }
        tail_.clear();
        if (fillBytes > 0) PutRepeated(*samples_, *SilenceByte(entry), fillBytes);
        Copy(entry, *source);
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    result.joined = true;
    if (nextFrame_) *nextFrame_ += continuity.fillFrames;
    Note(result, entry, start, title);
    result.warnings.insert(result.warnings.end(), metadata.warnings.begin(), metadata.warnings.end());
    if (leftOut > 0) result.warnings.push_back(LeftOut(lastPath_, leftOut));
    if (continuity.warning) result.warnings.push_back(std::move(*continuity.warning));
    result.timeReferenceNotFollowed = continuity.warning && continuity.fillFrames == 0;
    if (keep_) {
      FollowTimeline(metadata.timeReference, result.frames);
      PlaceCuePoints(result, entry.fileName, *source, metadata);
    }
    if (options_.cdSectors) EndOnASector(result, entry);
    WarnOfRoom(result, entry.fileName);
    if (!entry.samples.empty() && entry.samples.front().offset <= SampleWriter::kMostLentBefore) {
      lentHeader_ = static_cast<std::size_t>(entry.samples.front().offset);
    }
    lastPath_ = name.empty() ? path : name;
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

JoinSession::Written JoinSession::Complete() {
  if (!target_.IsFile()) return WriteAtTheEnd();
  if (!failure_) {
    try {
      const OutputLayout layout = Layout();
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
      std::uint64_t at = room_ + joined_.dataSize;
      for (const std::span<const std::byte> piece : layout.TrailerPieces()) {
        output_->WriteAt(at, piece);
        at += piece.size();
      }
      return {layout.NeedsRf64(room_), markersLeftOut_, std::nullopt, room_};
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  output_.reset();
  std::rethrow_exception(failure_);
}

os::OutputFile::Committed JoinSession::Commit() {
  if (!output_) throw std::logic_error("an output committed before it was completed");
  try {
    // The samples of an input replaced live on only in the new file.
    const os::OutputFile::Committed committed =
        output_->Commit(options_.sync || replacesAnInput_ ? os::OutputFile::Durability::kWaited
                                                          : os::OutputFile::Durability::kStarted);
    output_.reset();
    return committed;
  } catch (...) {
    output_.reset();
    throw;
  }
}

JoinSession::Written JoinSession::Finish() {
  Written written = Complete();
  written.folderNotSynced = Commit().folderNotSynced;
  return written;
}

OutputLayout JoinSession::Layout() const { return OutputLayout(joined_, cues_, take_.chunks); }

JoinSession::Written JoinSession::WriteAtTheEnd() {
  const OutputLayout layout = Layout();
  const std::uint64_t room = layout.MinimalRoom();
  output_ = options_.openOutput(target_);
  output_->Write(layout.Header(room));
  SampleWriter writer(*output_);
  os::File source;
  const SamplePiece* opened = nullptr;
  for (const SamplePiece& piece : joined_.samples) {
    if (piece.fill) {
      PutRepeated(writer, *piece.fill, piece.length);
      continue;
    }
    // Consecutive pieces of one file (a file listed twice in a row) share
    // one open.
    if (opened == nullptr || opened->path != piece.path || opened->source != piece.source) {
      source = OpenUnchanged(piece);
      opened = &piece;
    }
    writer.Copy(source, piece);
  }
  for (const std::span<const std::byte> piece : layout.TrailerPieces()) writer.Put(piece);
  writer.Flush();
  return {layout.NeedsRf64(room), markersLeftOut_, std::nullopt, room};
}

}  // namespace tandrel
