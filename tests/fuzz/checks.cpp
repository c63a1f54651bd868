#include "checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/playlist.h"
#include "wave/wave_file.h"
#include "wave/wave_format.h"
#include "wave/metadata.h"
#include "wave/wave_layout.h"

namespace tandrel::fuzz {

namespace {

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

using Bytes = std::vector<std::byte>;

// Every field of the format chunk, the extra bytes too.
bool SameFormat(const WaveFile& a, const WaveFile& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
         a.wBitsPerSample == b.wBitsPerSample && a.cbSize == b.cbSize && a.extraBytes == b.extraBytes;
}

bool Joins(const WaveFile& joined, const WaveFile& entry) {
  try {
    CheckJoinable(joined, entry);
    return true;
  } catch (const WaveError&) {
    return false;
  }
}

// The file Tandrel writes for `wave`, with `samples` as its sample bytes and
// its header in `room` bytes: the header, the samples, what follows them.
Bytes Written(const WaveFile& wave, std::span<const std::byte> samples, std::uint64_t room) {
  const OutputLayout layout(wave);
  Bytes file = layout.Header(room);
  file.insert(file.end(), samples.begin(), samples.end());
  const Bytes trailer = layout.Trailer();
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// Loads `file`, which Tandrel wrote for `wave` with its header in `room`
// bytes, and checks what every wave Tandrel writes is: one that loads, with
// the format and extra bytes of `wave` and its sample count, its samples
// right after the header, its sizes true to the bytes that follow them,
// and one that joins `source`, the wave it was made from, either way round.
WaveFile CheckWritten(const Bytes& file, const WaveFile& wave, std::uint64_t room, const WaveFile& source) {
  MemorySource memory(file);
  std::optional<WaveFile> loaded;
  try {
    loaded.emplace(memory, "written.wav");
  } catch (const WaveError& e) {
    std::fprintf(stderr, "a written wave is refused: %s\n", e.what());
    std::abort();
  }
  FUZZ_CHECK(SameFormat(*loaded, wave));
  FUZZ_CHECK(loaded->dataSize == wave.dataSize);
  FUZZ_CHECK(loaded->declaredDataSize == wave.dataSize);
  FUZZ_CHECK(loaded->riffSize == file.size() - 8);
  if (wave.dataSize > 0) {
    FUZZ_CHECK(loaded->samples.size() == 1);
    FUZZ_CHECK(loaded->samples[0].offset == room);
    FUZZ_CHECK(loaded->samples[0].length == wave.dataSize);
  }
  FUZZ_CHECK(Joins(*loaded, source));
  FUZZ_CHECK(Joins(source, *loaded));
  return *std::move(loaded);
}

void CheckFileSource(std::span<const std::byte> bytes, os::File& file, const std::optional<WaveFile>& loaded,
                     const std::string& refusal) {
  FileSource source(file);
  FUZZ_CHECK(source.Size() == bytes.size());
  std::optional<WaveFile> fromFile;
  try {
    fromFile.emplace(source, "fuzz.wav");
  } catch (const WaveError& e) {
    FUZZ_CHECK(!loaded);
    FUZZ_CHECK(refusal == e.what());
    return;
  }
  FUZZ_CHECK(loaded.has_value());
  for (SamplePiece& piece : fromFile->samples) {
    FUZZ_CHECK(piece.source == source.Identity());
    piece.source = {};
    if (bytes.size() <= FileSource::kWholeFileLimit) {
      const auto held = source.Held(piece.offset, piece.length);
      FUZZ_CHECK(held.size() == piece.length);
      FUZZ_CHECK(std::equal(held.begin(), held.end(), bytes.begin() + static_cast<std::ptrdiff_t>(piece.offset)));
    }
  }
  FUZZ_CHECK(*fromFile == *loaded);
}

// What ReadMetadata and ForEachCuePoint find in a wave.
struct Found {
  WaveMetadata metadata;
  std::vector<CuePoint> points;
};

Found FindMetadata(ByteSource& source, const WaveFile& wave) {
  Found found{ReadMetadata(source, wave, true), {}};
  ForEachCuePoint(source, found.metadata, [&](CuePoint&& point) { found.points.push_back(std::move(point)); });
  return found;
}

bool HasZeroByte(const std::optional<std::string>& text) {
  return text && text->find('\0') != std::string::npos;
}

// The file Tandrel writes for `wave` keeping `found`'s take and cue points.
Bytes WrittenWithMetadata(const WaveFile& wave, std::span<const std::byte> samples, const Found& found) {
  CueList cues;
  for (CuePoint point : found.points) FUZZ_CHECK(cues.Hold(std::move(point)) == CueList::Held::kYes);
  const OutputLayout layout(wave, cues, found.metadata.take.chunks);
  Bytes file = layout.Header(layout.MinimalRoom());
  file.insert(file.end(), samples.begin(), samples.end());
  const Bytes trailer = layout.Trailer();
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An M3U playlist's rules over its lines (the first without its byte order
// mark): every line that is neither blank nor starts with '#' names a wave,
// the first of them the first wave, and the text after the first comma of
// the last "#EXTINF:" line since the wave before is its title.
void CheckM3u(Playlist& playlist, const std::vector<std::string>& lines) {
  std::vector<std::string> paths;
  std::vector<std::optional<std::string>> titles;
  std::optional<std::string> title;
  for (const std::string& line : lines) {
    const std::string path = PathOfLine(line);
    if (path.starts_with('#')) {
      if (path.starts_with("#EXTINF:")) {
        const std::size_t comma = path.find(',');
        title = comma == std::string::npos ? std::nullopt : std::optional(path.substr(comma + 1));
      }
    } else if (!path.empty()) {
      paths.push_back(path);
      titles.push_back(std::exchange(title, std::nullopt));
    }
  }
  FUZZ_CHECK(playlist.FirstWavePath() == (paths.empty() ? std::string() : paths[0]));
  FUZZ_CHECK(playlist.IsM3u());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) FUZZ_CHECK(playlist.NextEntry() == paths[i]);
    FUZZ_CHECK(playlist.EntryTitle() == titles[i]);
  }
  FUZZ_CHECK(!playlist.NextEntry());
}

}  // namespace

void CheckWaveReader(std::span<const std::byte> bytes, os::File* file) {
  MemorySource source(bytes);
  std::optional<WaveFile> loaded;
  std::string refusal;
  try {
    loaded.emplace(source, "fuzz.wav");
  } catch (const WaveError& e) {
    refusal = e.what();  // one of the reader's own messages
  }
  if (file != nullptr) CheckFileSource(bytes, *file, loaded, refusal);
  if (!loaded) return;
  const WaveFile& wave = *loaded;
  std::uint64_t total = 0;
  for (const SamplePiece& piece : wave.samples) {
    FUZZ_CHECK(piece.length > 0);
    FUZZ_CHECK(piece.offset + piece.length <= bytes.size());
    total += piece.length;
  }
  FUZZ_CHECK(total == wave.dataSize);
  FUZZ_CHECK(wave.samples.size() <= 1);
  // Beyond what the data chunk declares only when it declares nothing (a
  // file streamed to a pipe); sizes that wrapped need more than memory holds.
  FUZZ_CHECK(wave.dataSize <= wave.declaredDataSize || wave.declaredDataSize == 0);
  FUZZ_CHECK(wave.extraBytes.size() == wave.cbSize);
  FUZZ_CHECK(wave.wFormatTag != 1 || wave.cbSize == 0);

  const std::span<const std::byte> samples =
      wave.samples.empty() ? std::span<const std::byte>() : bytes.subspan(wave.samples[0].offset, wave.samples[0].length);

  // A wave written alone, in the smallest room for its header, loads back
  // as the same wave, with its fact chunk where it had one; written again,
  // it gives the same bytes.
  const OutputLayout layout(wave);
  const std::uint64_t room = layout.MinimalRoom();
  const Bytes rewritten = Written(wave, samples, room);
  const WaveFile again = CheckWritten(rewritten, wave, room, wave);
  FUZZ_CHECK((again.factSize == NoFact) == (wave.factSize == NoFact));
  // A plain RIFF file's fact chunk holds a count of 32 bits.
  if (wave.factSize != NoFact && wave.factSampleCount <= format::kMaxChunkSize) {
    FUZZ_CHECK(again.factSampleCount == wave.factSampleCount);
  }
  FUZZ_CHECK(Written(again, samples, OutputLayout(again).MinimalRoom()) == rewritten);

  // A room kept short of the header, grown by a whole block as where the
  // file system inserts one in front of the samples: a reader skips what
  // the header leaves of it.
  const std::optional<std::uint64_t> grown = layout.RoomFor(room - 2, 4096);
  FUZZ_CHECK(grown.has_value());
  CheckWritten(Written(wave, samples, *grown), wave, *grown, wave);

  // A wave always joins itself: the join, as a session makes it, has the
  // whole frames of the first copy and all of the second under the wave's
  // header, without a fact chunk.
  FUZZ_CHECK(Joins(wave, wave));
  const std::uint64_t whole = wave.dataSize - wave.PartialFrameBytes();
  WaveFile twice = wave;
  twice.factSize = NoFact;
  twice.factSampleCount = 0;
  twice.dataSize = whole + wave.dataSize;
  twice.declaredDataSize = twice.dataSize;
  Bytes twiceSamples(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(whole));
  twiceSamples.insert(twiceSamples.end(), samples.begin(), samples.end());
  const std::uint64_t twiceRoom = OutputLayout(twice).MinimalRoom();
  const WaveFile joined = CheckWritten(Written(twice, twiceSamples, twiceRoom), twice, twiceRoom, wave);
  FUZZ_CHECK(joined.factSize == NoFact);
}

void CheckMetadataReader(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  Bytes file;
  if (bytes[0] == std::byte{0}) {
    file.assign(bytes.begin() + 1, bytes.end());
  } else {
    // RIFF, its size, WAVE, a 16-bit mono format chunk and 4 sample bytes,
    // then the chunks to read.
    const unsigned char head[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                  1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a',
                                  4, 0, 0, 0, 1, 2, 3, 4};
    for (const unsigned char c : head) file.push_back(std::byte{c});
    file.insert(file.end(), bytes.begin() + 1, bytes.end());
    const auto outer = static_cast<std::uint32_t>(file.size() - 8);
    for (std::size_t i = 0; i < 4; ++i) file[4 + i] = static_cast<std::byte>((outer >> (8 * i)) & 0xFF);
  }
  MemorySource source(file);
  std::optional<WaveFile> loaded;
  try {
    loaded.emplace(source, "fuzz.wav");
  } catch (const WaveError&) {
    return;  // the wave reader's fuzzer checks the refusals
  }
  const WaveFile& wave = *loaded;
  const Found found = FindMetadata(source, wave);
  // No chunk of a file this small is too large to keep.
  FUZZ_CHECK(found.metadata.warnings.empty());
  for (const KeptChunk& chunk : found.metadata.take.chunks) {
    FUZZ_CHECK(chunk.id == format::kBext || chunk.id == format::kIxml || chunk.id == format::kList);
  }
  for (std::size_t i = 0; i < found.points.size(); ++i) {
    const CuePoint& point = found.points[i];
    FUZZ_CHECK(CuePointHolds(point.frame));
    FUZZ_CHECK(i == 0 || found.points[i - 1].frame <= point.frame);
    FUZZ_CHECK(!HasZeroByte(point.label) && !HasZeroByte(point.note));
    FUZZ_CHECK(!point.text || point.text->text.find('\0') == std::string::npos);
  }
  // A wave that joins later holds no take, and finds the same.
  const WaveMetadata later = ReadMetadata(source, wave, false);
  FUZZ_CHECK(later.take.chunks.empty());
  FUZZ_CHECK(later.timeReference == found.metadata.timeReference);

  const std::span<const std::byte> samples =
      wave.samples.empty() ? std::span<const std::byte>()
                           : std::span<const std::byte>(file).subspan(static_cast<std::size_t>(wave.samples[0].offset),
                                                                       static_cast<std::size_t>(wave.samples[0].length));
  const Bytes written = WrittenWithMetadata(wave, samples, found);
  MemorySource writtenSource(written);
  std::optional<WaveFile> again;
  try {
    again.emplace(writtenSource, "written.wav");
  } catch (const WaveError& e) {
    std::fprintf(stderr, "a written wave is refused: %s\n", e.what());
    std::abort();
  }
  const Found reread = FindMetadata(writtenSource, *again);
  FUZZ_CHECK(reread.metadata.take == found.metadata.take);
  FUZZ_CHECK(reread.metadata.timeReference == found.metadata.timeReference);
  FUZZ_CHECK(reread.metadata.warnings.empty());
  // An output without samples has nothing after its data chunk.
  FUZZ_CHECK(reread.points == (wave.dataSize > 0 ? found.points : std::vector<CuePoint>{}));
  FUZZ_CHECK(WrittenWithMetadata(*again, samples, reread) == written);
}

void CheckLineReader(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  const std::size_t chunk = 1 + std::to_integer<std::size_t>(bytes[0]) % 16;
  const std::string text(reinterpret_cast<const char*>(bytes.data()) + 1, bytes.size() - 1);

  // The text-mode reading, done the plain way: cut at 0x1A, CR LF to LF,
  // a line after each LF.
  std::string plain = text.substr(0, text.find('\x1A'));
  std::string mapped;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') continue;
    mapped.push_back(plain[i]);
  }
  std::vector<std::string> expected;
  for (std::size_t start = 0; start < mapped.size();) {
    const std::size_t end = std::min(mapped.find('\n', start), mapped.size() - 1);
    expected.push_back(mapped.substr(start, end + 1 - start));
    start = end + 1;
  }

  const std::vector<std::string> lines = ReadLines(text, chunk);
  for (const std::string& line : lines) {
    const std::string path = PathOfLine(line);
    FUZZ_CHECK(path.find('\0') == std::string::npos);
    FUZZ_CHECK(path.find('\n') == std::string::npos);
  }
  FUZZ_CHECK(lines == expected);

  // Lines read with a limit are the same lines cut at the limit.
  const std::size_t keep = chunk - 1;
  LineReader limited(ReadingOf(text, chunk));
  std::string line;
  for (const std::string& whole : expected) {
    FUZZ_CHECK(limited.Next(line, keep));
    FUZZ_CHECK(line == whole.substr(0, keep));
  }
  FUZZ_CHECK(!limited.Next(line, keep));

  // The playlist's rules over those lines, read as M3U where the first byte
  // asks for it or the first line (after a byte order mark) says so.
  const bool askedForM3u = (std::to_integer<unsigned>(bytes[0]) / 16) % 2 == 1;
  Playlist playlist(ReadingOf(text, chunk), askedForM3u);
  // A wave is no playlist, whatever its bytes would read as.
  const auto head = std::as_bytes(std::span(text));
  if (StartsAsWave(head.first(std::min(head.size(), kWaveHeadSize)))) {
    bool refused = false;
    try {
      playlist.FirstWavePath();
    } catch (const PlaylistError&) {
      refused = true;
    }
    FUZZ_CHECK(refused);  // a wave read as a playlist
    return;
  }
  // The byte order mark is no part of line 1.
  std::vector<std::string> unmarked = expected;
  if (!unmarked.empty() && unmarked[0].starts_with(kByteOrderMark)) unmarked[0].erase(0, kByteOrderMark.size());
  if (askedForM3u || (!unmarked.empty() && PathOfLine(unmarked[0]) == "#EXTM3U")) {
    CheckM3u(playlist, unmarked);
    return;
  }
  // Else line 2 or the only line names the first wave, and the entries are
  // the later lines that are not blank.
  const std::string first = unmarked.size() >= 2 ? PathOfLine(unmarked[1])
                            : unmarked.empty()   ? std::string()
                                                 : PathOfLine(unmarked[0]);
  try {
    FUZZ_CHECK(playlist.FirstWavePath() == first);
  } catch (const PlaylistError&) {
    FUZZ_CHECK(expected.size() == 1 && first.size() > Playlist::kLongestOnlyLine);
    return;
  }
  FUZZ_CHECK(!playlist.IsM3u());
  FUZZ_CHECK(playlist.TitleAsPath() == (unmarked.size() >= 2 ? std::optional(PathOfLine(unmarked[0])) : std::nullopt));
  for (std::size_t i = 2; i < expected.size(); ++i) {
    const std::string path = PathOfLine(expected[i]);
    if (!path.empty()) FUZZ_CHECK(playlist.NextEntry() == path);
  }
  FUZZ_CHECK(!playlist.NextEntry());
}

LineReader::ReadFunction ReadingOf(std::string text, std::size_t chunk) {
  return [text = std::move(text), chunk, at = std::size_t{0}](std::span<std::byte> into) mutable {
    const std::size_t n = std::min({chunk, into.size(), text.size() - at});
    std::memcpy(into.data(), text.data() + at, n);
    at += n;
    return n;
  };
}

std::vector<std::string> ReadLines(const std::string& text, std::size_t chunk) {
  LineReader reader(ReadingOf(text, chunk));
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(line)) lines.push_back(line);
  return lines;
}

}  // namespace tandrel::fuzz
