// WaveFile: one RIFF wave file, its header fields as read, and where its
// sample bytes live.
//
// A WaveFile never holds sample bytes. A loaded wave knows the file, offset
// and length of its data chunk; a joined wave may know the list of such
// pieces, in order, for an output written only once the join is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "os/file.h"
#include "wave/byte_source.h"
#include "wave/wave_format.h"

namespace tandrel {

// A failure of the wave code: a file that is no wave Tandrel can read, or two
// waves that cannot be joined. what() is the message.
class WaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a run of sample bytes lives: `length` bytes at `offset` in the file
// `path`, which had `source` as its identity when it was loaded; or, with
// `fill` set, `length` bytes of that value that no file holds (the silence
// that fills a gap between the parts of a take).
struct SamplePiece {
  SamplePiece() = default;
  SamplePiece(std::string piecePath, const os::FileIdentity& pieceSource, std::uint64_t pieceOffset,
              std::uint64_t pieceLength)
      : path(std::move(piecePath)), source(pieceSource), offset(pieceOffset), length(pieceLength) {}
  // `length` bytes of `value`.
  static SamplePiece Silence(std::byte value, std::uint64_t length) {
    SamplePiece piece;
    piece.length = length;
    piece.fill = value;
    return piece;
  }

  std::string path;
  os::FileIdentity source;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<std::byte> fill;

  bool operator==(const SamplePiece&) const = default;
};

class WaveFile {
 public:
  // Where the sample bytes live, in order. The lengths add up to dataSize;
  // no piece is empty. A run that writes its output as it goes keeps no
  // pieces: their bytes are already written, and dataSize counts them.
  std::vector<SamplePiece> samples;
  // Header group: outer chunk id (RIFF, RF64 or BW64), size as read (for
  // RF64 and BW64, the 64-bit size where the field is 0xFFFFFFFF), form type.
  ChunkId riffId{};
  std::uint64_t riffSize = 0;
  ChunkId waveId{};
  // Format group: the first 16 bytes of the format chunk, its id and size.
  ChunkId fmtId{};
  std::uint32_t fmtSize = 0;
  std::uint16_t wFormatTag = 0;
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
  // Fact group: the fact chunk's size, NoFact when there is none, and the
  // sample count its body holds: the first four bytes, or in an RF64 or BW64
  // file where those are 0xFFFFFFFF, the ds64 chunk's count, which may need
  // more than 32 bits.
  std::uint32_t factSize = NoFact;
  std::uint64_t factSampleCount = 0;
  // Data header group: the data chunk's id and the sample byte count, which
  // may exceed what a 32-bit size holds (RF64).
  ChunkId dataId{};
  std::uint64_t dataSize = 0;
  // The path the wave was read from, or will be saved to.
  std::string fileName;
  // Extra format bytes, present for format tags other than 1.
  std::uint16_t cbSize = 0;
  std::vector<std::byte> extraBytes;
  // The size the data chunk declared (for RF64 and BW64, the 64-bit size
  // where the chunk's own field is 0xFFFFFFFF). It differs from dataSize
  // when the reader took another count of bytes (see the loading
  // constructor).
  std::uint64_t declaredDataSize = 0;

  // The empty wave: no samples, no name, no fact chunk.
  WaveFile() = default;

  // Loads the wave file at `path`: reads and checks everything up to the
  // start of the data chunk and records where the samples lie. Keeps no
  // sample bytes and leaves no file open. Throws os::SystemError when the
  // file cannot be opened or read, WaveError when it is no wave Tandrel can
  // read (the texts are listed with the next constructor).
  explicit WaveFile(const std::string& path);

  // Loads a wave from `source`; its samples are recorded as lying in `path`.
  // Reads RIFF files, and RF64 and BW64 files, whose first chunk (ds64)
  // holds the 64-bit sizes that stand for every 32-bit size of 0xFFFFFFFF:
  // the outer size, the data chunk's, and those of the chunks its table
  // lists.
  //
  // The samples taken (dataSize) are those the data chunk declares
  // (declaredDataSize), except:
  //   - a declared size past the end of the source (a file streamed or cut
  //     off): the whole sample frames that are there;
  //   - a declared size of 0 followed by bytes that are not whole chunks
  //     running to the end (a file streamed with its size never filled in):
  //     the whole sample frames that follow;
  //   - a RIFF file whose data chunk runs to the end and declares that length
  //     less a multiple of 4 GiB (a writer let the 32-bit size wrap): every
  //     byte to the end, or to the pad byte after an odd size.
  // Throws WaveError:
  //   "Not a RIFF WAVE file"    the outer ids are not RIFF, RF64 or BW64 and
  //                             WAVE
  //   "Malformed ds64 chunk"    an RF64 or BW64 file does not start with a
  //                             ds64 chunk of at least 28 bytes whose table
  //                             fits in it
  //   "Malformed format chunk"  the format chunk is shorter than 16 bytes or
  //                             its cbSize runs past it
  //   "No format chunk"         the data chunk comes before any format chunk
  //   "No data chunk"           the chunks end without a data chunk
  //   "Truncated wave file"     the file ends inside the header or inside a
  //                             chunk before the data chunk
  //   "Not enough memory"
  // and passes on what the source throws.
  WaveFile(ByteSource& source, const std::string& path);

  // Records are equal when every field is.
  bool operator==(const WaveFile&) const = default;

  // The bytes after the last whole sample frame (for a block codec, the
  // last whole block): what is left out when another wave joins after it.
  std::uint64_t PartialFrameBytes() const { return nBlockAlign > 0 ? dataSize % nBlockAlign : 0; }

 private:
  void ReadFrom(ByteSource& source, const std::string& path);
};

// The bytes that tell whether a file starts as a wave: the outer chunk's
// id and size, and the form type.
inline constexpr std::size_t kWaveHeadSize = 12;
// The header of a plain wave: the head, a format chunk of 16 bytes, and the
// data chunk's id and size.
inline constexpr std::size_t kPlainHeaderSize = kWaveHeadSize + 8 + 16 + 8;

// Whether `head`, the first bytes of a file, start as a wave does: RIFF,
// RF64 or BW64, a size, then WAVE. Fewer than kWaveHeadSize bytes never do.
// The loading constructor refuses every other file with "Not a RIFF WAVE
// file".
bool StartsAsWave(std::span<const std::byte> head);

// Whether `head`, fewer than kWaveHeadSize bytes, may still be the start of
// a wave once more bytes come: what it holds of the outer id begins RIFF,
// RF64 or BW64. A reader of a stream waits for more only then.
bool MayStartAsWave(std::span<const std::byte> head);

// Checks that `entry` may join after `joined`: throws WaveError, naming the
// first difference, when the two differ in format tag, channel count, sample
// rate, sample size, block alignment or format details and do not describe
// the same samples otherwise: PCM or IEEE float with equal channel count,
// sample rate, sample size and block alignment, written as format tag 1 or 3
// (without extra bytes for 3), or as WAVE_FORMAT_EXTENSIBLE with that
// sub-format, every bit valid (or the valid-bits field 0) and no channel
// mask or a conventional one.
void CheckJoinable(const WaveFile& joined, const WaveFile& entry);

// A chunk met on a walk through a whole wave file: its id, where its body
// starts in the source and the body's size (for RF64 and BW64, the ds64
// chunk's size where the field is 0xFFFFFFFF). The body lies within the
// source.
struct ChunkAt {
  ChunkId id{};
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Calls `visit` for each chunk of `wave`, which was loaded from `source`,
// in file order: those before the data chunk and those after it, the data
// chunk and the ds64 chunk left out. The walk takes the file's size as its
// bound, as loading does; it ends at the first chunk that runs past the end
// (a file cut off while being written), and at the data chunk when the
// samples taken are not the ones it declares (their end is then the
// file's). Passes on what the source throws.
void ForEachChunk(ByteSource& source, const WaveFile& wave, const std::function<void(const ChunkAt&)>& visit);

}  // namespace tandrel
