#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>

#include "wave/little_endian.h"
#include "wave/wave_file.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using namespace format;

// The 32-bit size an RF64 or BW64 file gives for a size its ds64 chunk
// holds; one entry of the ds64 chunk's table.
constexpr auto kSizeInDs64 = static_cast<std::uint32_t>(kMaxChunkSize);
constexpr std::uint32_t kDs64EntrySize = 12;

// Writers that let a 32-bit size wrap leave it short by a multiple of this.
constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;

// A cursor over a ByteSource that never reads or skips past its end.
class ChunkReader {
 public:
  explicit ChunkReader(ByteSource& source) : source_(source), size_(source.Size()) {}

  std::uint64_t Position() const { return position_; }
  std::uint64_t Left() const { return size_ - position_; }

  // Fills `into` or throws "Truncated wave file".
  void ReadExact(std::span<std::byte> into) {
    if (into.size() > Left() || source_.ReadAt(position_, into) != into.size()) {
      throw WaveError("Truncated wave file");
    }
    position_ += into.size();
  }

  template <std::size_t N>
  std::array<std::byte, N> ReadExact() {
    std::array<std::byte, N> bytes{};
    ReadExact(bytes);
    return bytes;
  }

  // Moves to `position`, or to the end when that lies beyond it.
  void MoveTo(std::uint64_t position) { position_ = std::min(position, size_); }

 private:
  ByteSource& source_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The 64-bit sizes of an RF64 or BW64 file, from its ds64 chunk; for a RIFF
// file, none.
class ChunkSizes {
 public:
  // Reads the ds64 chunk at the reader's position, and leaves the reader
  // after it.
  void ReadDs64(ChunkReader& reader) {
    if (reader.Left() == 0) throw WaveError("Malformed ds64 chunk");
    const auto chunk = reader.ReadExact<8>();
    const std::uint32_t size = le::Get32(chunk, 4);
    if (le::GetId(chunk, 0) != kDs64 || size < kDs64FieldsSize) throw WaveError("Malformed ds64 chunk");
    if (size > reader.Left()) throw WaveError("Truncated wave file");
    const std::uint64_t next = reader.Position() + size + (size & 1U);
    const auto fields = reader.ReadExact<kDs64FieldsSize>();
    riffSize_ = le::Get64(fields, 0);
    dataSize_ = le::Get64(fields, 8);
    sampleCount_ = le::Get64(fields, 16);
    const std::uint32_t entries = le::Get32(fields, 24);
    if (entries > (size - kDs64FieldsSize) / kDs64EntrySize) throw WaveError("Malformed ds64 chunk");
    // Bounded by the bytes present, checked above; real files list none.
    for (std::uint32_t i = 0; i < entries; ++i) {
      const auto entry = reader.ReadExact<kDs64EntrySize>();
      table_.emplace_back(le::GetId(entry, 0), le::Get64(entry, 4));
    }
    extended_ = true;
    reader.MoveTo(next);
  }

  // The outer size, given its 32-bit field.
  std::uint64_t Outer(std::uint32_t size) const { return extended_ && size == kSizeInDs64 ? riffSize_ : size; }

  // The size of the chunk `id`, given its 32-bit field. A chunk the table
  // lists more than once takes the first entry.
  std::uint64_t Of(const ChunkId& id, std::uint32_t size) const {
    if (!extended_ || size != kSizeInDs64) return size;
    if (id == kData) return dataSize_;
    for (const auto& [listed, listedSize] : table_) {
      if (listed == id) return listedSize;
    }
    return size;
  }

  // The fact chunk's sample count, given its 32-bit field: writers of RF64
  // (ffmpeg) put 0xFFFFFFFF there and the count in the ds64 chunk.
  std::uint64_t SampleCount(std::uint32_t count) const {
    return extended_ && count == kSizeInDs64 ? sampleCount_ : count;
  }

  bool Extended() const { return extended_; }

 private:
  bool extended_ = false;
  std::uint64_t riffSize_ = 0;
  std::uint64_t dataSize_ = 0;
  std::uint64_t sampleCount_ = 0;
  std::vector<std::pair<ChunkId, std::uint64_t>> table_;
};

// Whether the bytes from the reader's position to the end are whole chunks,
// one after another, the last ending at the end (its pad byte may be
// missing). Chunk ids are four printable ASCII characters: silence is zero
// bytes, which would otherwise read as a chain of empty chunks.
bool ChunksToTheEnd(ChunkReader& reader, const ChunkSizes& sizes) {
  while (reader.Left() > 0) {
    if (reader.Left() < 8) return false;
    const auto chunk = reader.ReadExact<8>();
    const ChunkId id = le::GetId(chunk, 0);
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return false;
    const std::uint64_t size = sizes.Of(id, le::Get32(chunk, 4));
    if (size > reader.Left()) return false;
    reader.MoveTo(reader.Position() + size + (size & 1U));
  }
  return true;
}

}  // namespace

// The outer chunk ids of the containers the reader takes.
constexpr std::array kOuterIds = {kRiff, kRf64, kBw64};

bool StartsAsWave(std::span<const std::byte> head) {
  if (head.size() < kWaveHeadSize) return false;
  const ChunkId outer = le::GetId(head, 0);
  return std::find(kOuterIds.begin(), kOuterIds.end(), outer) != kOuterIds.end() && le::GetId(head, 8) == kWave;
}

bool MayStartAsWave(std::span<const std::byte> head) {
  if (head.size() >= kWaveHeadSize) return false;
  const std::size_t known = std::min<std::size_t>(head.size(), 4);
  return std::any_of(kOuterIds.begin(), kOuterIds.end(), [&](const ChunkId& id) {
    return std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(known), id.begin(),
                      [](std::byte b, char c) { return std::to_integer<char>(b) == c; });
  });
}

WaveFile::WaveFile(const std::string& path) : fileName(path) {
  os::FileIdentity identity;
  os::File file = os::File::OpenRead(path, &identity);
  FileSource source(file, identity);
  ReadFrom(source, path);
}

WaveFile::WaveFile(ByteSource& source, const std::string& path) : fileName(path) { ReadFrom(source, path); }

void WaveFile::ReadFrom(ByteSource& source, const std::string& path) try {
  ChunkReader reader(source);
  const auto header = reader.ReadExact<kWaveHeadSize>();
  riffId = le::GetId(header, 0);
  waveId = le::GetId(header, 8);
  if (!StartsAsWave(header)) throw WaveError("Not a RIFF WAVE file");
  ChunkSizes sizes;
  if (riffId != kRiff) sizes.ReadDs64(reader);
  riffSize = sizes.Outer(le::Get32(header, 4));

  // Walk the chunks up to the data chunk: id, size, body, and a pad byte
  // after an odd-sized body. The outer size is not trusted to bound the walk
  // (streaming writers leave it unfinished); the file's size is.
  bool haveFormat = false;
  bool haveFact = false;
  for (;;) {
    if (reader.Left() == 0) throw WaveError("No data chunk");
    const auto chunk = reader.ReadExact<8>();
    const ChunkId id = le::GetId(chunk, 0);
    const std::uint64_t size = sizes.Of(id, le::Get32(chunk, 4));

    if (id == kData) {
      if (!haveFormat) throw WaveError("No format chunk");
      dataId = id;
      declaredDataSize = size;
      const std::uint64_t start = reader.Position();
      const std::uint64_t left = reader.Left();
      const std::uint64_t beyond = left > size ? left - size : 0;
      auto wholeFrames = [&](std::uint64_t bytes) { return nBlockAlign > 0 ? bytes - bytes % nBlockAlign : bytes; };
      if (size > left) {
        // Streamed or cut off: what is there.
        dataSize = wholeFrames(left);
      } else if (size == 0 && left > 0 && !ChunksToTheEnd(reader, sizes)) {
        // Streamed with the size never filled in.
        dataSize = wholeFrames(left);
      } else if (const std::uint64_t pad = beyond % kWrap;
                 !sizes.Extended() && beyond >= kWrap && (pad == 0 || (pad == 1 && size % 2 == 1))) {
        // More than the 32-bit field can say, wrapped, running to the end
        // or to the pad byte after an odd size.
        dataSize = left - pad;
      } else {
        dataSize = size;
      }
      if (dataSize > 0) samples.push_back(SamplePiece{path, source.Identity(), start, dataSize});
      return;
    }

    if (size > reader.Left()) throw WaveError("Truncated wave file");
    const std::uint64_t next = reader.Position() + size + (size & 1U);
    if (id == kFormat && !haveFormat) {
      haveFormat = true;
      if (size < kFormatGroupSize) throw WaveError("Malformed format chunk");
      const auto format = reader.ReadExact<kFormatGroupSize>();
      fmtId = id;
      fmtSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kSizeInDs64));
      wFormatTag = le::Get16(format, 0);
      nChannels = le::Get16(format, 2);
      nSamplesPerSec = le::Get32(format, 4);
      nAvgBytesPerSec = le::Get32(format, 8);
      nBlockAlign = le::Get16(format, 12);
      wBitsPerSample = le::Get16(format, 14);
      if (HasExtraFormatBytes(wFormatTag) && size >= kFormatWithCbSize) {
        cbSize = le::Get16(reader.ReadExact<2>(), 0);
        if (cbSize > size - kFormatWithCbSize) throw WaveError("Malformed format chunk");
        extraBytes.resize(cbSize);
        reader.ReadExact(extraBytes);
      }
    } else if (id == kFact && !haveFact) {
      haveFact = true;
      // A fact chunk too short to hold a sample count counts as none.
      if (size >= 4) {
        factSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kSizeInDs64));
        factSampleCount = sizes.SampleCount(le::Get32(reader.ReadExact<4>(), 0));
      }
    }
    reader.MoveTo(next);
  }
} catch (const std::bad_alloc&) {
  throw WaveError("Not enough memory");
}

void ForEachChunk(ByteSource& source, const WaveFile& wave, const std::function<void(const ChunkAt&)>& visit) {
  ChunkReader reader(source);
  reader.ReadExact<kWaveHeadSize>();
  ChunkSizes sizes;
  if (wave.riffId != kRiff) sizes.ReadDs64(reader);
  bool pastData = false;
  while (reader.Left() >= 8) {
    const auto chunk = reader.ReadExact<8>();
    const ChunkId id = le::GetId(chunk, 0);
    const std::uint64_t size = sizes.Of(id, le::Get32(chunk, 4));
    // What lies past a chunk that runs past the end is not known.
    if (size > reader.Left()) return;
    const std::uint64_t next = reader.Position() + size + (size & 1U);
    if (id == kData) {
      // Samples taken to the end of the file leave nothing after them.
      if (!pastData && wave.dataSize != wave.declaredDataSize) return;
      pastData = true;
    } else {
      visit(ChunkAt{id, reader.Position(), size});
    }
    reader.MoveTo(next);
  }
}

}  // namespace tandrel
