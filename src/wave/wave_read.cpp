#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "wave/little_endian.h"
#include "wave/wave_file.h"

namespace tandrel {

namespace {

constexpr ChunkId kRiff = MakeChunkId("RIFF");
constexpr ChunkId kWave = MakeChunkId("WAVE");
constexpr ChunkId kFormat = MakeChunkId("fmt ");
constexpr ChunkId kFact = MakeChunkId("fact");
constexpr ChunkId kData = MakeChunkId("data");

// Size of the format fields every format chunk has, and with cbSize.
constexpr std::uint32_t kFormatGroupSize = 16;
constexpr std::uint32_t kFormatWithCbSize = 18;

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

}  // namespace

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  if (offset >= bytes_.size()) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - offset));
  if (count > 0) std::memcpy(into.data(), bytes_.data() + offset, count);  // an empty span may hold null
  return count;
}

FileSource::FileSource(os::File& file)
    : file_(file),
      identity_(file.Identity()),
      windowSize_(identity_.size <= kWholeFileLimit ? static_cast<std::size_t>(identity_.size) : kWindowSize) {}

std::size_t FileSource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  if (into.size() > windowSize_) return file_.ReadAt(offset, into);
  if (offset < windowStart_ || offset + into.size() > windowStart_ + windowFill_) {
    windowFill_ = 0;  // stays empty if the read throws
    windowFill_ = file_.ReadAt(offset, std::span(window_).first(windowSize_));
    windowStart_ = offset;
  }
  const auto skip = static_cast<std::size_t>(offset - windowStart_);
  const std::size_t count = std::min(into.size(), windowFill_ - skip);
  if (count > 0) std::memcpy(into.data(), window_.data() + skip, count);
  return count;
}

std::span<const std::byte> FileSource::Held(std::uint64_t offset, std::uint64_t length) const {
  if (offset < windowStart_ || offset + length > windowStart_ + windowFill_) return {};
  return std::span<const std::byte>(window_.data() + (offset - windowStart_), static_cast<std::size_t>(length));
}

WaveFile::WaveFile(const std::string& path) : fileName(path) {
  os::File file = os::File::OpenRead(path);
  FileSource source(file);
  ReadFrom(source, path);
}

WaveFile::WaveFile(ByteSource& source, const std::string& path) : fileName(path) { ReadFrom(source, path); }

void WaveFile::ReadFrom(ByteSource& source, const std::string& path) try {
  ChunkReader reader(source);
  const auto header = reader.ReadExact<12>();
  riffId = le::GetId(header, 0);
  riffSize = le::Get32(header, 4);
  waveId = le::GetId(header, 8);
  if (riffId != kRiff || waveId != kWave) throw WaveError("Not a RIFF WAVE file");

  // Walk the chunks up to the data chunk: id, 32-bit size, body, and a pad
  // byte after an odd-sized body. The outer size is not trusted to bound the
  // walk (streaming writers leave it unfinished); the file's size is.
  bool haveFormat = false;
  bool haveFact = false;
  for (;;) {
    if (reader.Left() == 0) throw WaveError("No data chunk");
    const auto chunk = reader.ReadExact<8>();
    const ChunkId id = le::GetId(chunk, 0);
    const std::uint32_t size = le::Get32(chunk, 4);

    if (id == kData) {
      if (!haveFormat) throw WaveError("No format chunk");
      dataId = id;
      declaredDataSize = size;
      std::uint64_t present = std::min<std::uint64_t>(size, reader.Left());
      if (present < size && nBlockAlign > 0) present -= present % nBlockAlign;
      dataSize = static_cast<std::uint32_t>(present);
      if (dataSize > 0) samples.push_back(SamplePiece{path, source.Identity(), reader.Position(), dataSize});
      return;
    }

    if (size > reader.Left()) throw WaveError("Truncated wave file");
    const std::uint64_t next = reader.Position() + size + (size & 1U);
    if (id == kFormat && !haveFormat) {
      haveFormat = true;
      if (size < kFormatGroupSize) throw WaveError("Malformed format chunk");
      const auto format = reader.ReadExact<kFormatGroupSize>();
      fmtId = id;
      fmtSize = size;
      wFormatTag = le::Get16(format, 0);
      nChannels = le::Get16(format, 2);
      nSamplesPerSec = le::Get32(format, 4);
      nAvgBytesPerSec = le::Get32(format, 8);
      nBlockAlign = le::Get16(format, 12);
      wBitsPerSample = le::Get16(format, 14);
      if (wFormatTag != 1 && size >= kFormatWithCbSize) {
        cbSize = le::Get16(reader.ReadExact<2>(), 0);
        if (cbSize > size - kFormatWithCbSize) throw WaveError("Malformed format chunk");
        extraBytes.resize(cbSize);
        reader.ReadExact(extraBytes);
      }
    } else if (id == kFact && !haveFact) {
      haveFact = true;
      // A fact chunk too short to hold a sample count counts as none.
      if (size >= 4) {
        factSize = size;
        factSampleCount = le::Get32(reader.ReadExact<4>(), 0);
      }
    }
    reader.MoveTo(next);
  }
} catch (const std::bad_alloc&) {
  throw WaveError("Not enough memory");
}

}  // namespace tandrel
