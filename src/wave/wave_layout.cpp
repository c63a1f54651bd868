#include "wave/wave_layout.h"

#include <algorithm>
#include <stdexcept>

#include "wave/little_endian.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using namespace format;

// Outer header (id, size, form type), and the ds64 chunk of an RF64 file:
// its header, 64-bit outer size, data size and sample count, and the length
// of its table, which Tandrel leaves empty.
constexpr std::uint64_t kOuterHeaderSize = 12;
constexpr std::uint64_t kDs64ChunkSize = 8 + kDs64FieldsSize;
constexpr std::uint64_t kChunkHeaderSize = 8;
// A fact chunk as written: its header and a 4-byte sample count.
constexpr std::uint32_t kFactBodySize = 4;
// One cue point: id, position, chunk id, chunk start, block start, offset.
constexpr std::uint64_t kCuePointSize = 24;

// The format chunk's body as written: the 16 common bytes, then cbSize and
// the extra bytes for tags above 1. Written sizes always match what follows
// them, whatever the input's chunk claimed.
std::uint32_t FormatBytesWritten(const WaveFile& wave) {
  return wave.wFormatTag > 1 ? kFormatWithCbSize + wave.cbSize : kFormatGroupSize;
}

void PutChunkHeader(std::vector<std::byte>& out, const ChunkId& id, std::uint64_t size) {
  if (size > kMaxChunkSize) throw WaveError("Too many markers for the format");
  le::PutId(out, id);
  le::Put32(out, static_cast<std::uint32_t>(size));
}

bool FitsACuePoint(const Marker& marker) { return marker.frame <= kMaxChunkSize; }

// The cue chunk and the LIST chunk of type adtl with one labl per cue point,
// for the markers a cue point can hold.
void AppendMarkers(std::vector<std::byte>& out, std::span<const Marker> markers) {
  const auto count = static_cast<std::uint64_t>(std::count_if(markers.begin(), markers.end(), FitsACuePoint));
  if (count == 0) return;
  PutChunkHeader(out, kCue, 4 + kCuePointSize * count);
  le::Put32(out, static_cast<std::uint32_t>(count));
  std::uint32_t id = 0;
  for (const Marker& marker : markers) {
    if (!FitsACuePoint(marker)) continue;
    const auto frame = static_cast<std::uint32_t>(marker.frame);
    le::Put32(out, ++id);
    le::Put32(out, frame);
    le::PutId(out, kData);
    le::Put32(out, 0);
    le::Put32(out, 0);
    le::Put32(out, frame);
  }

  std::uint64_t listSize = 4;
  for (const Marker& marker : markers) {
    if (!FitsACuePoint(marker)) continue;
    const std::uint64_t body = 4 + marker.label.size() + 1;
    listSize += kChunkHeaderSize + body + (body & 1U);
  }
  PutChunkHeader(out, kList, listSize);
  le::PutId(out, kAdtl);
  id = 0;
  for (const Marker& marker : markers) {
    if (!FitsACuePoint(marker)) continue;
    const std::uint64_t body = 4 + marker.label.size() + 1;
    PutChunkHeader(out, kLabel, body);
    le::Put32(out, ++id);
    for (char c : marker.label) out.push_back(static_cast<std::byte>(c));
    out.push_back(std::byte{0});
    if (body & 1U) out.push_back(std::byte{0});
  }
}

}  // namespace

WaveError ChangedDuringRun(const std::string& path) { return WaveError(path + " was changed or removed during the run"); }

OutputLayout::OutputLayout(const WaveFile& wave, std::span<const Marker> markers) : wave_(wave) {
  // An odd-sized data chunk is followed by a pad byte, as after every chunk.
  if (wave.dataSize & 1U) trailer_.push_back(std::byte{0});
  for (const Marker& marker : markers) {
    if (!FitsACuePoint(marker)) leftOut_.push_back(marker);
  }
  AppendMarkers(trailer_, markers);
}

std::uint64_t OutputLayout::HeaderSize(bool rf64) const {
  const std::uint32_t format = FormatBytesWritten(wave_);
  const std::uint64_t fact = wave_.factSize != NoFact ? kChunkHeaderSize + kFactBodySize : 0;
  return kOuterHeaderSize + (rf64 ? kDs64ChunkSize : 0) + kChunkHeaderSize + format + (format & 1U) + fact +
         kChunkHeaderSize;
}

std::uint64_t OutputLayout::OuterSize(std::uint64_t room) const {
  return room - 8 + wave_.dataSize + trailer_.size();
}

bool OutputLayout::NeedsRf64(std::uint64_t room) const {
  return wave_.dataSize > kMaxChunkSize || OuterSize(room) > kMaxChunkSize;
}

std::uint64_t OutputLayout::PlainRoomLeft(std::uint64_t room) const {
  return NeedsRf64(room) ? 0 : kMaxChunkSize - OuterSize(room);
}

std::uint64_t OutputLayout::MinimalRoom() const {
  const std::uint64_t plain = HeaderSize(false);
  return NeedsRf64(plain) ? HeaderSize(true) : plain;
}

std::uint64_t OutputLayout::Shortfall(std::uint64_t room) const {
  const std::uint64_t need = HeaderSize(NeedsRf64(room));
  if (room == need || room >= need + kJunkHeaderSize) return 0;
  return room < need ? need - room : need + kJunkHeaderSize - room;
}

std::vector<std::byte> OutputLayout::Header(std::uint64_t room) const {
  if (Shortfall(room) != 0) throw std::logic_error("header room of " + std::to_string(room) + " bytes does not fit");
  const bool rf64 = NeedsRf64(room);
  const std::uint64_t need = HeaderSize(rf64);
  std::vector<std::byte> out;
  out.reserve(static_cast<std::size_t>(room));
  if (rf64) {
    // Always RF64, even for a wave read as BW64: sox and libsndfile open
    // RF64 but not BW64.
    le::PutId(out, kRf64);
    le::Put32(out, static_cast<std::uint32_t>(kMaxChunkSize));
    le::PutId(out, wave_.waveId);
    le::PutId(out, kDs64);
    le::Put32(out, kDs64FieldsSize);
    le::Put64(out, OuterSize(room));
    le::Put64(out, wave_.dataSize);
    const std::uint64_t frames = wave_.nBlockAlign > 0 ? wave_.dataSize / wave_.nBlockAlign : 0;
    le::Put64(out, wave_.factSize != NoFact ? wave_.factSampleCount : frames);
    le::Put32(out, 0);
  } else {
    le::PutId(out, kRiff);
    le::Put32(out, static_cast<std::uint32_t>(OuterSize(room)));
    le::PutId(out, wave_.waveId);
  }
  AppendFormatAndFact(out);
  if (room > need) {
    const std::uint64_t junk = room - need - kJunkHeaderSize;
    le::PutId(out, kJunk);
    le::Put32(out, static_cast<std::uint32_t>(junk));
    out.resize(out.size() + static_cast<std::size_t>(junk));
  }
  le::PutId(out, wave_.dataId);
  le::Put32(out, rf64 ? static_cast<std::uint32_t>(kMaxChunkSize) : static_cast<std::uint32_t>(wave_.dataSize));
  return out;
}

void OutputLayout::AppendFormatAndFact(std::vector<std::byte>& out) const {
  le::PutId(out, wave_.fmtId);
  le::Put32(out, FormatBytesWritten(wave_));
  le::Put16(out, wave_.wFormatTag);
  le::Put16(out, wave_.nChannels);
  le::Put32(out, wave_.nSamplesPerSec);
  le::Put32(out, wave_.nAvgBytesPerSec);
  le::Put16(out, wave_.nBlockAlign);
  le::Put16(out, wave_.wBitsPerSample);
  if (wave_.wFormatTag > 1) {
    le::Put16(out, wave_.cbSize);
    out.insert(out.end(), wave_.extraBytes.begin(), wave_.extraBytes.end());
    // An odd cbSize makes the chunk odd-sized: readers expect the pad byte.
    if (wave_.cbSize % 2 == 1) out.push_back(std::byte{0});
  }
  if (wave_.factSize != NoFact) {
    le::PutId(out, kFact);
    le::Put32(out, kFactBodySize);
    // A count beyond 32 bits is the ds64 chunk's to tell; 0xFFFFFFFF says so.
    le::Put32(out, static_cast<std::uint32_t>(std::min(wave_.factSampleCount, kMaxChunkSize)));
  }
}

const std::vector<std::byte>& OutputLayout::Trailer() const { return trailer_; }

}  // namespace tandrel
