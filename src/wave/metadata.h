// What a wave says of itself beyond its samples, as far as a join keeps it:
// the identity of a recorder's take (its bext, iXML and INFO chunks), where
// the take lies in time (the bext chunk's time reference), and the wave's
// own cue points with their texts.
//
// Field recorders split a long take into parts, each a Broadcast Wave file
// whose bext chunk counts its first sample from midnight. A join of the
// parts keeps the first part's identity, checks that each part follows the
// one before it, and keeps every part's cue points where they fall in the
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wave/byte_source.h"
#include "wave/wave_file.h"

namespace tandrel {

// A chunk an output keeps from its first wave: its id and its body as it
// is written.
struct KeptChunk {
  ChunkId id{};
  std::vector<std::byte> body;

  bool operator==(const KeptChunk&) const = default;
};

// The identity of a take: the first wave's bext chunk, iXML chunk and LIST
// chunk of type INFO (the first of each), in the order they stood in it.
struct TakeMetadata {
  std::vector<KeptChunk> chunks;

  bool operator==(const TakeMetadata&) const = default;
};

// A labelled text (ltxt) of a cue point: a stretch of samples that starts at
// it, what the stretch is for, and the text's language and code page.
struct LabeledText {
  std::uint32_t sampleLength = 0;
  ChunkId purpose{};
  std::uint16_t country = 0;
  std::uint16_t language = 0;
  std::uint16_t dialect = 0;
  std::uint16_t codePage = 0;
  std::string text;

  bool operator==(const LabeledText&) const = default;
};

// A cue point and the texts a LIST chunk of type adtl gives it: a label
// (labl), a note (note) and a labelled text (ltxt), each only when given.
// Texts end at their first zero byte. The one cue point type: read from a
// wave, and written, with the join markers (a label, the wave's path).
struct CuePoint {
  std::uint64_t frame = 0;
  std::optional<std::string> label;
  std::optional<std::string> note;
  std::optional<LabeledText> text;

  bool operator==(const CuePoint&) const = default;
};

// What ReadMetadata finds in a wave.
struct WaveMetadata {
  // The take's identity, when asked for: chunks larger than
  // format::kMostKeptChunkSize are not kept.
  TakeMetadata take;
  // The TimeReference of the first bext chunk, when it is long enough to
  // hold one: the wave's first sample, counted from midnight.
  std::optional<std::uint64_t> timeReference;
  // Where the wave's cue points lie (see ForEachCuePoint): its first cue
  // chunk, and its first LIST chunk of type adtl, each when not larger than
  // format::kMostKeptChunkSize.
  std::optional<ChunkAt> cueChunk;
  std::optional<ChunkAt> adtlList;
  // Chunks too large to hold, each a whole line without its line end:
  //   "Warning: PATH: its ID chunk of N bytes is too large to keep"
  // ID being the chunk's id less trailing spaces ("bext", "iXML", "LIST",
  // "cue"), PATH the wave's name made Printable.
  std::vector<std::string> warnings;
};

// Reads what `wave`, loaded from `source`, says of itself, from its chunks
// before and after the data chunk (see ForEachChunk): with `keepTake`, its
// identity too. Holds no chunk larger than format::kMostKeptChunkSize.
// Throws WaveError "Not enough memory", and passes on what the source
// throws.
WaveMetadata ReadMetadata(ByteSource& source, const WaveFile& wave, bool keepTake);

// The most bytes of a wave's own title that ReadTitle gives: more than any
// player shows.
inline constexpr std::size_t kLongestTitle = 1024;

// The wave's own title: the text of the first INAM chunk in its LIST chunks
// of type INFO (see ForEachChunk), up to its first zero byte, cut to
// kLongestTitle bytes (before a UTF-8 sequence the cut would split); nothing
// when there is none or it is empty. A text chunk that runs past its list is
// read to the list's end; any other chunk that does ends the list. Holds no
// more of the wave than the title, whatever the size of its chunks, and
// throws only what the source throws: bytes the source no longer holds are
// no title.
std::optional<std::string> ReadTitle(ByteSource& source, const WaveFile& wave);

// Hands `visit` the cue points of the cue chunk `metadata` found in
// `source`, in frame order (in the order the chunk lists them where frames
// are equal), each with the texts its adtl list gives it (the first labl,
// note and ltxt of the cue point's id; the first point of an id listed
// twice). A cue point in the data chunk counts its frame by its sample
// offset, any other by its position; a count beyond the chunk takes the
// points it holds. Holds about 24 bytes for each point, and the texts of one
// point at a time. Throws WaveError "Not enough memory" and "Truncated wave
// file", and passes on what the source and `visit` throw.
void ForEachCuePoint(ByteSource& source, const WaveMetadata& metadata, const std::function<void(CuePoint&&)>& visit);

// The CodingHistory line of a join of parts in `format`, as EBU Tech 3285
// writes one: algorithm, sample rate, word length and mode where they have
// a name, and the text that says Tandrel joined the parts, ending in CR LF.
std::string JoinedHistoryLine(const WaveFile& format);

// Makes `take` describe the join of its parts in `format`: in its bext
// chunk (one of at least the fixed fields), the loudness fields of version 2
// and later, measured on the first part alone, say they are not given, and
// JoinedHistoryLine is appended to the CodingHistory, after the zero bytes
// that may end it are dropped. The other fields stay as they are.
void MarkJoined(TakeMetadata& take, const WaveFile& format);

// The byte every sample byte of silence holds in `wave`'s format: 0x80 for
// PCM of 8 bits or fewer, 0 for wider PCM and for IEEE float, 0xD5 for
// A-law, 0xFF for mu-law (plain, or WAVE_FORMAT_EXTENSIBLE with that
// sub-format: see SampleFormatOf); nothing for other formats, whose silence
// is no repeated byte.
std::optional<std::byte> SilenceByte(const WaveFile& wave);

}  // namespace tandrel
