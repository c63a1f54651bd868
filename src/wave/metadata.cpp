#include "wave/metadata.h"

#include <algorithm>
#include <new>
#include <span>
#include <unordered_map>
#include <utility>

#include "wave/little_endian.h"
#include "wave/message_text.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using namespace format;

constexpr std::uint64_t kChunkHeaderSize = 8;
constexpr std::uint64_t kListTypeSize = 4;

// The `size` bytes at `offset`, which the walk found within the source.
std::vector<std::byte> ReadBytes(ByteSource& source, std::uint64_t offset, std::uint64_t size) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  if (source.ReadAt(offset, bytes) != bytes.size()) throw WaveError("Truncated wave file");
  return bytes;
}

std::string TooLarge(const WaveFile& wave, const ChunkAt& chunk) {
  std::string id(chunk.id.begin(), chunk.id.end());
  id.erase(id.find_last_not_of(' ') + 1);
  return "Warning: " + Printable(wave.fileName) + ": its " + id + " chunk of " + std::to_string(chunk.size) +
         " bytes is too large to keep";
}

// Text up to its first zero byte.
std::string TextOf(std::span<const std::byte> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::byte{0});
  std::string text;
  text.reserve(static_cast<std::size_t>(end - bytes.begin()));
  for (auto at = bytes.begin(); at != end; ++at) text.push_back(static_cast<char>(*at));
  return text;
}

// The cue points a cue chunk's body lists; a count beyond the body takes
// what it holds.
std::vector<std::pair<std::uint32_t, CuePoint>> ParseCue(std::span<const std::byte> body) {
  std::vector<std::pair<std::uint32_t, CuePoint>> points;
  if (body.size() < 4) return points;
  const std::size_t held = (body.size() - 4) / kCuePointSize;
  const std::size_t count = std::min<std::size_t>(le::Get32(body, 0), held);
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + i * kCuePointSize;
    const std::uint32_t id = le::Get32(body, at);
    const std::uint32_t position = le::Get32(body, at + 4);
    const ChunkId chunk = le::GetId(body, at + 8);
    const std::uint32_t chunkStart = le::Get32(body, at + 12);
    const std::uint32_t blockStart = le::Get32(body, at + 16);
    const std::uint32_t sampleOffset = le::Get32(body, at + 20);
    // In the data chunk from its first block, the sample offset counts
    // frames from the first sample; some writers leave the position 0.
    // Elsewhere only the position counts from there.
    const bool fromDataStart = chunk == kData && chunkStart == 0 && blockStart == 0;
    CuePoint point;
    point.frame = fromDataStart ? sampleOffset : position;
    points.emplace_back(id, std::move(point));
  }
  return points;
}

// Gives the cue points their texts from an adtl list's body (after its
// type): the first labl, note and ltxt of each cue point id.
void ParseTexts(std::span<const std::byte> list, std::vector<std::pair<std::uint32_t, CuePoint>>& points) {
  std::unordered_map<std::uint32_t, std::size_t> byId;
  for (std::size_t i = 0; i < points.size(); ++i) byId.emplace(points[i].first, i);
  std::size_t at = 0;
  while (list.size() - at >= kChunkHeaderSize) {
    const ChunkId id = le::GetId(list, at);
    const std::uint32_t size = le::Get32(list, at + 4);
    at += kChunkHeaderSize;
    if (size > list.size() - at) return;
    const std::span<const std::byte> body = list.subspan(at, size);
    at += size;
    if (size & 1U) at = std::min(at + 1, list.size());
    if (body.size() < 4) continue;
    const auto found = byId.find(le::Get32(body, 0));
    if (found == byId.end()) continue;
    CuePoint& point = points[found->second].second;
    if (id == kLabel && !point.label) {
      point.label = TextOf(body.subspan(4));
    } else if (id == kNote && !point.note) {
      point.note = TextOf(body.subspan(4));
    } else if (id == kLabeledText && !point.text && body.size() >= kLabeledTextFieldsSize) {
      LabeledText text;
      text.sampleLength = le::Get32(body, 4);
      text.purpose = le::GetId(body, 8);
      text.country = le::Get16(body, 12);
      text.language = le::Get16(body, 14);
      text.dialect = le::Get16(body, 16);
      text.codePage = le::Get16(body, 18);
      text.text = TextOf(body.subspan(kLabeledTextFieldsSize));
      point.text = std::move(text);
    }
  }
}

// The sub-format of a WAVE_FORMAT_EXTENSIBLE wave, or the format tag of any
// other.
std::uint16_t SampleFormat(const WaveFile& wave) {
  constexpr std::size_t kSubFormatAt = 6;
  if (wave.wFormatTag == kExtensible && wave.extraBytes.size() >= kSubFormatAt + 2) {
    return le::Get16(wave.extraBytes, kSubFormatAt);
  }
  return wave.wFormatTag;
}

// The bits of each sample that count: an extensible wave's valid bits where
// it gives them, else the sample size.
std::uint16_t WordLength(const WaveFile& wave) {
  if (wave.wFormatTag == kExtensible && wave.extraBytes.size() >= 2) {
    if (const std::uint16_t valid = le::Get16(wave.extraBytes, 0); valid > 0) return valid;
  }
  return wave.wBitsPerSample;
}

void Set16(std::vector<std::byte>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::byte>(value & 0xFF);
  bytes[at + 1] = static_cast<std::byte>(value >> 8);
}

}  // namespace

WaveMetadata ReadMetadata(ByteSource& source, const WaveFile& wave, bool keepTake) try {
  WaveMetadata found;
  std::optional<ChunkAt> cue;
  std::optional<ChunkAt> adtl;
  bool haveBext = false;
  bool haveIxml = false;
  bool haveInfo = false;
  // Takes the first chunk of a kind into the take, when it is small enough
  // to hold.
  auto keep = [&](const ChunkAt& chunk, bool& have) {
    if (have) return;
    have = true;
    if (!keepTake) return;
    if (chunk.size > kMostKeptChunkSize) {
      found.warnings.push_back(TooLarge(wave, chunk));
      return;
    }
    found.take.chunks.push_back(KeptChunk{chunk.id, ReadBytes(source, chunk.offset, chunk.size)});
  };

  ForEachChunk(source, wave, [&](const ChunkAt& chunk) {
    if (chunk.id == kBext) {
      if (!haveBext && chunk.size >= bext::kTimeReferenceAt + 8) {
        found.timeReference = le::Get64(ReadBytes(source, chunk.offset + bext::kTimeReferenceAt, 8), 0);
      }
      keep(chunk, haveBext);
    } else if (chunk.id == kIxml) {
      keep(chunk, haveIxml);
    } else if (chunk.id == kCue && !cue) {
      cue = chunk;
    } else if (chunk.id == kList && chunk.size >= kListTypeSize) {
      const ChunkId type = le::GetId(ReadBytes(source, chunk.offset, kListTypeSize), 0);
      if (type == kInfo) {
        keep(chunk, haveInfo);
      } else if (type == kAdtl && !adtl) {
        adtl = chunk;
      }
    }
  });

  if (cue && cue->size > kMostKeptChunkSize) {
    found.warnings.push_back(TooLarge(wave, *cue));
  } else if (cue) {
    auto points = ParseCue(ReadBytes(source, cue->offset, cue->size));
    if (adtl && adtl->size > kMostKeptChunkSize) {
      found.warnings.push_back(TooLarge(wave, *adtl));
    } else if (adtl && !points.empty()) {
      const std::vector<std::byte> list = ReadBytes(source, adtl->offset, adtl->size);
      ParseTexts(std::span(list).subspan(kListTypeSize), points);
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.second.frame < b.second.frame; });
    found.cuePoints.reserve(points.size());
    for (auto& [id, point] : points) found.cuePoints.push_back(std::move(point));
  }
  return found;
} catch (const std::bad_alloc&) {
  throw WaveError("Not enough memory");
}

std::string JoinedHistoryLine(const WaveFile& format) {
  std::string line;
  if (const std::uint16_t samples = SampleFormat(format); samples == kPcm || samples == kFloat) line += "A=PCM,";
  line += "F=" + std::to_string(format.nSamplesPerSec) + ",W=" + std::to_string(WordLength(format)) + ",";
  if (format.nChannels == 1) line += "M=mono,";
  if (format.nChannels == 2) line += "M=stereo,";
  line += "T=parts joined by Tandrel " TANDREL_VERSION "\r\n";
  return line;
}

void MarkJoined(TakeMetadata& take, const WaveFile& format) {
  for (KeptChunk& chunk : take.chunks) {
    if (chunk.id != kBext || chunk.body.size() < bext::kCodingHistoryAt) continue;
    std::vector<std::byte>& body = chunk.body;
    if (le::Get16(body, bext::kVersionAt) >= bext::kLoudnessVersion) {
      for (std::size_t i = 0; i < bext::kLoudnessFields; ++i) {
        Set16(body, bext::kLoudnessAt + 2 * i, bext::kLoudnessNotGiven);
      }
    }
    while (body.size() > bext::kCodingHistoryAt && body.back() == std::byte{0}) body.pop_back();
    // Each line of the history ends in CR LF; one that does not would run
    // into the line appended.
    if (body.size() > bext::kCodingHistoryAt && body.back() != std::byte{'\n'}) {
      if (body.back() != std::byte{'\r'}) body.push_back(std::byte{'\r'});
      body.push_back(std::byte{'\n'});
    }
    const std::string line = JoinedHistoryLine(format);
    const auto bytes = std::as_bytes(std::span(line));
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
}

std::optional<std::byte> SilenceByte(const WaveFile& wave) {
  switch (SampleFormat(wave)) {
    case kPcm:
      return wave.wBitsPerSample <= 8 ? std::byte{0x80} : std::byte{0};
    case kFloat:
      return std::byte{0};
    case kALaw:
      return std::byte{0xD5};
    case kMuLaw:
      return std::byte{0xFF};
    default:
      return std::nullopt;
  }
}

}  // namespace tandrel
