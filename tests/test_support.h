// Helpers for the tests: wave files built as bytes, a scratch folder, files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "wave/wave_file.h"

namespace tandrel::testing {

using Bytes = std::vector<std::byte>;

Bytes ToBytes(std::string_view text);
void Append(Bytes& out, const Bytes& more);
void Put16(Bytes& out, std::uint16_t value);
void Put32(Bytes& out, std::uint32_t value);
void Put64(Bytes& out, std::uint64_t value);

// `count` sample bytes in a pattern that differs with `seed`.
Bytes Pattern(std::size_t count, unsigned seed);

// The body of a format chunk. With `extra` set, cbSize and the extra bytes
// follow the 16 common bytes; `trailing` zero bytes come last.
struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  std::optional<Bytes> extra;
  std::size_t trailing = 0;
  std::optional<std::uint16_t> blockAlign;  // else whole bytes per sample, times channels

  std::uint16_t BlockAlign() const {
    return blockAlign.value_or(static_cast<std::uint16_t>(channels * ((bits + 7) / 8)));
  }
  Bytes Body() const;
};

// A chunk: id, size (the body's, unless `declared` is given), body, and a pad
// byte when the body is odd-sized and `pad` is set.
Bytes Chunk(std::string_view id, const Bytes& body, std::optional<std::uint32_t> declared = std::nullopt,
            bool pad = true);

// "RIFF", the size of what follows, "WAVE", then the chunks.
Bytes RiffWave(std::initializer_list<Bytes> chunks);

// `outer` ("RIFF", "RF64", "BW64"), the given outer size, "WAVE", then the
// chunks.
Bytes OuterWave(std::string_view outer, std::uint32_t size, std::initializer_list<Bytes> chunks);

// A ds64 chunk: the 64-bit outer and data sizes, the sample count, and a
// table of (chunk id, 64-bit size).
struct Ds64Entry {
  std::string_view id;
  std::uint64_t size;
};
Bytes Ds64(std::uint64_t riffSize, std::uint64_t dataSize, std::uint64_t sampleCount,
           std::initializer_list<Ds64Entry> table = {});

// WAVE_FORMAT_EXTENSIBLE's extra bytes: valid bits per sample, channel
// mask, and a sub-format GUID: a format tag and the twelve bytes every
// standard sub-format shares, or `tail`.
using GuidTail = std::array<unsigned char, 12>;
inline constexpr GuidTail kStandardGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
Bytes ExtensibleExtra(std::uint16_t validBits, std::uint32_t mask, std::uint32_t subFormat,
                      const GuidTail& tail = kStandardGuidTail);

// The canonical PCM file: a 16-byte format chunk and a data chunk.
Bytes CanonicalWave(const Format& format, const Bytes& samples);

// A ByteSource of `size` bytes that holds `head` at its start, `tail` at its
// end and zero bytes between: a file too large to build in memory, as a
// sparse file would hold it.
class SparseSource final : public ByteSource {
 public:
  SparseSource(Bytes head, std::uint64_t size, Bytes tail = {});
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  Bytes head_;
  std::uint64_t size_;
  Bytes tail_;
};

// A folder of its own for one test, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // Names of everything in the folder, sorted.
  std::vector<std::string> Listing() const;

 private:
  std::filesystem::path path_;
};

#ifndef _WIN32
// A scratch folder with a tmpfs of `bytes` bytes mounted on it, unmounted
// when it goes. Only root can mount one: mounted() tells whether it is.
class TmpfsDir : public ScratchDir {
 public:
  explicit TmpfsDir(std::uint64_t bytes);
  ~TmpfsDir();

  bool mounted() const { return failure_.empty(); }
  // Why the tmpfs could not be mounted, as the system says.
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
};
#endif

// Whether the file system that holds `folder` inserts whole blocks into a
// file (what os::OutputFile::InsertBlocks asks of it): true for XFS and for
// ext4 where its files are mapped by extents, false for tmpfs and on
// Windows, nothing for a file system these tests do not know.
std::optional<bool> InsertsBlocks(const std::string& folder);

// The error codes this platform reports, whose texts (os::DescribeError)
// the messages carry.
struct PlatformErrors {
  int missingFile;    // a file that does not exist
  int missingFolder;  // a path through a folder that does not exist
  int emptyPath;      // the empty path
  int spacesPath;     // a path of spaces
  int folderAsFile;   // a folder read or written as a file
  int fileAsFolder;   // a path through a file as if it were a folder
};
extern const PlatformErrors kErrors;
std::string ErrorText(int code);

// `text` as the platform's standard streams write it: on Windows, in text
// mode, every LF as CR LF.
std::string AsWritten(std::string text);

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, std::string_view text);
Bytes ReadFile(const std::string& path);

// The sample bytes of a wave file written by Tandrel or the builders above
// with nothing after the data chunk: everything after the data header.
Bytes SamplesOf(const Bytes& wave);

// The body of the data chunk of a plain RIFF wave, as long as its size says:
// the samples without the pad byte or the chunks after them.
Bytes DataChunkOf(const Bytes& wave);

// A plain RIFF wave without its JUNK chunks, the outer size set to match:
// what a writer that needed no room before the data would have written.
Bytes WithoutJunk(const Bytes& wave);

// A run of Tandrel in this process (tandrel::Run with string streams): its
// exit status and what it printed on each stream.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
RunResult RunInProcess(const std::vector<std::string>& args);

// Prints a test case as its name in test output.
template <class Case>
requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Names parameterised test cases after their `name` field.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& param) const {
    return param.param.name;
  }
};

}  // namespace tandrel::testing

namespace tandrel {

inline void PrintTo(const SamplePiece& piece, std::ostream* out) {
  *out << "{" << piece.path << " @" << piece.offset << " +" << piece.length << "}";
}

}  // namespace tandrel
