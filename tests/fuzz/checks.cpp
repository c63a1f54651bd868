#include "checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/playlist.h"
#include "wave/wave_file.h"

namespace tandrel::fuzz {

namespace {

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

bool SameFormat(const WaveFile& a, const WaveFile& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
         a.wBitsPerSample == b.wBitsPerSample;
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

  // What Save() would write, with the sample bytes from the input, loads
  // back into the same record.
  std::vector<std::byte> written = wave.HeaderBytes();
  // The pad byte of an odd-sized data chunk is counted too.
  FUZZ_CHECK(written.size() + wave.dataSize + (wave.dataSize & 1U) == wave.OuterChunkSize() + 8);
  for (const SamplePiece& piece : wave.samples) {
    const auto* start = bytes.data() + piece.offset;
    written.insert(written.end(), start, start + piece.length);
  }
  MemorySource again(written);
  const WaveFile reloaded(again, "fuzz.wav");
  FUZZ_CHECK(SameFormat(reloaded, wave));
  FUZZ_CHECK(reloaded.dataSize == wave.dataSize);
  FUZZ_CHECK(reloaded.declaredDataSize == wave.dataSize);
  FUZZ_CHECK(reloaded.factSize == (wave.factSize == NoFact ? NoFact : 4));
  FUZZ_CHECK(reloaded.factSampleCount == (wave.factSize == NoFact ? 0 : wave.factSampleCount));
  if (wave.wFormatTag > 1) {
    FUZZ_CHECK(reloaded.cbSize == wave.cbSize);
    FUZZ_CHECK(reloaded.extraBytes == wave.extraBytes);
  }

  // A wave always joins itself, less the incomplete frame at the end of the
  // first copy.
  const WaveFile twice = wave.Join(wave);
  FUZZ_CHECK(twice.dataSize == 2ULL * wave.dataSize - wave.PartialFrameBytes());
  FUZZ_CHECK(twice.factSize == NoFact);
  std::uint64_t joinedTotal = 0;
  for (const SamplePiece& piece : twice.samples) joinedTotal += piece.length;
  FUZZ_CHECK(joinedTotal == twice.dataSize);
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

  // The playlist's rules over those lines: line 2 or the only line names the
  // first wave, and the entries are the later lines that are not blank.
  Playlist playlist(ReadingOf(text, chunk));
  const std::string first = expected.size() >= 2 ? PathOfLine(expected[1])
                            : expected.empty()   ? std::string()
                                                 : PathOfLine(expected[0]);
  try {
    FUZZ_CHECK(playlist.FirstWavePath() == first);
  } catch (const PlaylistError&) {
    FUZZ_CHECK(expected.size() == 1 && first.size() > Playlist::kLongestOnlyLine);
    return;
  }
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
