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
// waves, with their texts.
class CueList {
 public:
  // Holds `point` after those held before, when a cue point can hold its
  // frame (see CuePointHolds); else returns false, and `point` is as it
  // was.
  bool Hold(CuePoint&& point);
  std::span<const CuePoint> Points() const { return points_; }

 private:
  std::vector<CuePoint> points_;
};

// The error for a sample file that is not what was loaded when its bytes
// are copied: "PATH was changed or removed during the run".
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
  // The bytes after the samples: the pad byte, and the marker chunks; none
  // for a wave without samples.
  const std::vector<std::byte>& Trailer() const { return trailer_; }
  // The count of bytes after the outer size field with a header of `room`
  // bytes: what the outer size (or the ds64 chunk's outer size) says.
  std::uint64_t OuterSize(std::uint64_t room) const;

 private:
  const WaveFile& wave_;
  // The chunks kept between the format (or fact) chunk and the data chunk.
  std::span<const KeptChunk> kept_;
  std::vector<std::byte> trailer_;
};

}  // namespace tandrel
