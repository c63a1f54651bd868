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
// adtl chunks of the markers.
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

// A cue point written after the data: the first sample frame of a wave that
// joined, and its label (the path as the playlist names it).
struct Marker {
  std::uint64_t frame = 0;
  std::string label;

  bool operator==(const Marker&) const = default;
};

// Whether a cue point can hold `frame`: its position is 32 bits.
bool CuePointHolds(std::uint64_t frame);

// The error for a sample file that is not what was loaded when its bytes
// are copied: "PATH was changed or removed during the run", PATH made
// Printable.
WaveError ChangedDuringRun(const std::string& path);

class OutputLayout {
 public:
  // The layout of `wave` written with `markers` after its samples. `wave`
  // must outlive the layout; the markers need not. Throws WaveError "Too
  // many markers for the format" when their chunks pass 4 GiB.
  explicit OutputLayout(const WaveFile& wave, std::span<const Marker> markers = {});
  // A temporary wave would not outlive the layout.
  explicit OutputLayout(WaveFile&&, std::span<const Marker> = {}) = delete;
  // The layout of `wave` that keeps `take`'s chunks before its data chunk
  // and writes `cuePoints`, in the order given, after its samples, each
  // with the texts it has (a labl, a note, an ltxt). Cue points a cue point
  // cannot hold are left out: the caller, which knows where they came from,
  // tells. `wave` and `take` must outlive the layout; the cue points need
  // not. Throws as the other constructor.
  OutputLayout(const WaveFile& wave, std::span<const CuePoint> cuePoints, const TakeMetadata& take);
  OutputLayout(WaveFile&&, std::span<const CuePoint>, const TakeMetadata&) = delete;
  OutputLayout(const WaveFile&, std::span<const CuePoint>, TakeMetadata&&) = delete;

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
  // The bytes after the samples: the pad byte, and the marker chunks.
  const std::vector<std::byte>& Trailer() const { return trailer_; }
  // The count of bytes after the outer size field with a header of `room`
  // bytes: what the outer size (or the ds64 chunk's outer size) says.
  std::uint64_t OuterSize(std::uint64_t room) const;

  // Markers whose frame a cue point cannot hold; they are not written.
  const std::vector<Marker>& MarkersLeftOut() const { return leftOut_; }

 private:
  const WaveFile& wave_;
  // The chunks kept between the format (or fact) chunk and the data chunk.
  std::span<const KeptChunk> kept_;
  std::vector<std::byte> trailer_;
  std::vector<Marker> leftOut_;
};

}  // namespace tandrel
