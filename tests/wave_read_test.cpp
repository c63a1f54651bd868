// Loading waves: the chunk walk, the files real tools write, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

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

// Loads `bytes` from memory, and from a file that holds them through the
// FileSource a run uses: both must give the same record, but for the file's
// identity in the sample piece, or the same refusal. A file small enough for
// the whole-file window must hold the samples there. Returns the record, or
// throws the refusal.
WaveFile Load(const Bytes& bytes) {
  // Memory is loaded first; `refusal` keeps its error text, and stays empty when memory loaded, so
  // the file load below can be checked against either outcome.
  MemorySource memory(bytes);
  std::optional<WaveFile> fromMemory;
  std::string refusal;
  try {
    fromMemory.emplace(memory, "in.wav");
  } catch (const WaveError& e) {
    refusal = e.what();
  }

  // The same bytes go through a real file and FileSource, so the path a run takes is checked
  // against the memory path on every test input.
  testing::ScratchDir dir;
  testing::WriteFile(dir / "in.wav", bytes);
  os::File file = os::File::OpenRead(dir / "in.wav");
  FileSource source(file);
  try {
    // If memory refused but the file loads, `refusal` is not empty and the next check fails.
    WaveFile fromFile(source, "in.wav");
    EXPECT_EQ(refusal, "") << "loaded from the file only";
    // Each piece from the file names the opened file's identity; the expected pieces built by
    // PieceAt carry an empty source.
    for (SamplePiece& piece : fromFile.samples) {
      EXPECT_EQ(piece.source, file.Identity());
      // Clearing the identity lets the record equality below compare every other field with the
      // memory record.
      piece.source = {};
      // Only a file within kWholeFileLimit is held whole by FileSource, so only then can
      // Held(offset, length) be compared with the input bytes.
      if (bytes.size() <= FileSource::kWholeFileLimit) {
        const auto held = source.Held(piece.offset, piece.length);
        // Iterator arithmetic on the input needs a signed difference, so the 64-bit offsets are
        // cast to ptrdiff_t.
        EXPECT_TRUE(std::equal(held.begin(), held.end(), bytes.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                               bytes.begin() + static_cast<std::ptrdiff_t>(piece.offset + piece.length)))
            << "the window does not hold the samples";
      }
    }
    // When memory refused, there is no record to compare; that case has already failed above.
    if (fromMemory) {
      EXPECT_EQ(fromFile, *fromMemory);
    }
  } catch (const WaveError& e) {
    // A file refusal must carry the memory refusal's exact text; if memory loaded, `refusal` is
    // empty and this fails.
    EXPECT_EQ(e.what(), refusal) << "the sources disagree";
  }
  // The memory refusal is rethrown so a caller sees one WaveError whichever source refused.
  if (!fromMemory) throw WaveError(refusal);
  return *fromMemory;
}

// Where a loaded wave's samples lie in its file.
SamplePiece PieceAt(std::uint64_t offset, std::uint64_t length) { return {"in.wav", {}, offset, length}; }

// A 44-byte canonical header: 12 outer bytes, a 24-byte fmt chunk, and an 8-byte data chunk
// header.
TEST(WaveRead, CanonicalPcm) {
  const Bytes file = testing::CanonicalWave(Format{}, Pattern(600, 1));
  const WaveFile wave = Load(file);
  EXPECT_EQ(wave.riffId, MakeChunkId("RIFF"));
  // 4 for "WAVE" + 24 fmt + 8 data header + 600 samples = 636.
  EXPECT_EQ(wave.riffSize, 36U + 600U);
  EXPECT_EQ(wave.waveId, MakeChunkId("WAVE"));
  EXPECT_EQ(wave.fmtId, MakeChunkId("fmt "));
  EXPECT_EQ(wave.fmtSize, 16U);
  EXPECT_EQ(wave.wFormatTag, 1);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nSamplesPerSec, 44100U);
  // 44100 frames per second times a 4-byte block (2 channels of 16 bits) = 176400.
  EXPECT_EQ(wave.nAvgBytesPerSec, 176400U);
  EXPECT_EQ(wave.nBlockAlign, 4);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  EXPECT_EQ(wave.cbSize, 0);
  EXPECT_TRUE(wave.extraBytes.empty());
  // NoFact marks a file with no usable fact chunk.
  EXPECT_EQ(wave.factSize, NoFact);
  EXPECT_EQ(wave.dataId, MakeChunkId("data"));
  EXPECT_EQ(wave.dataSize, 600U);
  EXPECT_EQ(wave.declaredDataSize, 600U);
  EXPECT_EQ(wave.fileName, "in.wav");
  // 12 + 24 + 8 = 44, where the data chunk's body starts.
  EXPECT_EQ(wave.samples, std::vector{PieceAt(44, 600)});
}

// A non-PCM format with two extra bytes: the fmt body is 16 + 2 (cbSize) + 2 = 20 bytes.
TEST(WaveRead, NonPcmWithExtraBytesAndFact) {
  Format adpcm{.tag = 0x11, .channels = 1, .rate = 22050, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}}};
  Bytes fact;
  testing::Put32(fact, 12345);
  // Chunk order fmt, fact, data: the fact body is a single 32-bit sample count.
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
  // Names the parameterised case.
  const char* name;
  Bytes file;
  // Expected fmt chunk size as read, not as written by any canonical form.
  std::uint32_t fmtSize;
  std::uint16_t tag;
  std::uint16_t cbSize;
  std::size_t extraBytes;
  // Offset of the data chunk's body in `file`, worked out by hand from the chunk sizes and pads
  // before it.
  std::uint64_t dataOffset;
};

// Each case pairs a file with what the reader must find; every one ends in the same 400-byte data
// chunk, so the samples' offset shows which chunks were skipped and how they were padded.
std::vector<ShapeCase> Shapes() {
  const Bytes samples = Pattern(400, 3);
  const Format pcm;
  Format pcm18 = pcm;
  // Writing an empty extra list still writes cbSize, giving an 18-byte fmt body (8 + 18 = 26 in
  // its offset).
  pcm18.extra = Bytes{};  // cbSize 0 written, as many tools do for PCM
  const Format float16{.tag = 3, .channels = 2, .rate = 48000, .bits = 32};
  const Format extensible{.tag = 0xFFFE, .channels = 6, .rate = 48000, .bits = 24, .extra = Pattern(22, 4)};
  const Format unknown{.tag = 0, .channels = 1, .rate = 8000, .bits = 8, .extra = Pattern(2, 8)};
  Format longer{.tag = 2, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(4, 5)};
  // 16 + 2 + 4 + 3 trailing = 25 bytes, so the chunk takes 26 in the file with its pad.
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
      // Every tag but PCM's has cbSize and extra bytes, tag 0 too.
      {"Tag0ExtraBytes", RiffWave({Chunk("fmt ", unknown.Body()), Chunk("data", samples)}), 20, 0, 2, 2, 12 + 28 + 8},
      {"FormatLongerThanItsFields", RiffWave({Chunk("fmt ", longer.Body()), Chunk("data", samples)}), 25, 2, 4, 4,
       12 + 8 + 26 + 8},
      {"LargeListBeforeData",
       RiffWave({Chunk("fmt ", pcm.Body()), Chunk("LIST", Pattern(40000, 7)), Chunk("data", samples)}), 16, 1, 0, 0,
       12 + 24 + 8 + 40000 + 8},
      {"Ds64IgnoredInRiff",
       RiffWave({testing::Ds64(1, 2, 3), Chunk("fmt ", pcm.Body()), Chunk("data", samples)}), 16, 1, 0, 0,
       12 + 36 + 24 + 8},
      {"SecondFormatIgnored",
       RiffWave({Chunk("fmt ", pcm.Body()), Chunk("fmt ", float16.Body()), Chunk("data", samples)}), 16, 1, 0, 0,
       12 + 24 + 24 + 8},
  };
}

// Runs FindsFormatAndSamples once per case from Shapes.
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
  // ASSERT stops the case here, so the byte check below only runs once the piece sits at the
  // expected offset.
  ASSERT_EQ(wave.samples, std::vector{PieceAt(c.dataOffset, 400)});
  // The piece points at the data chunk's body, not at some other chunk.
  EXPECT_EQ(Bytes(c.file.begin() + static_cast<std::ptrdiff_t>(c.dataOffset), c.file.end()), Pattern(400, 3));
}

// ListBeforeData: its LIST body is 25 bytes (12 before the text, 12 of text, a final zero), padded
// to 26: 12 + 24 + 8 + 26 + 8 = 78.
INSTANTIATE_TEST_SUITE_P(RealWorld, WaveShape, ::testing::ValuesIn(Shapes()), testing::CaseName());

// Two fact chunks: the first one's count, 7, is kept and the second's 9 ignored.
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
  // A 2-byte fact body cannot hold the 4-byte count; the data chunk after it must still be found.
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{}};
  const WaveFile wave =
      Load(RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", Bytes(2)), Chunk("data", Pattern(8, 1))}));
  EXPECT_EQ(wave.factSize, NoFact);
  EXPECT_EQ(wave.dataSize, 8U);
}

// `message` must match the WaveError text exactly.
struct BadCase {
  const char* name;
  Bytes file;
  const char* message;
};

// The good file is 44 + 64 = 108 bytes; cut(n) keeps its first n bytes and changed(at, text)
// overwrites bytes from `at`.
std::vector<BadCase> BadFiles() {
  const Bytes good = testing::CanonicalWave(Format{}, Pattern(64, 7));
  // cut(12) keeps the whole outer header but no chunk ("No data chunk"); cut(16) ends inside the
  // fmt chunk's header, cut(30) inside its body, and cut(36) right after it.
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  auto changed = [&](std::size_t at, const char* text) {
    Bytes out = good;
    // Copies the text without its terminating zero, so the file keeps its length.
    for (std::size_t i = 0; text[i] != '\0'; ++i) out[at + i] = static_cast<std::byte>(text[i]);
    return out;
  };
  Bytes shortFormat = Format{}.Body();
  // 14 bytes is short of the 16 every format body needs.
  shortFormat.resize(14);
  Format tooBig{.tag = 2, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes(4)};
  Bytes tooBigBody = tooBig.Body();
  // The body is 16 + 2 + 4 = 22 bytes; cbSize 5 would need 23.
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

// Runs IsRefusedWithItsMessage once per case from BadFiles.
class BadWave : public ::testing::TestWithParam<BadCase> {};

// Load throws the memory refusal after checking the file refuses alike; returning at all is a
// failure.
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
  // Names the parameterised case.
  const char* name;
  // The 32-bit size written in the data chunk header.
  std::uint32_t declared;
  // Bytes actually written after the data chunk header.
  std::size_t present;
  std::uint16_t channels;
  // dataSize the reader must settle on.
  std::uint32_t expected;
};

class UnfinishedData : public ::testing::TestWithParam<UnfinishedCase> {};

TEST_P(UnfinishedData, TakesWholeFramesThatArePresent) {
  const UnfinishedCase& c = GetParam();
  const Format format{.tag = 1, .channels = c.channels, .rate = 8000, .bits = 16};
  // The data chunk declares c.declared while holding c.present bytes; the false leaves out any pad
  // byte, so the file ends right after them.
  const WaveFile wave =
      Load(RiffWave({Chunk("fmt ", format.Body()), Chunk("data", Pattern(c.present, 1), c.declared, false)}));
  EXPECT_EQ(wave.dataSize, c.expected);
  EXPECT_EQ(wave.declaredDataSize, c.declared);
  // A zero dataSize yields no sample piece at all, not a piece of length 0.
  EXPECT_EQ(wave.samples, c.expected > 0 ? std::vector{PieceAt(44, c.expected)} : std::vector<SamplePiece>{});
}

// CutMidFrame: 1003 bytes in 4-byte stereo frames round down to 1000; the mono 2-byte frames give
// 1002. TrailingBytesIgnored: a declared 996 under 1000 present wins.
INSTANTIATE_TEST_SUITE_P(Streamed, UnfinishedData,
                         ::testing::Values(UnfinishedCase{"FfmpegPipe", 0xFFFFFFFF, 1000, 2, 1000},
                                           UnfinishedCase{"SoxPipe", 0x7FFFF000, 1000, 2, 1000},
                                           UnfinishedCase{"CutMidFrame", 4000, 1003, 2, 1000},
                                           UnfinishedCase{"CutMidFrameMono", 4000, 1003, 1, 1002},
                                           UnfinishedCase{"Complete", 1000, 1000, 2, 1000},
                                           UnfinishedCase{"TrailingBytesIgnored", 996, 1000, 2, 996},
                                           UnfinishedCase{"DeclaredEmpty", 0, 0, 2, 0},
                                           UnfinishedCase{"DeclaredEmptyWithSamplesAfter", 0, 12, 2, 12}),
                         testing::CaseName());

// The fmt body's bytes 12 and 13 are nBlockAlign; set to 0, no frame size rounds the 33 present
// bytes down.
TEST(WaveRead, ZeroBlockAlignTakesEveryPresentByte) {
  Bytes format = Format{.tag = 1, .channels = 1, .rate = 8000, .bits = 8}.Body();
  format[12] = format[13] = std::byte{0};
  const WaveFile wave = Load(RiffWave({Chunk("fmt ", format), Chunk("data", Pattern(33, 1), 0xFFFFFFFF, false)}));
  EXPECT_EQ(wave.dataSize, 33U);
}

// A data chunk that declares 0 bytes is empty when real chunks follow it to
// the end of the file (LIST, cue, ...); otherwise it was written to a pipe
// and never finished, and the whole frames after it are its samples.
struct ZeroSizeCase {
  // Names the parameterised case.
  const char* name;
  // Bytes appended after the zero-sized data chunk's header, which ends at 44.
  Bytes after;
  std::uint16_t channels;
  // Expected dataSize; 0 when `after` reads as chunks running to the end of the file.
  std::uint64_t expected;
};

// ChunkRunningPastTheEnd holds 8 + 20 = 28 bytes while declaring 100, so it is no real chunk and
// its 28 bytes (7 stereo frames) are samples; TooShortForAChunkHeader's 4 bytes are one frame.
std::vector<ZeroSizeCase> ZeroSizeCases() {
  Bytes samples = Pattern(1003, 5);
  samples[0] = std::byte{0x00};  // a quiet first sample: no chunk id
  const Bytes list = Chunk("LIST", ToBytes("INFOISFT\x0d\0\0\0Lavf60.3.100\0"sv));
  Bytes listAndCue = list;
  testing::Append(listAndCue, Chunk("cue ", Bytes(28)));
  Bytes listThenStray = list;
  testing::Append(listThenStray, Bytes{std::byte{1}, std::byte{2}});  // 36 bytes in all: whole frames
  return {
      {"NothingAfter", {}, 2, 0},
      {"ListAfter", list, 2, 0},
      {"ListAndCueAfter", listAndCue, 2, 0},
      {"OddChunkWithItsPad", Chunk("id3 ", Pattern(9, 2)), 2, 0},
      {"OddChunkWithoutPadAtTheEnd", Chunk("id3 ", Pattern(9, 2), std::nullopt, false), 2, 0},
      {"Samples", Bytes(samples.begin(), samples.begin() + 1000), 2, 1000},
      {"SamplesEndingMidFrame", samples, 2, 1000},
      {"SamplesEndingMidFrameMono", samples, 1, 1002},
      // Zero bytes would read as a chain of empty chunks with the id 0.
      {"Silence", Bytes(1000), 2, 1000},
      {"ChunkRunningPastTheEnd", Chunk("LIST", Pattern(20, 3), 100), 2, 28},
      {"ChunkThenStrayBytes", listThenStray, 2, static_cast<std::uint64_t>(listThenStray.size())},
      {"TooShortForAChunkHeader", ToBytes("LIST"), 2, 4},
  };
}

// Runs IsEmptyOnlyBeforeRealChunks once per case from ZeroSizeCases.
class ZeroSizeData : public ::testing::TestWithParam<ZeroSizeCase> {};

TEST_P(ZeroSizeData, IsEmptyOnlyBeforeRealChunks) {
  const ZeroSizeCase& c = GetParam();
  const Format format{.tag = 1, .channels = c.channels, .rate = 8000, .bits = 16};
  // The data chunk is written with size 0 and nothing after its header; `after` is appended raw,
  // outside any chunk the builder sizes.
  Bytes file = RiffWave({Chunk("fmt ", format.Body()), Chunk("data", {})});
  testing::Append(file, c.after);
  const WaveFile wave = Load(file);
  EXPECT_EQ(wave.declaredDataSize, 0U);
  EXPECT_EQ(wave.dataSize, c.expected);
  EXPECT_EQ(wave.samples, c.expected > 0 ? std::vector{PieceAt(44, c.expected)} : std::vector<SamplePiece>{});
}

INSTANTIATE_TEST_SUITE_P(Streamed, ZeroSizeData, ::testing::ValuesIn(ZeroSizeCases()), testing::CaseName());

// RF64 and BW64: a ds64 chunk first, whose 64-bit sizes stand for every
// 32-bit size of 0xFFFFFFFF.
struct Rf64Case {
  const char* name;
  Bytes file;
  // Outer id the record must keep, RF64 or BW64.
  ChunkId outer;
  std::uint64_t riffSize;
  std::uint64_t declared;
  std::uint64_t dataSize;
  // Offset of the data chunk's body in `file`.
  std::uint64_t dataOffset;
};

// Each file starts with a ds64 chunk; the expected sizes come from it only where the chunk's own
// 32-bit field is 0xFFFFFFFF.
std::vector<Rf64Case> Rf64Cases() {
  using testing::Ds64;
  using testing::OuterWave;
  const Bytes fmt = Chunk("fmt ", Format{}.Body());
  const Bytes samples = Pattern(403, 3);
  const Bytes whole(samples.begin(), samples.begin() + 400);
  // The 12 outer bytes and a ds64 chunk of 8 + 28 with an empty table.
  const std::uint64_t behindDs64 = 12 + 36;
  // TableSizesAnotherChunk: the three-entry table adds 36 bytes to ds64, and the LIST chunk takes
  // its size from the first LIST entry, 10 rather than 12: 8 + 10 = 18 before the data.
  return {
      {"Rf64", OuterWave("RF64", 0xFFFFFFFF, {Ds64(468, 400, 100), fmt, Chunk("data", whole, 0xFFFFFFFF)}),
       MakeChunkId("RF64"), 468, 400, 400, behindDs64 + 24 + 8},
      {"Bw64", OuterWave("BW64", 0xFFFFFFFF, {Ds64(468, 400, 100), fmt, Chunk("data", whole, 0xFFFFFFFF)}),
       MakeChunkId("BW64"), 468, 400, 400, behindDs64 + 24 + 8},
      {"OwnSizesWhereTheyFit", OuterWave("RF64", 468, {Ds64(9, 9, 9), fmt, Chunk("data", whole)}),
       MakeChunkId("RF64"), 468, 400, 400, behindDs64 + 24 + 8},
      {"TableSizesAnotherChunk",
       OuterWave("RF64", 0xFFFFFFFF,
                 {Ds64(500, 400, 100, {{"JUNK", 7}, {"LIST", 10}, {"LIST", 12}}), fmt,
                  Chunk("LIST", Pattern(10, 4), 0xFFFFFFFF), Chunk("data", whole, 0xFFFFFFFF)}),
       MakeChunkId("RF64"), 500, 400, 400, behindDs64 + 36 + 24 + 18 + 8},
      {"DataPastTheEnd", OuterWave("RF64", 0xFFFFFFFF, {Ds64(1068, 1000, 250), fmt, Chunk("data", samples, 0xFFFFFFFF, false)}),
       MakeChunkId("RF64"), 1068, 1000, 400, behindDs64 + 24 + 8},
      {"StreamedWithSizeZero", OuterWave("RF64", 0xFFFFFFFF, {Ds64(0, 0, 0), fmt, Chunk("data", samples, 0xFFFFFFFF, false)}),
       MakeChunkId("RF64"), 0, 0, 400, behindDs64 + 24 + 8},
  };
}

// Runs TakesItsSizesFromDs64 once per case from Rf64Cases.
class Rf64Input : public ::testing::TestWithParam<Rf64Case> {};

// DataPastTheEnd and StreamedWithSizeZero hold 403 bytes; whole 4-byte frames leave 400.
// OwnSizesWhereTheyFit ignores the ds64 values of 9 because no field says 0xFFFFFFFF.
TEST_P(Rf64Input, TakesItsSizesFromDs64) {
  const Rf64Case& c = GetParam();
  const WaveFile wave = Load(c.file);
  EXPECT_EQ(wave.riffId, c.outer);
  EXPECT_EQ(wave.riffSize, c.riffSize);
  EXPECT_EQ(wave.wFormatTag, 1);
  EXPECT_EQ(wave.nBlockAlign, 4);
  EXPECT_EQ(wave.declaredDataSize, c.declared);
  EXPECT_EQ(wave.dataSize, c.dataSize);
  ASSERT_EQ(wave.samples, std::vector{PieceAt(c.dataOffset, c.dataSize)});
  // The 400 bytes the piece points at must be the pattern written as the data body.
  EXPECT_EQ(Bytes(c.file.begin() + static_cast<std::ptrdiff_t>(c.dataOffset),
                  c.file.begin() + static_cast<std::ptrdiff_t>(c.dataOffset + c.dataSize)),
            Bytes(Pattern(400, 3)));
}

INSTANTIATE_TEST_SUITE_P(Rf64, Rf64Input, ::testing::ValuesIn(Rf64Cases()), testing::CaseName());

// A fact count of 0xFFFFFFFF in an RF64 file (as ffmpeg writes it) stands
// for the ds64 chunk's sample count, which a saved wave's fact chunk, or its
// own ds64 chunk, must carry rather than 0xFFFFFFFF.
TEST(WaveRead, Rf64FactCountComesFromDs64) {
  using testing::OuterWave;
  // The ds64 count replaces a fact count of 0xFFFFFFFF in RF64 only; a real count (100 against
  // ds64's 7) is kept, and in plain RIFF 0xFFFFFFFF stays as written.
  const Bytes fmt = Chunk("fmt ", Format{}.Body());
  const Bytes data = Chunk("data", Pattern(400, 3), 0xFFFFFFFF);
  Bytes sentinel;
  testing::Put32(sentinel, 0xFFFFFFFF);
  Bytes hundred;
  testing::Put32(hundred, 100);
  const struct {
    const char* name;
    Bytes file;
    std::uint64_t count;
  } cases[] = {
      {"Rf64Sentinel",
       OuterWave("RF64", 0xFFFFFFFF, {testing::Ds64(476, 400, 100), fmt, Chunk("fact", sentinel), data}), 100},
      {"Rf64OwnCount", OuterWave("RF64", 0xFFFFFFFF, {testing::Ds64(476, 400, 7), fmt, Chunk("fact", hundred), data}),
       100},
      {"Rf64CountBeyond32Bits",
       OuterWave("RF64", 0xFFFFFFFF,
                 {testing::Ds64(476, 400, std::uint64_t{1} << 32), fmt, Chunk("fact", sentinel), data}),
       std::uint64_t{1} << 32},
      {"RiffSentinel", RiffWave({fmt, Chunk("fact", sentinel), Chunk("data", Pattern(400, 3))}), 0xFFFFFFFF},
  };
  // Cases run in one loop; the name tags each failure.
  for (const auto& c : cases) {
    const WaveFile wave = Load(c.file);
    EXPECT_EQ(wave.factSampleCount, c.count) << c.name;
    EXPECT_EQ(wave.dataSize, 400U) << c.name;
  }
}

// The ds64 chunk must come first and be whole: anything before it, a body shorter than 28 bytes,
// or a table count with no room for its entries is refused as malformed.
TEST(WaveRead, MalformedDs64IsRefused) {
  using testing::OuterWave;
  const Bytes fmt = Chunk("fmt ", Format{}.Body());
  const Bytes data = Chunk("data", Pattern(8, 1), 0xFFFFFFFF);
  Bytes shortBody = testing::Ds64(1, 8, 2);
  shortBody.resize(8 + 24);
  // Byte 4 is the low byte of the chunk's size field; 24 makes the header agree with the shortened
  // body.
  shortBody[4] = std::byte{24};
  Bytes tableTooLong = testing::Ds64(1, 8, 2);
  // Byte 8 + 24 is the low byte of the table count, which follows the three 64-bit sizes.
  tableTooLong[8 + 24] = std::byte{1};  // one entry, but no room for it
  Bytes cutOff = OuterWave("RF64", 0xFFFFFFFF, {testing::Ds64(1, 8, 2)});
  // Drops the last 4 bytes so the ds64 chunk runs past the end of the file.
  cutOff.resize(cutOff.size() - 4);
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"NothingAfterTheHeader", OuterWave("RF64", 0xFFFFFFFF, {}), "Malformed ds64 chunk"},
      {"FormatFirst", OuterWave("RF64", 0xFFFFFFFF, {fmt, testing::Ds64(1, 8, 2), data}), "Malformed ds64 chunk"},
      {"JunkFirst", OuterWave("BW64", 0xFFFFFFFF, {Chunk("JUNK", Bytes(28)), fmt, data}), "Malformed ds64 chunk"},
      {"Short", OuterWave("BW64", 0xFFFFFFFF, {shortBody, fmt, data}), "Malformed ds64 chunk"},
      {"TableLongerThanTheChunk", OuterWave("RF64", 0xFFFFFFFF, {tableTooLong, fmt, data}), "Malformed ds64 chunk"},
      {"CutOff", cutOff, "Truncated wave file"},
      {"CutInsideItsHeader", Bytes(cutOff.begin(), cutOff.begin() + 16), "Truncated wave file"},
      {"HugeChunkNotInTheTable",
       OuterWave("RF64", 0xFFFFFFFF, {testing::Ds64(1, 8, 2), fmt, Chunk("LIST", Pattern(8, 1), 0xFFFFFFFF), data}),
       "Truncated wave file"},
  };
  // The last case has a 0xFFFFFFFF LIST size and no table entry for LIST, so the 32-bit size
  // stands and runs past the end.
  for (const auto& c : cases) {
    try {
      Load(c.file);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const WaveError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

// Sizes beyond 32 bits, from sources that only claim them: RF64 data beyond
// 4 GiB, and RIFF files whose writer let the data size wrap.
struct LargeCase {
  // Names the parameterised case.
  const char* name;
  const char* outer;
  // The 32-bit size written in the data chunk header.
  std::uint32_t declaredField;
  std::uint64_t ds64Data;  // for RF64
  std::uint16_t channels;
  // Length claimed for the source after the data header, up to 8 GiB and beyond.
  std::uint64_t present;  // bytes after the data chunk's header
  std::uint64_t declared;
  std::uint64_t expected;
};

// 2^30, one gibibyte.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

class LargeData : public ::testing::TestWithParam<LargeCase> {};

// Only the header bytes are built; SparseSource stands for a source of `offset + present` bytes
// with zeros after the header, so no gigabytes are allocated.
TEST_P(LargeData, TakesTheSamplesThatAreThere) {
  const LargeCase& c = GetParam();
  const Format format{.tag = 1, .channels = c.channels, .rate = 48000, .bits = 8};
  const std::string_view outer = c.outer;
  Bytes head = outer == "RIFF" ? testing::OuterWave(outer, 0xFFFFFFFF, {Chunk("fmt ", format.Body())})
                               : testing::OuterWave(outer, 0xFFFFFFFF,
                                                    {testing::Ds64(c.ds64Data + 100, c.ds64Data, 0),
                                                     Chunk("fmt ", format.Body())});
  // The data chunk header appended next is 8 bytes, so the samples start right after it.
  const std::uint64_t offset = head.size() + 8;
  testing::Append(head, ToBytes("data"));
  testing::Put32(head, c.declaredField);
  testing::SparseSource source(head, offset + c.present);
  // Loaded directly rather than through Load, which needs the whole file as bytes.
  const WaveFile wave(source, "in.wav");
  EXPECT_EQ(wave.declaredDataSize, c.declared);
  EXPECT_EQ(wave.dataSize, c.expected);
  // In the RIFF cases the wrapped size is taken only when the present bytes are the declared size
  // plus whole multiples of 2^32, with at most its pad byte after an odd size; one byte more or
  // less (EvenSizeHasNoPad, LessThanAWrap, SomethingAfterTheData) keeps the declared size.
  EXPECT_EQ(wave.samples, std::vector{PieceAt(offset, c.expected)});
}

// Rf64PastTheEnd: ds64 claims 6 GiB but 5 GiB + 3 are present; 2-byte stereo frames leave 5 GiB +
// 2.
INSTANTIATE_TEST_SUITE_P(
    BeyondFourGiB, LargeData,
    ::testing::Values(
        LargeCase{"Rf64", "RF64", 0xFFFFFFFF, 5 * kGiB, 2, 5 * kGiB, 5 * kGiB, 5 * kGiB},
        LargeCase{"Rf64PastTheEnd", "RF64", 0xFFFFFFFF, 6 * kGiB, 2, 5 * kGiB + 3, 6 * kGiB, 5 * kGiB + 2},
        LargeCase{"Rf64ShortFieldNotWrapped", "RF64", 100, 0, 2, 4 * kGiB + 100, 100, 100},
        LargeCase{"WrappedOnce", "RIFF", 100, 0, 2, 4 * kGiB + 100, 100, 4 * kGiB + 100},
        LargeCase{"WrappedTwice", "RIFF", 100, 0, 2, 8 * kGiB + 100, 100, 8 * kGiB + 100},
        LargeCase{"WrappedToZero", "RIFF", 0, 0, 2, 4 * kGiB, 0, 4 * kGiB},
        LargeCase{"WrappedOddWithPad", "RIFF", 101, 0, 1, 4 * kGiB + 102, 101, 4 * kGiB + 101},
        LargeCase{"WrappedOddWithoutPad", "RIFF", 101, 0, 1, 4 * kGiB + 101, 101, 4 * kGiB + 101},
        LargeCase{"EvenSizeHasNoPad", "RIFF", 100, 0, 1, 4 * kGiB + 101, 100, 100},
        LargeCase{"SomethingAfterTheData", "RIFF", 100, 0, 2, 4 * kGiB + 100 + 16, 100, 100},
        LargeCase{"LessThanAWrap", "RIFF", 100, 0, 2, 4 * kGiB - 4, 100, 100}),
    testing::CaseName());

// The same from files, where FileSource reads them: sparse files, which take
// no disk for their zero bytes.
TEST(Big, Rf64AndWrappedRiffFilesLoad) {
  // resize_file extends each header to `size` with zeros, so the samples cost no disk where the
  // file system keeps the file sparse.
  testing::ScratchDir dir;
  const Bytes fmt = Chunk("fmt ", Format{}.Body());
  const struct {
    const char* name;
    Bytes head;
    std::uint64_t size;
    std::uint64_t declared;
  } cases[] = {
      {"rf64.wav", testing::OuterWave("RF64", 0xFFFFFFFF, {testing::Ds64(5 * kGiB + 72, 5 * kGiB, 0), fmt,
                                                          Chunk("data", {}, 0xFFFFFFFF)}),
       80 + 5 * kGiB, 5 * kGiB},
      {"wrapped.wav", testing::OuterWave("RIFF", 36 + 100, {fmt, Chunk("data", {}, 100)}), 44 + 4 * kGiB + 100, 100},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    testing::WriteFile(path, c.head);
    std::filesystem::resize_file(path, c.size);
    // This constructor opens the path itself, as a run does.
    const WaveFile wave(path);
    EXPECT_EQ(wave.declaredDataSize, c.declared) << c.name;
    ASSERT_EQ(wave.samples.size(), 1U) << c.name;
    EXPECT_EQ(wave.samples[0].offset, c.head.size()) << c.name;
    EXPECT_EQ(wave.samples[0].length, c.size - c.head.size()) << c.name;
    EXPECT_EQ(wave.dataSize, c.size - c.head.size()) << c.name;
  }
}

// Each path fails at the system level, and the error must carry the system's own text for the
// expected code.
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

// A file load records the path given, the 44-byte offset, and the identity os::IdentityOf reports
// for that path.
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

// Whether a file's first bytes start as a wave, and, while there are fewer
// than twelve, whether more could make them one: what a playlist read from
// a pipe asks before it waits for more of it.
TEST(WaveRead, StartsAsWaveByItsOuterIdAndFormType) {
  // StartsAsWave needs all twelve bytes with RIFF, RF64 or BW64 then WAVE; MayStartAsWave holds
  // only for fewer than twelve bytes that still match such a start.
  const struct {
    std::string_view head;
    bool starts;
    bool may;
  } cases[] = {
      {"RIFF\x24\x0A\x00\x00WAVE"sv, true, false},
      {"RF64\xFF\xFF\xFF\xFFWAVEds64"sv, true, false},
      {"BW64\xFF\xFF\xFF\xFFWAVE"sv, true, false},
      {"RIFF\x24\x0A\x00\x00" "AVI "sv, false, false},
      {"riff\x24\x0A\x00\x00WAVE"sv, false, false},
      {"RIFX\x24\x0A\x00\x00WAVE"sv, false, false},
      {"RIFF\x24\x0A\x00\x00WAV"sv, false, true},
      {"RIFF"sv, false, true},
      {"RF"sv, false, true},
      {"B"sv, false, true},
      {""sv, false, true},
      {"Title\n"sv, false, false},
      {"R\n"sv, false, false},
  };
  // With twelve or more bytes `may` is false in every case: no more bytes can change the answer.
  for (const auto& c : cases) {
    const Bytes head = ToBytes(c.head);
    EXPECT_EQ(StartsAsWave(head), c.starts) << c.head;
    EXPECT_EQ(MayStartAsWave(head), c.may) << c.head;
  }
}

}  // namespace
}  // namespace tandrel
