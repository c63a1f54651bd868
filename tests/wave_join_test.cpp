// Joining waves: what the joined record holds, what is refused, and the
// names built from the operands' paths.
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
using testing::ScratchDir;

WaveFile Record(const Bytes& file, const std::string& name) {
  MemorySource source(file);
  return WaveFile(source, name);
}

WaveFile Pcm(std::size_t bytes, const std::string& name, Format format = {}) {
  return Record(testing::CanonicalWave(format, Pattern(bytes, 1)), name);
}

TEST(PathPieces, DirectoryAndStem) {
  const struct {
    std::string path, directory, stem;
  } cases[] = {
      {"C:\\audio\\intro.wav", "C:\\audio\\", "intro"},
      {"intro.wav", "", "intro"},
      {"take.2.wav", "", "take.2"},
      {".wav", "", ""},
      {"", "", ""},
      {"C:\\audio\\intro", "C:\\audio\\", "intro"},  // no dot: the whole name
      {"C:\\v1.0\\intro", "C:\\v1.0\\", "intro"},    // the only dot is in the folder
      {"music/intro.wav", "", "music/intro"},        // a slash is no separator
      {"C:\\audio\\", "C:\\audio\\", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(StemOf(c.path), c.stem) << c.path;
  }
}

TEST(Join, NamesAreBuiltFromBothPaths) {
  const WaveFile intro = Pcm(4, "C:\\audio\\intro.wav");
  const WaveFile song = Pcm(4, "D:\\more\\song.wav");
  const WaveFile outro = Pcm(4, "outro.wav");
  const WaveFile both = intro.Join(song);
  EXPECT_EQ(both.fileName, "C:\\audio\\introsong.wav");
  EXPECT_EQ(both.Join(outro).fileName, "C:\\audio\\introsongoutro.wav");
  EXPECT_EQ(Pcm(4, "C:\\v1.0\\intro").Join(Pcm(4, "x\\song")).fileName, "C:\\v1.0\\introsong.wav");
  EXPECT_EQ(Pcm(4, "a.b").Join(Pcm(4, ".wav")).fileName, "a.wav");
}

TEST(Join, SamplesEndToEndWithTheLaterHeader) {
  Format later{.tag = 1, .channels = 2, .rate = 44100, .bits = 16};
  const WaveFile first = Pcm(600, "first.wav");
  Bytes laterFile =
      RiffWave({Chunk("fmt ", later.Body()), Chunk("LIST", Pattern(6, 2)), Chunk("data", Pattern(300, 3))});
  laterFile[4] = std::byte{0x55};   // a riffSize of its own
  laterFile[28] = std::byte{0x99};  // and a byte rate that is not compared
  const WaveFile second = Record(laterFile, "second.wav");

  const WaveFile joined = first.Join(second);
  EXPECT_EQ(joined.dataSize, 900U);
  EXPECT_EQ(joined.samples, (std::vector{first.samples[0], second.samples[0]}));
  EXPECT_EQ(joined.riffSize, second.riffSize);
  EXPECT_EQ(joined.nAvgBytesPerSec, second.nAvgBytesPerSec);
  EXPECT_NE(joined.nAvgBytesPerSec, first.nAvgBytesPerSec);
  EXPECT_EQ(joined.factSize, NoFact);

  // Everything but the samples, the size and the name is the later wave's.
  WaveFile header = joined;
  header.samples = second.samples;
  header.dataSize = second.dataSize;
  header.declaredDataSize = second.declaredDataSize;
  header.fileName = second.fileName;
  EXPECT_EQ(header, second);
}

TEST(Join, FactChunksAndEmptyOperands) {
  const Format adpcm{
      .tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}}};
  Bytes fact;
  testing::Put32(fact, 77);
  const WaveFile a =
      Record(RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", Pattern(256, 1))}), "a.wav");
  const WaveFile b =
      Record(RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", Pattern(512, 2))}), "b.wav");
  const WaveFile empty = Record(RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("data", {})}), "e.wav");
  EXPECT_EQ(a.Join(b).factSize, NoFact);
  EXPECT_EQ(a.Join(b).extraBytes, a.extraBytes);
  EXPECT_EQ(a.Join(empty).factSize, NoFact);
  EXPECT_EQ(a.Join(empty).samples, a.samples);
  EXPECT_EQ(empty.Join(b).samples, b.samples);
  EXPECT_EQ(empty.Join(b).dataSize, 512U);
}

TEST(Join, WithItselfDoublesTheSamples) {
  WaveFile a = Pcm(600, "a.wav");
  const WaveFile twice = a.Join(a);
  EXPECT_EQ(twice.samples, (std::vector{a.samples[0], a.samples[0]}));
  EXPECT_EQ(twice.dataSize, 1200U);
  EXPECT_EQ(std::move(a).Join(a), twice);
}

TEST(Join, InPlacePathGivesTheSameRecord) {
  std::vector<WaveFile> entries;
  for (int i = 0; i < 5; ++i)
    entries.push_back(Pcm(100 + static_cast<std::size_t>(i), "C:\\in\\e" + std::to_string(i) + ".wav"));
  WaveFile copied = entries[0];
  WaveFile moved = entries[0];
  for (int i = 1; i < 5; ++i) {
    copied = copied.Join(entries[static_cast<std::size_t>(i)]);
    moved = std::move(moved).Join(entries[static_cast<std::size_t>(i)]);
    EXPECT_EQ(moved, copied);
  }
  EXPECT_EQ(moved.fileName, "C:\\in\\e0e1e2e3e4.wav");
  EXPECT_EQ(moved.samples.size(), 5U);
}

struct RefusalCase {
  const char* name;
  Format other;
  const char* message;
};

class JoinRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JoinRefusal, LeavesBothWavesAsTheyWere) {
  const RefusalCase& c = GetParam();
  const Format base{.tag = 2, .channels = 2, .rate = 44100, .bits = 4, .extra = Pattern(4, 1)};
  WaveFile first = Pcm(64, "first.wav", base);
  const WaveFile second = Pcm(64, "second.wav", c.other);
  const WaveFile firstBefore = first;
  const WaveFile secondBefore = second;
  try {
    first.Join(second);
    FAIL() << "joined";
  } catch (const WaveError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  try {
    std::move(first).Join(second);
    FAIL() << "joined";
  } catch (const WaveError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(first, firstBefore);
  EXPECT_EQ(second, secondBefore);
}

Format With(void (*change)(Format&)) {
  Format f{.tag = 2, .channels = 2, .rate = 44100, .bits = 4, .extra = Pattern(4, 1)};
  change(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(Mismatch, JoinRefusal,
                         ::testing::Values(RefusalCase{"FormatTag", With([](Format& f) {
                                                         f.tag = 1;
                                                         f.extra.reset();
                                                       }),
                                                       "Can't concatenate waves with different format tags"},
                                           RefusalCase{"TagBeforeChannels", With([](Format& f) {
                                                         f.tag = 3;
                                                         f.channels = 1;
                                                       }),
                                                       "Can't concatenate waves with different format tags"},
                                           RefusalCase{"Channels", With([](Format& f) {
                                                         f.channels = 1;
                                                         f.rate = 22050;
                                                       }),
                                                       "Can't concatenate waves with different channel counts"},
                                           RefusalCase{"SampleRate", With([](Format& f) { f.rate = 48000; }),
                                                       "Can't concatenate waves with different sample rates"},
                                           RefusalCase{"SampleSize", With([](Format& f) { f.bits = 3; }),
                                                       "Can't concatenate waves with different sample sizes"},
                                           RefusalCase{"BlockAlign", With([](Format& f) { f.blockAlign = 4; }),
                                                       "Can't concatenate waves with different block alignments"},
                                           RefusalCase{"ExtraBytes", With([](Format& f) { f.extra = Pattern(4, 2); }),
                                                       "Can't concatenate waves with different format details"},
                                           RefusalCase{"CbSize", With([](Format& f) { f.extra = Pattern(6, 1); }),
                                                       "Can't concatenate waves with different format details"}),
                         testing::CaseName());

// Sizes a file of that length would have; no such file is needed to join.
WaveFile Sized(std::uint64_t bytes, const std::string& name, Format format = {}) {
  WaveFile wave = Pcm(0, name, format);
  wave.dataSize = bytes;
  wave.samples = {SamplePiece{name, {}, 44, bytes}};
  return wave;
}

TEST(Join, GoesBeyondFourGibibytes) {
  // The largest plain output has an outer size of 0xFFFFFFFE: data sizes
  // are even there, or padded.
  const WaveFile big = Sized(0xFFFFFF00U, "big.wav");
  EXPECT_EQ(big.Join(Sized(0xDA, "fits.wav")).OuterChunkSize(), 0xFFFFFFFEU);
  const WaveFile over = big.Join(Sized(0xDC, "over.wav"));
  EXPECT_EQ(over.dataSize, 0xFFFFFFDCU);
  EXPECT_EQ(over.OuterChunkSize(), std::uint64_t{80} - 8 + 0xFFFFFFDCU);
  EXPECT_EQ(over.samples.size(), 2U);
  try {
    big.Join(Sized(0xFFFFFF00U, "mono.wav", Format{.tag = 1, .channels = 1, .rate = 44100, .bits = 16}));
    ADD_FAILURE() << "joined";
  } catch (const WaveError& e) {
    EXPECT_STREQ(e.what(), "Can't concatenate waves with different channel counts");
  }
}

// A wave whose data ends inside a sample frame would shift every frame after
// it: the incomplete frame is left out when another wave follows, from the
// record's size and from its pieces.
TEST(Join, IncompleteFrameBeforeAnotherWaveIsLeftOut) {
  ScratchDir dir;
  const Bytes a = Pattern(1003, 1), b = Pattern(400, 2), c = Pattern(7, 3);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(Format{}, c));
  const WaveFile first(dir / "a.wav");
  EXPECT_EQ(first.PartialFrameBytes(), 3U);
  WaveFile joined = first.Join(WaveFile(dir / "b.wav"));
  EXPECT_EQ(joined.dataSize, 1000U + 400U);
  joined = std::move(joined).Join(WaveFile(dir / "c.wav"));
  // The last wave keeps its bytes as read.
  EXPECT_EQ(joined.dataSize, 1000U + 400U + 7U);
  EXPECT_EQ(joined.PartialFrameBytes(), 3U);
  joined.SetFileName(dir / "out.wav");
  joined.Save();
  Bytes all(a.begin(), a.begin() + 1000);
  testing::Append(all, b);
  testing::Append(all, c);
  // 1,407 bytes of data: a pad byte follows them.
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), RiffWave({Chunk("fmt ", Format{}.Body()), Chunk("data", all)}));

  // Pieces that each hold less than the frame: both go.
  WaveFile pieces = Sized(2, "x.wav");
  pieces.samples = {SamplePiece{"x.wav", {}, 44, 1}, SamplePiece{"y.wav", {}, 44, 1}};
  const WaveFile trimmed = pieces.Join(Sized(8, "z.wav"));
  EXPECT_EQ(trimmed.dataSize, 8U);
  EXPECT_EQ(trimmed.samples, (std::vector<SamplePiece>{SamplePiece{"z.wav", {}, 44, 8}}));
}

TEST(Join, JoinedWaveSavesEveryPieceInOrder) {
  ScratchDir dir;
  const Bytes a = Pattern(600, 1), b = Pattern(300, 2), c = Pattern(1 << 20, 3);
  const Format last{.tag = 1, .channels = 2, .rate = 44100, .bits = 16};
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav",
                     RiffWave({Chunk("fmt ", Format{}.Body()), Chunk("LIST", Pattern(5, 9)), Chunk("data", b)}));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(last, c));
  WaveFile joined = WaveFile(dir / "a.wav").Join(WaveFile(dir / "b.wav"));
  joined = std::move(joined).Join(WaveFile(dir / "a.wav"));
  joined = std::move(joined).Join(WaveFile(dir / "c.wav"));
  joined.SetFileName(dir / "out.wav");
  joined.Save();
  Bytes all = a;
  testing::Append(all, b);
  testing::Append(all, a);
  testing::Append(all, c);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(last, all));
}

}  // namespace
}  // namespace tandrel
