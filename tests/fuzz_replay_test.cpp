// Every seed and every input that once broke something, fed again to the
// checks the fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/checks.h"
#include "test_support.h"
#include "wave/wave_file.h"

namespace tandrel {
namespace {

using testing::Bytes;

std::vector<std::filesystem::path> FilesIn(const std::string& kind) {
  std::vector<std::filesystem::path> files;
  for (const char* set : {"corpus", "regressions"}) {
    const auto folder = std::filesystem::path(TANDREL_FUZZ_DIR) / set / kind;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
  }
  return files;
}

TEST(FuzzReplay, WaveReader) {
  const auto files = FilesIn("wave");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    // Read before it is opened: Windows opens it without sharing.
    const testing::Bytes bytes = testing::ReadFile(file.string());
    os::File opened = os::File::OpenRead(file.string());
    fuzz::CheckWaveReader(bytes, &opened);
  }
}

// The checks on waves that stand for what the writer treats apart: every
// tag but PCM's written with cbSize and extra bytes (tag 0 too), a PCM
// chunk's extra bytes left out, an odd cbSize padded, a fact chunk kept, an
// incomplete last frame, and the outer ids a wave may be read with.
TEST(FuzzReplay, WaveShapesTheWriterTellsApart) {
  using testing::Chunk;
  using testing::Format;
  using testing::Pattern;
  using testing::RiffWave;
  const Bytes samples = Pattern(403, 1);
  Bytes fact;
  testing::Put32(fact, 806);
  Format pcm18;
  pcm18.extra = Bytes{};
  const Format unknown{.tag = 0, .channels = 1, .rate = 8000, .bits = 8, .extra = Pattern(2, 2)};
  const Format unknown16{.tag = 0, .channels = 1, .rate = 8000, .bits = 8};
  const Format oddExtra{.tag = 2, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(3, 3)};
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(2, 4), .blockAlign = 256};
  const Format extensible{.tag = 0xFFFE, .channels = 2, .rate = 44100, .bits = 24,
                          .extra = testing::ExtensibleExtra(24, 0x3, 1)};
  const Bytes fmt = Chunk("fmt ", Format{}.Body());
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"Tag0ExtraBytes", RiffWave({Chunk("fmt ", unknown.Body()), Chunk("data", samples)})},
      {"Tag0WithoutCbSize", RiffWave({Chunk("fmt ", unknown16.Body()), Chunk("data", samples)})},
      {"Pcm18", RiffWave({Chunk("fmt ", pcm18.Body()), Chunk("data", samples)})},
      {"OddCbSize", RiffWave({Chunk("fmt ", oddExtra.Body()), Chunk("data", samples)})},
      {"FactAndPartialBlock", RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", samples)})},
      {"Extensible", RiffWave({Chunk("fmt ", extensible.Body()), Chunk("data", samples)})},
      {"Rf64", testing::OuterWave("RF64", 0xFFFFFFFF,
                                  {testing::Ds64(476, 403, 100), fmt, Chunk("data", samples, 0xFFFFFFFF)})},
      {"Bw64", testing::OuterWave("BW64", 0xFFFFFFFF,
                                  {testing::Ds64(476, 403, 100), fmt, Chunk("data", samples, 0xFFFFFFFF)})},
      {"Empty", testing::CanonicalWave(Format{}, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loads, else the checks have nothing to write.
    MemorySource source(c.file);
    EXPECT_NO_THROW({ const WaveFile wave(source, "in.wav"); });
    fuzz::CheckWaveReader(c.file);
  }
}

// The checks on playlists read as M3U, as the first line says or the first
// byte asks: a byte order mark, titles with and without a comma, comments
// and blank lines between the waves, CR LF line ends.
TEST(FuzzReplay, M3uPlaylists) {
  const char* const texts[] = {
      "#EXTM3U\n#EXTINF:12,First\na.wav\n\n# a comment\nb.wav\n#EXTINF:3\nc.wav\n",
      "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,One, with a comma\r\n#EXTINF:2,Two\r\nd.wav\r\n",
      "#EXTM3U\n#EXTINF:5,Nothing follows\n",
      "#EXTM3U",
      "title\nnot an M3U\n#EXTM3U\n",
      "\xEF\xBB\xBFonly.wav\n#x\ne.wav",
  };
  for (const char* text : texts) {
    // The first byte: reads of 3 bytes, as M3U or as the first line says.
    for (const char first : {'\x02', '\x12'}) {
      SCOPED_TRACE(std::string(1, first) + text);
      fuzz::CheckLineReader(testing::ToBytes(std::string(1, first) + text));
    }
  }
}

TEST(FuzzReplay, MetadataReader) {
  const auto files = FilesIn("metadata");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    fuzz::CheckMetadataReader(testing::ReadFile(file.string()));
  }
  // The wave seeds, read as whole files.
  for (const auto& file : FilesIn("wave")) {
    SCOPED_TRACE(file.string());
    Bytes bytes{std::byte{0}};
    testing::Append(bytes, testing::ReadFile(file.string()));
    fuzz::CheckMetadataReader(bytes);
  }
}

TEST(FuzzReplay, LineReader) {
  const auto files = FilesIn("playlist");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    fuzz::CheckLineReader(testing::ReadFile(file.string()));
  }
}

}  // namespace
}  // namespace tandrel
