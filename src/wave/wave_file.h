// WaveFile: one RIFF wave file, its header fields as read, and where its
// sample bytes live.
//
// A WaveFile never holds sample bytes. A loaded wave knows the file, offset
// and length of its data chunk; a joined wave knows the list of such pieces,
// in order. Save() streams the pieces from their files into the output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"

namespace tandrel {

// The value of WaveFile::factSize when the wave has no fact chunk.
inline constexpr std::uint32_t NoFact = 0xFFFFFFFF;

// A chunk identifier: four raw bytes, kept as read.
using ChunkId = std::array<char, 4>;

constexpr ChunkId MakeChunkId(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }

// A failure of the wave code: a file that is no wave Tandrel can read, or two
// waves that cannot be joined. what() is the message.
class WaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a run of sample bytes lives: `length` bytes at `offset` in the file
// `path`, which had `source` as its identity when it was loaded.
struct SamplePiece {
  std::string path;
  os::FileIdentity source;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  bool operator==(const SamplePiece&) const = default;
};

// The bytes a wave is read from: a file, or memory in tests and fuzzers.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // How many bytes the source holds.
  virtual std::uint64_t Size() const = 0;
  // Reads at `offset` until `into` is full or the source ends; returns the
  // count. Throws when the source fails.
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) = 0;
  // The identity recorded in the wave's sample piece.
  virtual os::FileIdentity Identity() const { return {}; }
};

// A ByteSource over bytes in memory, which the caller keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  std::span<const std::byte> bytes_;
};

// A ByteSource over an open file, which the caller keeps open. It reads
// through one window: a file of at most 32 KiB whole, so that its samples
// can be taken from memory too, else 512 bytes at a time, which holds the
// header chunks of most files.
class FileSource final : public ByteSource {
 public:
  static constexpr std::uint64_t kWholeFileLimit = 32 * 1024;
  static constexpr std::size_t kWindowSize = 512;

  // Throws os::SystemError when the file cannot be examined.
  explicit FileSource(os::File& file);
  std::uint64_t Size() const override { return identity_.size; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) override;
  os::FileIdentity Identity() const override { return identity_; }

  os::File& file() { return file_; }
  // The `length` bytes at `offset` when the window holds them all (valid
  // until the next read), else an empty span.
  std::span<const std::byte> Held(std::uint64_t offset, std::uint64_t length) const;

 private:
  os::File& file_;
  os::FileIdentity identity_;
  std::size_t windowSize_;
  // Kept in the object, so that loading thousands of small files allocates
  // nothing for them; not zero-filled: only what was read is used.
  std::array<std::byte, kWholeFileLimit> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowFill_ = 0;
};

struct Marker;

class WaveFile {
 public:
  // Where the sample bytes live, in order. The lengths add up to dataSize;
  // no piece is empty. A run that writes its output as it goes keeps no
  // pieces: their bytes are already written, and dataSize counts them.
  std::vector<SamplePiece> samples;
  // Header group: outer chunk id, size as read, form type.
  ChunkId riffId{};
  std::uint32_t riffSize = 0;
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
  // first four bytes of its body.
  std::uint32_t factSize = NoFact;
  std::uint32_t factSampleCount = 0;
  // Data header group: the data chunk's id and the sample byte count, which
  // may exceed what a 32-bit size holds (RF64).
  ChunkId dataId{};
  std::uint64_t dataSize = 0;
  // The path the wave was read from, or will be saved to.
  std::string fileName;
  // Extra format bytes, present for format tags other than 1.
  std::uint16_t cbSize = 0;
  std::vector<std::byte> extraBytes;
  // The size the data chunk declared. Above dataSize when the file holds
  // fewer bytes than that (a streamed or cut-off file): dataSize then counts
  // the whole sample frames that are there.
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
  // Throws WaveError:
  //   "Not a RIFF WAVE file"    the outer ids are not RIFF and WAVE
  //   "Malformed format chunk"  the format chunk is shorter than 16 bytes or
  //                             its cbSize runs past it
  //   "No format chunk"         the data chunk comes before any format chunk
  //   "No data chunk"           the chunks end without a data chunk
  //   "Truncated wave file"     the file ends inside the header or inside a
  //                             chunk before the data chunk
  //   "Not enough memory"
  // and passes on what the source throws.
  WaveFile(ByteSource& source, const std::string& path);

  WaveFile(const WaveFile&) = default;
  WaveFile(WaveFile&&) noexcept = default;
  WaveFile& operator=(const WaveFile&) = default;
  WaveFile& operator=(WaveFile&&) noexcept = default;
  virtual ~WaveFile() = default;

  // Records are equal when every field is.
  bool operator==(const WaveFile&) const = default;

  void SetFileName(const std::string& name) { fileName = name; }

  // Writes the wave to the file fileName names: the header (RF64 when the
  // sizes need it), then every sample piece copied from its file, then the
  // pad byte of odd-sized data and the cue chunks of `markers`. The file
  // appears whole or not at all. Throws os::SystemError when writing fails,
  // and WaveError when a sample file changed since it was loaded ("PATH was
  // changed or removed during the run").
  void Save() const;
  void Save(std::span<const Marker> markers) const;

  // A new wave with this wave's samples followed by `other`'s, the header of
  // `other`, no fact chunk, and the name DirectoryOf(fileName) +
  // StemOf(fileName) + StemOf(other.fileName) + ".wav". When this wave's
  // samples end inside a sample frame, that incomplete frame is left out.
  // Throws WaveError, with neither wave changed, when the two differ in
  // format tag, channel count, sample rate, sample size, block alignment or
  // format details.
  WaveFile Join(const WaveFile& other) const&;
  // The same, reusing this wave's sample list: what a run that keeps only the
  // result uses to append in constant time. This wave is left unchanged when
  // Join throws, and moved from when it returns.
  WaveFile Join(const WaveFile& other) &&;
  // Join without composing the new name, which keeps fileName: what a run
  // that names its output itself uses.
  WaveFile Append(const WaveFile& other) &&;

  // The bytes after the last whole sample frame: what Join leaves out when
  // another wave follows.
  std::uint64_t PartialFrameBytes() const { return nBlockAlign > 0 ? dataSize % nBlockAlign : 0; }

  // The bytes Save() writes before the samples.
  std::vector<std::byte> HeaderBytes() const;
  // The count of bytes after the outer size field in what Save() writes.
  // Wider than the field: above 0xFFFFFFFF the output is RF64.
  std::uint64_t OuterChunkSize() const;

 private:
  WaveFile Joined(const WaveFile& other, bool name) &&;
  void ReadFrom(ByteSource& source, const std::string& path);
  void CheckJoinable(const WaveFile& other) const;
};

// The directory part of a path: everything up to and including its last
// backslash, or nothing when it has none.
std::string DirectoryOf(std::string_view path);

// The file name of a path without its directory and extension: the text
// between the last backslash and the last dot after it (to the end when
// there is no such dot).
std::string StemOf(std::string_view path);

}  // namespace tandrel
