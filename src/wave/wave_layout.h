// The bytes Tandrel writes around a wave's samples: every rule of the
// written layout lives here.
//
// An output is plain RIFF while its sizes fit 32 bits, else RF64 (EBU Tech
// 3306): "RF64", outer size 0xFFFFFFFF, "WAVE", a ds64 chunk with the 64-bit
// sizes, the format chunk, the fact chunk where the wave keeps one, and the
// data chunk with size 0xFFFFFFFF. A join that keeps its take's metadata
// has the take's chunks after the format (and fact) chunk. Before the
// samples, the header fills the room the writer kept for it: room beyond
// what it needs becomes a JUNK chunk before the data chunk. After the
// samples come the pad byte of an odd-sized data chunk, then the cue and
// adtl chunks of the markers; an output without samples has nothing after
// its data chunk, since some readers take a data chunk of size 0 to run to
// the end of the file.
//
// Every size is counted by the code that writes the bytes it counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wave/metadata.h"
#include "wave/wave_file.h"

namespace tandrel {

// Whether a cue point can hold `frame`: its position is 32 bits.
bool CuePointHolds(std::uint64_t frame);

// The cue points an output holds, in the order they are written, each
// numbered by its place from 1: the join markers (the first frame of a wave
// that joined, labelled with its path) and the cue points kept from the
// waves, with their texts. They are held as they will be written, and
// never more than kMostBytes of them: memory stays small whatever the
// inputs say.
class CueList {
 public:
  // The most bytes the cue points take in the output's cue chunk (24 bytes
  // each) and their texts in its adtl list, together: 349,525 cue points
  // without texts, far more than any recording holds.
  static constexpr std::uint64_t kMostBytes = std::uint64_t{8} << 20;

  enum class Held {
    kYes,
    // A cue point cannot hold the frame (see CuePointHolds).
    kBeyondCuePoint,
    // The list holds kMostBytes, or would hold more with this point: it
    // holds no further point from then on.
    kFull,
  };

  // Holds `point` after those held before, unless it returns why not: then
  // `point` is as it was. Throws std::bad_alloc.
  Held Hold(CuePoint&& point);
  std::uint32_t Count() const { return count_; }
  // What the points take: the cue chunk's entries and the adtl list's
  // texts, without the headers of the two chunks.
  std::uint64_t Bytes() const { return entries_.size() + labels_.size() + notes_.size() + texts_.size(); }

  // The cue chunk's entries, and the adtl list's labels, notes and
  // labelled texts, each whole chunks; every label comes before any other
  // text, since libsndfile (and the editors built on it) stops reading the
  // list at the first note or labelled text.
  std::span<const std::byte> Entries() const { return entries_; }
  std::span<const std::byte> Labels() const { return labels_; }
  std::span<const std::byte> Notes() const { return notes_; }
  std::span<const std::byte> Texts() const { return texts_; }

 private:
  std::uint32_t count_ = 0;
  bool full_ = false;
  std::vector<std::byte> entries_;
  std::vector<std::byte> labels_;
  std::vector<std::byte> notes_;
  std::vector<std::byte> texts_;
};

// The error for a sample file that is not what was loaded when its bytes
// are copied: "PATH was changed or removed during the run", PATH made
// Printable.
WaveError ChangedDuringRun(const std::string& path);

class OutputLayout {
 public:
  // The layout of `wave` alone: no markers, no kept chunks. `wave` must
  // outlive the layout.
  explicit OutputLayout(const WaveFile& wave);
  // The layout of `wave` that keeps the chunks `kept` before its data chunk
  // and writes `cues` after its samples, each with the texts it has (a
  // labl, a note, an ltxt). `wave`, `cues` and the kept chunks must outlive
  // the layout.
  OutputLayout(const WaveFile& wave, const CueList& cues, std::span<const KeptChunk> kept = {});
  // A temporary would not outlive the layout.
  explicit OutputLayout(WaveFile&&) = delete;
  OutputLayout(WaveFile&&, const CueList&, std::span<const KeptChunk> = {}) = delete;
  OutputLayout(const WaveFile&, CueList&&, std::span<const KeptChunk> = {}) = delete;

  // The fewest bytes the header needs before the samples, in the plain or
  // the RF64 form.
  std::uint64_t HeaderSize(bool rf64) const;
  // Whether the output needs the RF64 form when its header fills `room`.
  bool NeedsRf64(std::uint64_t room) const;
  // Whether a header fills `room` bytes: exactly, or with at least a JUNK
  // chunk's header to spare.
  bool Fits(std::uint64_t room) const;
  // The smallest header room for this wave: the plain header, or the RF64
  // one where the sizes need it.
  std::uint64_t MinimalRoom() const;
  // The room a header of `room` bytes becomes when grown by whole units of
  // `unit` bytes (by any count of bytes when `unit` is 0) until the header
  // fits it: `room` itself when it fits already. Nothing when growing by
  // whole units would take an output that fits the plain layout past its
  // limit, where growing by bytes would not.
  std::optional<std::uint64_t> RoomFor(std::uint64_t room, std::uint64_t unit) const;
  // The header that fills `room` bytes. Throws std::logic_error when it does
  // not fit them.
  std::vector<std::byte> Header(std::uint64_t room) const;
  // The bytes after the samples, in pieces to write one after another: the
  // pad byte (an empty piece after data of an even size), then the marker
  // chunks, none for a wave without samples. The pieces lie in the layout
  // and the cue list.
  std::vector<std::span<const std::byte>> TrailerPieces() const;
  // The same bytes, whole.
  std::vector<std::byte> Trailer() const;
  // The count of bytes after the outer size field with a header of `room`
  // bytes: what the outer size (or the ds64 chunk's outer size) says.
  std::uint64_t OuterSize(std::uint64_t room) const;

 private:
  const WaveFile& wave_;
  // The chunks kept between the format (or fact) chunk and the data chunk.
  std::span<const KeptChunk> kept_;
  const CueList* cues_ = nullptr;
  // The pad byte, and the headers of the cue chunk and the adtl list.
  std::vector<std::byte> pad_;
  std::vector<std::byte> cueHeader_;
  std::vector<std::byte> listHeader_;
  std::uint64_t trailerSize_ = 0;
};

}  // namespace tandrel
