#include "wave/metadata.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <utility>

#include "wave/little_endian.h"
#include "wave/sample_format.h"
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

// Fills `into` from `offset`, which the walk found within the source.
void ReadExactAt(ByteSource& source, std::uint64_t offset, std::span<std::byte> into) {
  if (source.ReadAt(offset, into) != into.size()) throw WaveError("Truncated wave file");
}

// A cue point as its cue chunk lists it: its frame and id.
struct CueEntry {
  std::uint32_t frame;
  std::uint32_t id;
};

// The entries of the cue chunk `cue`, in the order it lists them, read a
// block at a time.
std::vector<CueEntry> ReadCueEntries(ByteSource& source, const ChunkAt& cue) {
  std::vector<CueEntry> entries;
  if (cue.size < 4) return entries;
  std::array<std::byte, 4> head{};
  ReadExactAt(source, cue.offset, head);
  const std::uint64_t count = std::min<std::uint64_t>(le::Get32(head, 0), (cue.size - 4) / kCuePointSize);
  entries.reserve(static_cast<std::size_t>(count));
  constexpr std::uint64_t kBlockEntries = 2048;
  std::vector<std::byte> block(static_cast<std::size_t>(std::min(count, kBlockEntries) * kCuePointSize));
  for (std::uint64_t first = 0; first < count; first += kBlockEntries) {
    const std::uint64_t n = std::min(count - first, kBlockEntries);
    const std::span<std::byte> bytes = std::span(block).first(static_cast<std::size_t>(n * kCuePointSize));
    ReadExactAt(source, cue.offset + 4 + first * kCuePointSize, bytes);
    for (std::size_t at = 0; at < bytes.size(); at += kCuePointSize) {
      const std::uint32_t position = le::Get32(bytes, at + 4);
      const ChunkId chunk = le::GetId(bytes, at + 8);
      const std::uint32_t chunkStart = le::Get32(bytes, at + 12);
      const std::uint32_t blockStart = le::Get32(bytes, at + 16);
      const std::uint32_t sampleOffset = le::Get32(bytes, at + 20);
      // In the data chunk from its first block, the sample offset counts
      // frames from the first sample; some writers leave the position 0.
      // Elsewhere only the position counts from there.
      const bool fromDataStart = chunk == kData && chunkStart == 0 && blockStart == 0;
      entries.push_back({fromDataStart ? sampleOffset : position, le::Get32(bytes, at)});
    }
  }
  return entries;
}

// Where a cue point's texts lie in its adtl list: each text chunk's offset
// from the list's start, kNoText where it has none.
constexpr std::uint32_t kNoText = 0xFFFFFFFF;
struct TextsAt {
  std::uint32_t label = kNoText;
  std::uint32_t note = kNoText;
  std::uint32_t text = kNoText;
};

// Finds the first labl, note and ltxt of each cue point's id in the adtl
// list `list`, reading the headers of its chunks one by one.
std::vector<TextsAt> FindTexts(ByteSource& source, const ChunkAt& list, const std::vector<CueEntry>& entries) {
  std::vector<TextsAt> texts(entries.size());
  // The points by id, each id's first point first.
  std::vector<std::uint32_t> byId(entries.size());
  for (std::size_t i = 0; i < byId.size(); ++i) byId[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(byId.begin(), byId.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; });
  std::uint64_t at = kListTypeSize;
  while (list.size - at >= kChunkHeaderSize + 4) {
    std::array<std::byte, kChunkHeaderSize + 4> head{};
    ReadExactAt(source, list.offset + at, head);
    const ChunkId id = le::GetId(head, 0);
    const std::uint32_t size = le::Get32(head, 4);
    const std::uint64_t chunkAt = at;
    at += kChunkHeaderSize;
    if (size > list.size - at) return texts;
    at += size;
    if (size & 1U) at = std::min(at + 1, list.size);
    if (size < 4) continue;
    const std::uint32_t cueId = le::Get32(head, kChunkHeaderSize);
    const auto found = std::lower_bound(byId.begin(), byId.end(), cueId,
                                        [&](std::uint32_t index, std::uint32_t value) { return entries[index].id < value; });
    if (found == byId.end() || entries[*found].id != cueId) continue;
    TextsAt& point = texts[*found];
    const auto offset = static_cast<std::uint32_t>(chunkAt);
    if (id == kLabel && point.label == kNoText) {
      point.label = offset;
    } else if (id == kNote && point.note == kNoText) {
      point.note = offset;
    } else if (id == kLabeledText && point.text == kNoText && size >= kLabeledTextFieldsSize) {
      point.text = offset;
    }
  }
  return texts;
}

// The body of the text chunk at `offset` in the adtl list `list`, after its
// cue point id.
std::vector<std::byte> TextBody(ByteSource& source, const ChunkAt& list, std::uint32_t offset) {
  std::array<std::byte, kChunkHeaderSize> head{};
  ReadExactAt(source, list.offset + offset, head);
  std::vector<std::byte> body(le::Get32(head, 4) - std::size_t{4});
  ReadExactAt(source, list.offset + offset + kChunkHeaderSize + 4, body);
  return body;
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
    found.cueChunk = cue;
    if (adtl && adtl->size > kMostKeptChunkSize) {
      found.warnings.push_back(TooLarge(wave, *adtl));
    } else {
      found.adtlList = adtl;
    }
  }
  return found;
} catch (const std::bad_alloc&) {
  throw WaveError("Not enough memory");
}

std::optional<std::string> ReadTitle(ByteSource& source, const WaveFile& wave) {
  std::optional<std::string> title;
  bool found = false;
  // Each read is checked: a file that shrank since it was loaded gives no
  // title rather than a failed entry.
  auto read = [&source](std::uint64_t offset, std::span<std::byte> into) {
    return source.ReadAt(offset, into) == into.size();
  };
  ForEachChunk(source, wave, [&](const ChunkAt& list) {
    std::array<std::byte, kChunkHeaderSize> header{};
    if (found || list.id != kList || list.size < kListTypeSize) return;
    if (!read(list.offset, std::span(header).first(kListTypeSize)) || le::GetId(header, 0) != kInfo) return;
    // Only the headers of the texts are read on the way: a list of any size
    // costs no memory.
    std::uint64_t at = kListTypeSize;
    while (list.size - at >= kChunkHeaderSize) {
      if (!read(list.offset + at, header)) return;
      const ChunkId id = le::GetId(header, 0);
      const std::uint64_t size = le::Get32(header, 4);
      at += kChunkHeaderSize;
      if (id == kName) {
        found = true;
        // One byte more than a title holds tells whether the cut splits a
        // character.
        std::vector<std::byte> bytes(static_cast<std::size_t>(
            std::min<std::uint64_t>({size, list.size - at, std::uint64_t{kLongestTitle} + 1})));
        if (!read(list.offset + at, bytes)) return;
        std::string text = TextOf(bytes);
        if (text.size() > kLongestTitle) {
          std::size_t cut = kLongestTitle;
          auto continues = [&text](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
          // A UTF-8 sequence is at most four bytes long.
          for (int back = 0; back < 3 && cut > 0 && continues(cut); ++back) --cut;
          if (continues(cut)) cut = kLongestTitle;
          text.resize(cut);
        }
        if (!text.empty()) title = std::move(text);
        return;
      }
      if (size > list.size - at) return;
      at = std::min(at + size + (size & 1U), list.size);
    }
  });
  return title;
}

void ForEachCuePoint(ByteSource& source, const WaveMetadata& metadata,
                     const std::function<void(CuePoint&&)>& visit) {
  if (!metadata.cueChunk) return;
  std::vector<CueEntry> entries;
  std::vector<TextsAt> texts;
  std::vector<std::uint32_t> order;
  try {
    entries = ReadCueEntries(source, *metadata.cueChunk);
    if (metadata.adtlList && !entries.empty()) texts = FindTexts(source, *metadata.adtlList, entries);
    order.resize(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  } catch (const std::bad_alloc&) {
    throw WaveError("Not enough memory");
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].frame < entries[b].frame; });
  for (const std::uint32_t index : order) {
    CuePoint point;
    point.frame = entries[index].frame;
    if (!texts.empty()) {
      const ChunkAt& list = *metadata.adtlList;
      const TextsAt& at = texts[index];
      try {
        if (at.label != kNoText) point.label = TextOf(TextBody(source, list, at.label));
        if (at.note != kNoText) point.note = TextOf(TextBody(source, list, at.note));
        if (at.text != kNoText) {
          const std::vector<std::byte> body = TextBody(source, list, at.text);
          LabeledText text;
          text.sampleLength = le::Get32(body, 0);
          text.purpose = le::GetId(body, 4);
          text.country = le::Get16(body, 8);
          text.language = le::Get16(body, 10);
          text.dialect = le::Get16(body, 12);
          text.codePage = le::Get16(body, 14);
          text.text = TextOf(std::span(body).subspan(kLabeledTextFieldsSize - 4));
          point.text = std::move(text);
        }
      } catch (const std::bad_alloc&) {
        throw WaveError("Not enough memory");
      }
    }
    visit(std::move(point));
  }
}

std::string JoinedHistoryLine(const WaveFile& format) {
  std::string line;
  const SampleFormat samples = SampleFormatOf(format);
  if (samples.tag == kPcm || samples.tag == kFloat) line += "A=PCM,";
  line += "F=" + std::to_string(format.nSamplesPerSec) + ",W=" + std::to_string(samples.validBits) + ",";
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
  switch (SampleFormatOf(wave).tag) {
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
