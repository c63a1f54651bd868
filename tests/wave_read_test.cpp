// Loading waves: the chunk walk, the files real tools write, and bad input.
#include <gtest/gtest.h>

#include "test_support.h"
#include "wave/wave_file.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::Format;
using testing::Pattern;
using testing::PrintTo;
using testing::RiffWave;
using testing::ToBytes;
using namespace std::string_view_literals;

WaveFile Load(const Bytes& bytes) {
  MemorySource source(bytes);
  return WaveFile(source, "in.wav");
}

// Where a loaded wave's samples lie in its file.
SamplePiece PieceAt(std::uint64_t offset, std::uint64_t length) { return {"in.wav", {}, offset, length}; }

TEST(WaveRead, CanonicalPcm) {
  const Bytes file = testing::CanonicalWave(Format{}, Pattern(600, 1));
  const WaveFile wave = Load(file);
  EXPECT_EQ(wave.riffId, MakeChunkId("RIFF"));
  EXPECT_EQ(wave.riffSize, 36U + 600U);
  EXPECT_EQ(wave.waveId, MakeChunkId("WAVE"));
  EXPECT_EQ(wave.fmtId, MakeChunkId("fmt "));
  EXPECT_EQ(wave.fmtSize, 16U);
  EXPECT_EQ(wave.wFormatTag, 1);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nSamplesPerSec, 44100U);
  EXPECT_EQ(wave.nAvgBytesPerSec, 176400U);
  EXPECT_EQ(wave.nBlockAlign, 4);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  EXPECT_EQ(wave.cbSize, 0);
  EXPECT_TRUE(wave.extraBytes.empty());
  EXPECT_EQ(wave.factSize, NoFact);
  EXPECT_EQ(wave.dataId, MakeChunkId("data"));
  EXPECT_EQ(wave.dataSize, 600U);
  EXPECT_EQ(wave.declaredDataSize, 600U);
  EXPECT_EQ(wave.fileName, "in.wav");
  EXPECT_EQ(wave.samples, std::vector{PieceAt(44, 600)});
}

TEST(WaveRead, NonPcmWithExtraBytesAndFact) {
  Format adpcm{.tag = 0x11, .channels = 1, .rate = 22050, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}}};
  Bytes fact;
  testing::Put32(fact, 12345);
  const Bytes file = RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", Pattern(256, 2))});
  const WaveFile wave = Load(file);
  EXPECT_EQ(wave.wFormatTag, 0x11);
  EXPECT_EQ(wave.fmtSize, 20U);
  EXPECT_EQ(wave.cbSize, 2);
  EXPECT_EQ(wave.extraBytes, (Bytes{std::byte{0xF9}, std::byte{1}}));
  EXPECT_EQ(wave.factSize, 4U);
  EXPECT_EQ(wave.factSampleCount, 12345U);
  EXPECT_EQ(wave.dataSize, 256U);
  // 12 header + 8 + 20 format + 8 + 4 fact + 8 data header
  EXPECT_EQ(wave.samples, std::vector{PieceAt(60, 256)});
}

// Chunks a reader meets in files that real tools write, and where the
// samples must be found after them.
struct ShapeCase {
  const char* name;
  Bytes file;
  std::uint32_t fmtSize;
  std::uint16_t tag;
  std::uint16_t cbSize;
  std::size_t extraBytes;
  std::uint64_t dataOffset;
};

std::vector<ShapeCase> Shapes() {
  const Bytes samples = Pattern(400, 3);
  const Format pcm;
  Format pcm18 = pcm;
  pcm18.extra = Bytes{};  // cbSize 0 written, as many tools do for PCM
  const Format float16{.tag = 3, .channels = 2, .rate = 48000, .bits = 32};
  const Format extensible{.tag = 0xFFFE, .channels = 6, .rate = 48000, .bits = 24, .extra = Pattern(22, 4)};
  Format longer{.tag = 2, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(4, 5)};
  longer.trailing = 3;  // odd-sized: a pad byte follows
  return {
      {"ListBeforeData",
       RiffWave({Chunk("fmt ", pcm.Body()), Chunk("LIST", ToBytes("INFOISFT\x0d\0\0\0Lavf60.3.100\0"sv)),
                 Chunk("data", samples)}),
       16, 1, 0, 0, 12 + 24 + 8 + 26 + 8},
      {"OddListWithPad", RiffWave({Chunk("fmt ", pcm.Body()), Chunk("LIST", Pattern(7, 6)), Chunk("data", samples)}),
       16, 1, 0, 0, 12 + 24 + 8 + 8 + 8},
      {"JunkBeforeFormat", RiffWave({Chunk("JUNK", Bytes(28)), Chunk("fmt ", pcm.Body()), Chunk("data", samples)}), 16,
       1, 0, 0, 12 + 36 + 24 + 8},
      {"Pcm18ByteFormat", RiffWave({Chunk("fmt ", pcm18.Body()), Chunk("data", samples)}), 18, 1, 0, 0, 12 + 26 + 8},
      {"NonPcm16ByteFormat", RiffWave({Chunk("fmt ", float16.Body()), Chunk("data", samples)}), 16, 3, 0, 0,
       12 + 24 + 8},
      {"Extensible", RiffWave({Chunk("fmt ", extensible.Body()), Chunk("data", samples)}), 40, 0xFFFE, 22, 22,
       12 + 48 + 8},
      {"FormatLongerThanItsFields", RiffWave({Chunk("fmt ", longer.Body()), Chunk("data", samples)}), 25, 2, 4, 4,
       12 + 8 + 26 + 8},
      {"SecondFormatIgnored",
       RiffWave({Chunk("fmt ", pcm.Body()), Chunk("fmt ", float16.Body()), Chunk("data", samples)}), 16, 1, 0, 0,
       12 + 24 + 24 + 8},
  };
}

class WaveShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WaveShape, FindsFormatAndSamples) {
  const ShapeCase& c = GetParam();
  const WaveFile wave = Load(c.file);
  EXPECT_EQ(wave.fmtSize, c.fmtSize);
  EXPECT_EQ(wave.wFormatTag, c.tag);
  EXPECT_EQ(wave.cbSize, c.cbSize);
  EXPECT_EQ(wave.extraBytes.size(), c.extraBytes);
  EXPECT_EQ(wave.factSize, NoFact);
  EXPECT_EQ(wave.dataSize, 400U);
  ASSERT_EQ(wave.samples, std::vector{PieceAt(c.dataOffset, 400)});
  // The piece points at the data chunk's body, not at some other chunk.
  EXPECT_EQ(Bytes(c.file.begin() + static_cast<std::ptrdiff_t>(c.dataOffset), c.file.end()), Pattern(400, 3));
}

INSTANTIATE_TEST_SUITE_P(RealWorld, WaveShape, ::testing::ValuesIn(Shapes()), testing::CaseName());

TEST(WaveRead, FirstFactChunkCounts) {
  Bytes first, second;
  testing::Put32(first, 7);
  testing::Put32(second, 9);
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{}};
  const WaveFile wave = Load(RiffWave(
      {Chunk("fmt ", adpcm.Body()), Chunk("fact", first), Chunk("fact", second), Chunk("data", Pattern(8, 1))}));
  EXPECT_EQ(wave.factSize, 4U);
  EXPECT_EQ(wave.factSampleCount, 7U);
}

// A fact chunk too short for its sample count is no fact chunk: writing it
// back would claim four bytes that were never there.
TEST(WaveRead, ShortFactChunkCountsAsNone) {
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{}};
  const WaveFile wave =
      Load(RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", Bytes(2)), Chunk("data", Pattern(8, 1))}));
  EXPECT_EQ(wave.factSize, NoFact);
  EXPECT_EQ(wave.dataSize, 8U);
}

struct BadCase {
  const char* name;
  Bytes file;
  const char* message;
};

std::vector<BadCase> BadFiles() {
  const Bytes good = testing::CanonicalWave(Format{}, Pattern(64, 7));
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  auto changed = [&](std::size_t at, const char* text) {
    Bytes out = good;
    for (std::size_t i = 0; text[i] != '\0'; ++i) out[at + i] = static_cast<std::byte>(text[i]);
    return out;
  };
  Bytes shortFormat = Format{}.Body();
  shortFormat.resize(14);
  Format tooBig{.tag = 2, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes(4)};
  Bytes tooBigBody = tooBig.Body();
  tooBigBody[16] = std::byte{5};  // cbSize 5, but only 4 bytes follow
  return {
      {"Empty", {}, "Truncated wave file"},
      {"ShortHeader", cut(8), "Truncated wave file"},
      {"NotRiff", changed(0, "RIFX"), "Not a RIFF WAVE file"},
      {"NotWave", changed(8, "AVI "), "Not a RIFF WAVE file"},
      {"HeaderOnly", cut(12), "No data chunk"},
      {"CutInsideChunkHeader", cut(16), "Truncated wave file"},
      {"CutInsideFormat", cut(30), "Truncated wave file"},
      {"FormatOnly", cut(36), "No data chunk"},
      {"ShortFormat", RiffWave({Chunk("fmt ", shortFormat), Chunk("data", Pattern(8, 1))}), "Malformed format chunk"},
      {"CbSizePastChunk", RiffWave({Chunk("fmt ", tooBigBody), Chunk("data", Pattern(8, 1))}),
       "Malformed format chunk"},
      {"DataBeforeFormat", RiffWave({Chunk("data", Pattern(8, 1)), Chunk("fmt ", Format{}.Body())}), "No format chunk"},
      {"NoFormatAtAll", RiffWave({Chunk("LIST", Pattern(8, 1)), Chunk("data", Pattern(8, 1))}), "No format chunk"},
      {"ChunkPastEnd", RiffWave({Chunk("fmt ", Format{}.Body()), Chunk("LIST", Pattern(8, 1), 0x7FFFFFF0)}),
       "Truncated wave file"},
      {"FormatPastEnd", RiffWave({Chunk("fmt ", Format{}.Body(), 0xFFFFFFFF)}), "Truncated wave file"},
  };
}

class BadWave : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadWave, IsRefusedWithItsMessage) {
  const BadCase& c = GetParam();
  try {
    Load(c.file);
    FAIL() << "loaded";
  } catch (const WaveError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Refused, BadWave, ::testing::ValuesIn(BadFiles()), testing::CaseName());

// Streaming writers cannot go back to fill in the data size; files cut off
// while being written declare more than they hold. The bytes that are there,
// in whole frames, are taken.
struct UnfinishedCase {
  const char* name;
  std::uint32_t declared;
  std::size_t present;
  std::uint16_t channels;
  std::uint32_t expected;
};

class UnfinishedData : public ::testing::TestWithParam<UnfinishedCase> {};

TEST_P(UnfinishedData, TakesWholeFramesThatArePresent) {
  const UnfinishedCase& c = GetParam();
  const Format format{.tag = 1, .channels = c.channels, .rate = 8000, .bits = 16};
  const WaveFile wave =
      Load(RiffWave({Chunk("fmt ", format.Body()), Chunk("data", Pattern(c.present, 1), c.declared, false)}));
  EXPECT_EQ(wave.dataSize, c.expected);
  EXPECT_EQ(wave.declaredDataSize, c.declared);
  EXPECT_EQ(wave.samples, c.expected > 0 ? std::vector{PieceAt(44, c.expected)} : std::vector<SamplePiece>{});
}

INSTANTIATE_TEST_SUITE_P(Streamed, UnfinishedData,
                         ::testing::Values(UnfinishedCase{"FfmpegPipe", 0xFFFFFFFF, 1000, 2, 1000},
                                           UnfinishedCase{"SoxPipe", 0x7FFFF000, 1000, 2, 1000},
                                           UnfinishedCase{"CutMidFrame", 4000, 1003, 2, 1000},
                                           UnfinishedCase{"CutMidFrameMono", 4000, 1003, 1, 1002},
                                           UnfinishedCase{"Complete", 1000, 1000, 2, 1000},
                                           UnfinishedCase{"TrailingBytesIgnored", 996, 1000, 2, 996},
                                           UnfinishedCase{"DeclaredEmpty", 0, 0, 2, 0},
                                           UnfinishedCase{"EmptyWithTrailer", 0, 12, 2, 0}),
                         testing::CaseName());

TEST(WaveRead, ZeroBlockAlignTakesEveryPresentByte) {
  Bytes format = Format{.tag = 1, .channels = 1, .rate = 8000, .bits = 8}.Body();
  format[12] = format[13] = std::byte{0};
  const WaveFile wave = Load(RiffWave({Chunk("fmt ", format), Chunk("data", Pattern(33, 1), 0xFFFFFFFF, false)}));
  EXPECT_EQ(wave.dataSize, 33U);
}

TEST(WaveRead, FileErrorsCarryTheSystemText) {
  testing::ScratchDir dir;
  const struct {
    std::string path;
    int code;
  } cases[] = {{dir / "missing.wav", testing::kErrors.missingFile},
               {"", testing::kErrors.emptyPath},
               {dir.path().string(), testing::kErrors.folderAsFile}};
  for (const auto& c : cases) {
    try {
      WaveFile wave(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const os::SystemError& e) {
      EXPECT_EQ(e.what(), testing::ErrorText(c.code)) << c.path;
    }
  }
}

TEST(WaveRead, FileRecordsWhereItsSamplesLie) {
  testing::ScratchDir dir;
  const std::string path = dir / "a.wav";
  testing::WriteFile(path, testing::CanonicalWave(Format{}, Pattern(100, 9)));
  const WaveFile wave(path);
  ASSERT_EQ(wave.samples.size(), 1U);
  EXPECT_EQ(wave.samples[0].path, path);
  EXPECT_EQ(wave.samples[0].offset, 44U);
  EXPECT_EQ(wave.samples[0].length, 100U);
  EXPECT_EQ(wave.samples[0].source, os::IdentityOf(path));
}

}  // namespace
}  // namespace tandrel
