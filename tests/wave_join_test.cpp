// Joining waves: what the joined record holds, what is refused, and the
// names built from the operands' paths.
#include <gtest/gtest.h>

#include <utility>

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

Format Extensible(std::uint16_t channels, std::uint16_t bits, std::uint16_t validBits, std::uint32_t mask,
                  std::uint32_t subFormat = 1) {
  return Format{.tag = 0xFFFE, .channels = channels, .rate = 48000, .bits = bits,
                .extra = testing::ExtensibleExtra(validBits, mask, subFormat)};
}

Format Plain(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
  return Format{.tag = tag, .channels = channels, .rate = 48000, .bits = bits};
}

// Which pairs of format chunks describe the same samples, and so join
// whichever comes first; every other pair keeps the refusal it had before
// such pairs joined.
struct LayoutCase {
  const char* name;
  Format a;
  Format b;
  const char* refusal;  // nullptr: the pair joins
};

std::vector<LayoutCase> LayoutCases() {
  const char* tags = "Can't concatenate waves with different format tags";
  const char* details = "Can't concatenate waves with different format details";
  Format float18 = Plain(3, 2, 32);
  float18.extra = Bytes{};
  Format floatWithExtra = Plain(3, 2, 32);
  floatWithExtra.extra = Bytes(2);
  Format longerExtensible = Extensible(2, 24, 24, 3);
  longerExtensible.extra->resize(24);
  Format wideContainer = Extensible(2, 24, 24, 3);
  wideContainer.blockAlign = 8;
  Format otherRate = Extensible(2, 24, 24, 3);
  otherRate.rate = 44100;
  Format ambisonic = Extensible(4, 16, 16, 0);
  ambisonic.extra = testing::ExtensibleExtra(16, 0, 1, {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00});
  return {
      {"Pcm24Stereo", Plain(1, 2, 24), Extensible(2, 24, 24, 0x3), nullptr},
      {"Pcm16Stereo", Plain(1, 2, 16), Extensible(2, 16, 16, 0x3), nullptr},
      {"ValidBitsZero", Plain(1, 2, 24), Extensible(2, 24, 0, 0x3), nullptr},
      {"NoChannelMask", Plain(1, 2, 24), Extensible(2, 24, 24, 0), nullptr},
      {"MonoFrontLeft", Plain(1, 1, 16), Extensible(1, 16, 16, 0x1), nullptr},
      {"MonoFrontCentre", Plain(1, 1, 16), Extensible(1, 16, 16, 0x4), nullptr},
      {"SixChannels", Plain(1, 6, 16), Extensible(6, 16, 16, 0x3F), nullptr},
      {"Float", Plain(3, 2, 32), Extensible(2, 32, 32, 0x3, 3), nullptr},
      {"FloatWithCbSizeZero", float18, Extensible(2, 32, 32, 0x3, 3), nullptr},
      {"TwoExtensiblesMaskAndNone", Extensible(2, 24, 24, 0x3), Extensible(2, 24, 0, 0), nullptr},
      {"ValidBitsBelowSampleSize", Plain(1, 2, 24), Extensible(2, 24, 20, 0x3), tags},
      {"UnconventionalMask", Plain(1, 2, 16), Extensible(2, 16, 16, 0x6), tags},
      {"MonoFrontRight", Plain(1, 1, 16), Extensible(1, 16, 16, 0x2), tags},
      {"MaskOfMoreChannels", Plain(1, 2, 16), Extensible(2, 16, 16, 0x7), tags},
      {"PcmSubFormatAgainstFloat", Plain(3, 2, 32), Extensible(2, 32, 32, 0x3, 1), tags},
      {"FloatSubFormatAgainstPcm", Plain(1, 2, 32), Extensible(2, 32, 32, 0x3, 3), tags},
      {"OtherSubFormat", Plain(1, 2, 16), Extensible(2, 16, 16, 0x3, 2), tags},
      {"OtherGuidTail", Plain(1, 4, 16), ambisonic, tags},
      {"ExtraBytesBeyondTheFields", Plain(1, 2, 24), longerExtensible, tags},
      {"FloatWithExtraBytes", floatWithExtra, Extensible(2, 32, 32, 0x3, 3), tags},
      {"ChannelCountsDiffer", Plain(1, 2, 16), Extensible(6, 16, 16, 0x3F), tags},
      {"SampleRatesDiffer", Plain(1, 2, 24), otherRate, tags},
      {"BlockAlignmentsDiffer", Plain(1, 2, 24), wideContainer, tags},
      {"TwoExtensiblesUnconventionalMask", Extensible(2, 16, 16, 0x3), Extensible(2, 16, 16, 0x6), details},
      {"TwoExtensiblesSubFormats", Extensible(2, 32, 32, 0x3, 1), Extensible(2, 32, 32, 0x3, 3), details},
      {"TwoExtensiblesChannelCounts", Extensible(2, 16, 16, 0x3), Extensible(6, 16, 16, 0x3F),
       "Can't concatenate waves with different channel counts"},
  };
}

class JoinLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JoinLayout, JoinsTheSameSamplesWhicheverWayWritten) {
  const LayoutCase& c = GetParam();
  const WaveFile a = Pcm(96, "a.wav", c.a);
  const WaveFile b = Pcm(48, "b.wav", c.b);
  for (const auto& [first, second] : {std::pair(&a, &b), std::pair(&b, &a)}) {
    SCOPED_TRACE(first->fileName + " then " + second->fileName);
    try {
      const WaveFile joined = first->Join(*second);
      EXPECT_EQ(c.refusal, nullptr) << "joined";
      EXPECT_EQ(joined.samples, (std::vector{first->samples[0], second->samples[0]}));
      // The later wave's format, as with any join.
      EXPECT_EQ(joined.wFormatTag, second->wFormatTag);
      EXPECT_EQ(joined.cbSize, second->cbSize);
      EXPECT_EQ(joined.extraBytes, second->extraBytes);
    } catch (const WaveError& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Equivalent, JoinLayout, ::testing::ValuesIn(LayoutCases()), testing::CaseName());

// A join of plain and extensible waves, saved: the samples end to end under
// the last wave's header.
TEST(Join, EquivalentLayoutsSaveUnderTheLastHeader) {
  ScratchDir dir;
  const Bytes a = Pattern(600, 1), b = Pattern(300, 2), c = Pattern(900, 3);
  const Format extensible = Extensible(2, 24, 24, 0x3);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Plain(1, 2, 24), a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(extensible, b));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(Plain(1, 2, 24), c));
  WaveFile ab = WaveFile(dir / "a.wav").Join(WaveFile(dir / "b.wav"));
  ab.SetFileName(dir / "ab.wav");
  ab.Save();
  WaveFile abc = ab.Join(WaveFile(dir / "c.wav"));
  abc.SetFileName(dir / "abc.wav");
  abc.Save();
  Bytes all = a;
  testing::Append(all, b);
  EXPECT_EQ(testing::ReadFile(dir / "ab.wav"), testing::CanonicalWave(extensible, all));
  testing::Append(all, c);
  EXPECT_EQ(testing::ReadFile(dir / "abc.wav"), testing::CanonicalWave(Plain(1, 2, 24), all));
}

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
