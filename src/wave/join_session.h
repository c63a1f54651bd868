// One join, entry by entry: everything that happens to a wave on its way
// into the output.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/output.h"
#include "wave/metadata.h"
#include "wave/sample_writer.h"
#include "wave/wave_file.h"
#include "wave/wave_layout.h"

namespace tandrel {

// An input that is the very file standard output (or a device) is: writing
// the output would destroy it, so the join cannot go on. what() is the
// input's path.
class OutputIsInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What became of one wave handed to the session.
struct EntryResult {
  bool joined = false;
  // The file it was loaded from, once it could be opened.
  std::optional<os::FileIdentity> identity;
  // Why it was not: the text of the failure that refused it.
  std::string error;
  // Where its samples begin among the joined sample bytes, and how many it
  // brought.
  std::uint64_t startByte = 0;
  std::uint64_t bytes = 0;
  // The bytes of its whole sample frames (for a block codec, its whole
  // blocks): an incomplete frame at its end is left out when another wave
  // joins after it.
  std::uint64_t wholeBytes = 0;
  // Where its samples begin, in sample frames, and how many whole frames
  // (for a block codec, the frames of its whole blocks) it brought; nothing
  // when the formats joined so far do not tell.
  std::optional<std::uint64_t> startFrame;
  std::optional<std::uint64_t> frames;
  // With cdSectors, the frames of digital silence that follow its samples
  // up to the next CD sector (not counted in `frames`).
  std::uint64_t silenceAfter = 0;
  // With readTitles, the wave's own title (see ReadTitle), once it could be
  // loaded, joined or not.
  std::optional<std::string> title;
  // Warnings to give after its report line, each a whole line without its
  // line end. With keepMetadata, besides those of Add(), those of
  // ReadMetadata (a chunk too large to keep), and
  //   "Warning: PATH: its cue points left out: where its samples begin
  //    cannot be counted in sample frames"
  //   "Warning: PATH: N of its cue points left out: they lie beyond what a
  //    cue point can hold"
  // and, with or without keepMetadata, where the output's cue list is full
  // (see CueList::kMostBytes), counting the join marker too:
  //   "Warning: PATH: N cue points left out: an output holds at most 8 MiB
  //    of cue points and texts"
  std::vector<std::string> warnings;
  // With keepMetadata: its time reference does not follow the wave before
  // it, and the output does not make up for it (an overlap, or a gap left
  // unfilled).
  bool timeReferenceNotFollowed = false;
};

// Joins waves into one output, entry by entry.
//
// The output is examined once, before the session starts. A file output is
// written as the join grows: the samples of each wave that joins are copied
// into the output while its file is still open from loading, and the header
// is written last, into room kept for it at the start. So every input is
// opened and read once, as cat would, and the bytes written are the ones
// that were checked when the wave was loaded. When the final header needs
// more room than was kept (the output grew past 4 GiB and becomes RF64, or
// the last wave's format chunk is longer), the written bytes are moved up,
// or, for an output of kInsertionPays bytes or more where the file system
// can, whole blocks are inserted at the start (room left over becomes a
// JUNK chunk); no input is read again. An output that cannot be written out
// of order (a device, a pipe, standard output) is written at the end, from
// the sample pieces of the joined waves, each file opened again and checked
// to be the one that was loaded.
//
// Rules of a join that live here:
//  - the first wave sets the format; each further wave joins only as
//    CheckJoinable allows, and the joined wave takes its header;
//  - a joined wave has no fact chunk; a first wave with one keeps it only if
//    no other joins, so its samples wait, with its file open, until another
//    joins or the join ends (as they do with keepMetadata, whose bext chunk
//    is marked as joined only when another wave joins);
//  - the incomplete sample frame at the end of a wave is left out when
//    another joins after it (with a warning), and kept when it is the last;
//  - where each wave begins, in bytes and in sample frames, and the markers
//    that say so;
//  - with cdSectors, CD audio only, every wave ending on a CD sector;
//  - with keepMetadata, the parts of a recorder's take joined whole: the
//    first wave's identity kept (see TakeMetadata and MarkJoined), each
//    wave's time reference checked against the end of the wave before it,
//    a gap filled with silence where asked, and every wave's own cue points
//    kept where they fall in the output.
//
// Failures of the output are kept until Finish(), so that a run reports
// every entry whatever happens to its output.
class JoinSession {
 public:
  // An output of at least this many sample bytes takes inserted blocks for a
  // header that grows; a smaller one has its bytes moved, which costs less
  // there and gives the same bytes on every file system.
  static constexpr std::uint64_t kInsertionPays = std::uint64_t{1} << 30;

  struct Options {
    // Mark where every wave begins with a cue point labelled with its path.
    bool markers = false;
    // How the output is opened: os::OpenOutput, or a test's double.
    os::OutputOpener openOutput = os::OpenOutput;
    // The sample bytes from which a growing header takes inserted blocks.
    std::uint64_t insertionPays = kInsertionPays;
    // Keep the first wave's bext, iXML and INFO chunks before the data
    // chunk (its bext chunk marked as joined once another wave joins), warn
    // where a wave's time reference does not follow the wave before it, and
    // keep every joined wave's cue points with their texts, moved to where
    // the wave begins and numbered anew, the join markers among them.
    bool keepMetadata = false;
    // Fill a gap between time references of at most kLongestFilledGap
    // seconds with silence, so that the output's timeline matches them.
    // Implies keepMetadata.
    bool fillGaps = false;
    // Read each wave's own title into its result. Without it, nothing of a
    // wave is read for a title.
    bool readTitles = false;
    // Join CD audio only, each wave ending on a CD sector (see First() and
    // Add()), so that a disc burned from the output starts every wave as a
    // track on a sector. Not with fillGaps (the session throws
    // std::invalid_argument): a filled gap would move the waves after it
    // off their sectors.
    bool cdSectors = false;
    // Sync the output to the disk before it takes its place, whatever it
    // replaces (--sync); else only an output that replaces one of the inputs
    // is.
    bool sync = false;
  };

  // The longest gap between parts that is filled, in seconds: a longer one
  // is more likely another take than lost samples.
  static constexpr std::uint64_t kLongestFilledGap = 60;

  // A session for the output `target`, examined before. Opens nothing yet.
  // Throws std::invalid_argument for options that do not go together.
  JoinSession(os::OutputTarget target, Options options);
  JoinSession(const JoinSession&) = delete;
  JoinSession& operator=(const JoinSession&) = delete;
  ~JoinSession();

  // Loads the first wave, from `path`, and starts the output with it. Not
  // joined when it cannot be loaded: then the session cannot go on. Throws
  // OutputIsInput (as Add() does) when the output is written where it is
  // and the wave is that very file.
  // `name`, when given, is how the wave is named in warnings and markers
  // (the path as a playlist writes it); else `path`.
  //
  // With cdSectors, a wave that is not CD audio (see IsCdAudio) is refused
  // with "--cd joins CD audio only (44,100 Hz, 16-bit stereo)", and the
  // waves after it join only as CheckJoinable allows, so CD audio too. Each
  // wave that joins, the last one too, loses its incomplete frame at once
  // and is followed by N frames of zero bytes, so that the next wave starts
  // on a CD sector (kCdSectorFrames; silenceAfter counts them), and its
  // warnings then hold, as they apply,
  //   "Warning: PATH: B bytes after the last whole sample frame left out"
  //   "Warning: PATH: N frames of silence added to end on a CD sector"
  //   "Warning: PATH: track of S s is shorter than the 4 s a disc allows"
  // S being the seconds of its frames and that silence, in hundredths
  // rounded down. The output has no fact chunk.
  // `title`, when given, is the title its playlist gives it, which labels its
  // marker; else its own title (with readTitles), else its name.
  EntryResult First(const std::string& path, const std::string& name = {},
                    const std::optional<std::string>& title = std::nullopt);

  // Loads the wave at `path` and joins it, or refuses it with the failure's
  // text (it cannot be opened or read, it is no wave Tandrel reads, or it
  // cannot join the waves before it). Call after a First() that joined.
  //
  // With keepMetadata, when both this wave and the wave that joined before
  // it have a time reference and the frames of that wave are known, this
  // wave is expected to begin where that one ended; when it does not, its
  // warnings hold one of
  //   "Warning: PATH: its time reference leaves a gap of N frames (S s)
  //    after the wave before it"
  //   "Warning: PATH: its time reference overlaps the wave before it by N
  //    frames (S s)"
  // (S being SecondsText of N), and its timeReferenceNotFollowed is set.
  // With fillGaps, a gap of at most kLongestFilledGap seconds, in a format
  // whose silence is a repeated byte (see SilenceByte), is filled with N
  // frames of silence before the wave's samples (startByte and startFrame
  // count them; they belong to no entry), the first warning ends
  // ", filled with silence" and timeReferenceNotFollowed is not set.
  // Overlaps are never trimmed.
  //
  // With cdSectors, as First() says.
  //
  // PATH, in every warning, is the name made Printable.
  EntryResult Add(const std::string& path, const std::string& name = {},
                  const std::optional<std::string>& title = std::nullopt);

  // The sample bytes joined so far.
  std::uint64_t BytesJoined() const { return joined_.dataSize; }
  // The joined wave's sample rate.
  std::uint32_t SampleRate() const { return joined_.nSamplesPerSec; }
  // The joined wave so far: the header of the wave that joined last.
  const WaveFile& Joined() const { return joined_; }

  // What Finish() wrote.
  struct Written {
    bool rf64 = false;
    // Join markers whose frame a cue point cannot hold, left out.
    std::vector<CuePoint> markersLeftOut;
    // Why the output's folder could not be synced after the output was put
    // in place (see os::OutputFile::Committed).
    std::optional<std::string> folderNotSynced;
    // Where the samples begin in the output: the size of its header.
    std::uint64_t dataStart = 0;
  };

  // Writes the rest of the output: for a file, its header, into the
  // temporary file that Commit() puts in place; for a device, a pipe or
  // standard output, everything. Throws the first failure of writing it
  // (os::SystemError, WaveError); the target is then as it was before the
  // run (a device, a pipe or standard output keeps what was written).
  Written Complete();

  // Puts the completed output in place (a file), or closes it (a device, a
  // pipe, standard output); see os::OutputFile::Commit(): with Durability
  // kWaited when Options::sync or when the file it replaces was opened as an
  // entry, else kStarted. Call once, after Complete(). Throws
  // os::SystemError; a file target is then as it was.
  os::OutputFile::Committed Commit();

  // Complete(), then Commit(): the folder that could not be synced is told
  // in the result.
  Written Finish();

 private:
  // Loads the wave at `path`, opening it through `file`; with `lend`, a
  // small file is read into the gathered samples where it can be.
  WaveFile Load(const std::string& path, const std::string& name, os::File& file, std::optional<FileSource>& source,
                EntryResult& result, bool lend = false);
  void StartOutput(FileSource& source);
  void KeepRoom(const WaveFile& form);
  void Copy(const WaveFile& wave, FileSource& source);
  void CopyWaiting();
  void Note(EntryResult& result, const WaveFile& wave, std::uint64_t startByte,
            const std::optional<std::string>& title);
  void EndOnASector(EntryResult& result, const WaveFile& wave);
  void FollowTimeline(const std::optional<std::uint64_t>& timeReference, const std::optional<std::uint64_t>& frames);
  CueList::Held Hold(CuePoint&& point);
  void PlaceCuePoints(EntryResult& result, const std::string& path, ByteSource& source, const WaveMetadata& metadata);
  void WarnOfRoom(EntryResult& result, const std::string& path);
  OutputLayout Layout() const;
  std::uint64_t MakeRoom(const OutputLayout& layout);
  Written WriteAtTheEnd();

  os::OutputTarget target_;
  Options options_;
  // The joined wave: the header of the wave that joined last, the sum of the
  // samples, and their pieces when the output is written at the end.
  WaveFile joined_;
  // The loader of the entry Add() has at hand, kept from entry to entry: a
  // std::optional made anew would zero its window of
  // FileSource::kWholeFileLimit bytes for every entry.
  std::optional<FileSource> source_;
  // The header size the next small entry is expected to have: that of the
  // last one after the first that joined, up to
  // SampleWriter::kMostLentBefore (a plain wave's at first). Its
  // file is read into the gathered block only where nothing else is
  // appended before its samples are copied, and nothing reads it after.
  std::size_t lentHeader_ = kPlainHeaderSize;
  // The output written as the join grows, while it is.
  std::unique_ptr<os::OutputFile> output_;
  std::optional<SampleWriter> samples_;
  std::exception_ptr failure_;
  // Whether an entry was the file the output replaces.
  bool replacesAnInput_ = false;
  // The bytes kept for the header at the start of the output.
  std::uint64_t room_ = 0;
  // The incomplete frame at the end of the last wave copied.
  std::vector<std::byte> tail_;
  // A first wave with a fact chunk, and its file, until it is known whether
  // it stays alone.
  std::optional<WaveFile> waiting_;
  os::File waitingFile_;
  // The wave that joined last, for the warning when its incomplete frame is
  // left out.
  std::string lastPath_;
  // Where the next wave begins, in sample frames, while that is known.
  std::optional<std::uint64_t> nextFrame_ = 0;
  // The cue points of the output in order: the join markers and, with
  // keepMetadata, the waves' own; and the join markers a cue point cannot
  // hold.
  CueList cues_;
  std::vector<CuePoint> markersLeftOut_;
  // The cue points of the entry being added that the cue list had no room
  // for, its join marker among them.
  std::uint64_t leftOutOfRoom_ = 0;

  // With keepMetadata (or fillGaps).
  bool keep_ = false;
  // The first wave's identity; marked as joined once another wave joins.
  TakeMetadata take_;
  bool takeJoined_ = false;
  // Where the next wave's time reference should be: that of the wave that
  // joined last plus its frames, while both are known.
  std::optional<std::uint64_t> expectedTimeReference_;
};

}  // namespace tandrel
