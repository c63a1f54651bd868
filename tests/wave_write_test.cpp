// Writing waves: the header bytes and the room they fill, the samples a
// join session streams into its output, and a save that fails without
// leaving anything behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/output.h"
#include "test_support.h"
#include "wave/join_session.h"
#include "wave/little_endian.h"
#include "wave/wave_file.h"
#include "wave/wave_layout.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::Format;
using testing::Pattern;
using testing::PrintTo;
using testing::RiffWave;
using testing::ScratchDir;

// The header a lone wave is written with: the smallest room that holds it.
Bytes HeaderOf(const WaveFile& wave) {
  const OutputLayout layout(wave);
  return layout.Header(layout.MinimalRoom());
}

TEST(WaveWrite, HeaderOfPcmMatchesHandWrittenBytes) {
  const Bytes file = testing::CanonicalWave(Format{.tag = 1, .channels = 2, .rate = 44100, .bits = 16}, Bytes(600));
  MemorySource source(file);
  const WaveFile wave(source, "in.wav");
  const Bytes expected = {std::byte{'R'},  std::byte{'I'},  std::byte{'F'}, std::byte{'F'},  std::byte{0x7C},
                          std::byte{0x02}, std::byte{0},    std::byte{0},   std::byte{'W'},  std::byte{'A'},
                          std::byte{'V'},  std::byte{'E'},  std::byte{'f'}, std::byte{'m'},  std::byte{'t'},
                          std::byte{' '},  std::byte{16},   std::byte{0},   std::byte{0},    std::byte{0},
                          std::byte{1},    std::byte{0},    std::byte{2},   std::byte{0},    std::byte{0x44},
                          std::byte{0xAC}, std::byte{0},    std::byte{0},   std::byte{0x10}, std::byte{0xB1},
                          std::byte{0x02}, std::byte{0},    std::byte{4},   std::byte{0},    std::byte{16},
                          std::byte{0},    std::byte{'d'},  std::byte{'a'}, std::byte{'t'},  std::byte{'a'},
                          std::byte{0x58}, std::byte{0x02}, std::byte{0},   std::byte{0}};
  EXPECT_EQ(HeaderOf(wave), expected);  // outer size 0x27C = 36 + 600
}

struct OuterSizeCase {
  const char* name;
  Bytes file;
  std::uint64_t outerSize;
};

class OuterSize : public ::testing::TestWithParam<OuterSizeCase> {};

TEST_P(OuterSize, CountsTheBytesAfterIt) {
  const OuterSizeCase& c = GetParam();
  MemorySource source(c.file);
  const WaveFile wave(source, "in.wav");
  const OutputLayout layout(wave);
  EXPECT_EQ(layout.OuterSize(layout.MinimalRoom()), c.outerSize);
  const Bytes header = HeaderOf(wave);
  EXPECT_EQ(header.size(), layout.MinimalRoom());
  EXPECT_EQ(header.size() + wave.dataSize, c.outerSize + 8);
  EXPECT_EQ(testing::SamplesOf(header), Bytes());
}

Bytes FactBody(std::uint32_t count) {
  Bytes out;
  testing::Put32(out, count);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, OuterSize,
    ::testing::Values(
        OuterSizeCase{"Pcm", testing::CanonicalWave(Format{}, Pattern(600, 1)), 36 + 600},
        OuterSizeCase{
            "Tag2CbSize32",
            RiffWave({Chunk("fmt ",
                            Format{.tag = 2, .channels = 2, .rate = 22050, .bits = 4, .extra = Pattern(32, 2)}.Body()),
                      Chunk("data", Pattern(512, 3))}),
            70 + 512},
        OuterSizeCase{
            "WithFact",
            RiffWave({Chunk("fmt ",
                            Format{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(2, 4)}.Body()),
                      Chunk("fact", FactBody(1017)), Chunk("data", Pattern(512, 3))}),
            4 + 28 + 12 + 8 + 512},
        // Format tag 0 carries cbSize and extra bytes like every tag but PCM's.
        OuterSizeCase{
            "Tag0CbSize2",
            RiffWave({Chunk("fmt ", Format{.tag = 0, .channels = 1, .rate = 8000, .bits = 8, .extra = Pattern(2, 5)}.Body()),
                      Chunk("data", Pattern(512, 3))}),
            4 + 28 + 8 + 512}),
    testing::CaseName());

// Joins the waves at `inputs` into `output` as a run does: the first alone
// when it is the only one. Every wave must join; what writing the output
// throws is passed on.
JoinSession::Written Save(const std::string& output, const std::vector<std::string>& inputs) {
  JoinSession session(os::ExamineOutput(output), {});
  EXPECT_TRUE(session.First(inputs.at(0)).joined) << inputs[0];
  for (std::size_t i = 1; i < inputs.size(); ++i) EXPECT_TRUE(session.Add(inputs[i]).joined) << inputs[i];
  return session.Finish();
}

// Writes `input` to a file and saves it alone under a new name.
Bytes Rewrite(const ScratchDir& dir, const Bytes& input) {
  testing::WriteFile(dir / "in.wav", input);
  Save(dir / "out.wav", {dir / "in.wav"});
  return testing::ReadFile(dir / "out.wav");
}

TEST(WaveWrite, CanonicalFilesRoundTripByteForByte) {
  ScratchDir dir;
  const Format adpcm{.tag = 0x11, .channels = 2, .rate = 44100, .bits = 4, .extra = Pattern(2, 8)};
  const Bytes files[] = {
      testing::CanonicalWave(Format{}, Pattern(4000, 1)),
      testing::CanonicalWave(Format{.tag = 1, .channels = 1, .rate = 8000, .bits = 8}, Pattern(3000, 2)),
      testing::CanonicalWave(Format{}, {}),
      RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", FactBody(4321)), Chunk("data", Pattern(2048, 3))}),
      RiffWave({Chunk("fmt ", Format{.tag = 3, .channels = 2, .rate = 48000, .bits = 32, .extra = Bytes{}}.Body()),
                Chunk("data", Pattern(800, 4))}),
      // An odd cbSize: the format chunk is odd-sized and padded.
      RiffWave({Chunk("fmt ", Format{.tag = 2, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(3, 5)}.Body()),
                Chunk("data", Pattern(64, 5))}),
      // Format tag 0 with a 20-byte format chunk: its extra bytes are kept.
      RiffWave({Chunk("fmt ", Format{.tag = 0, .channels = 1, .rate = 8000, .bits = 8, .extra = Pattern(2, 6)}.Body()),
                Chunk("data", Pattern(100, 6))}),
  };
  for (const Bytes& file : files) EXPECT_EQ(Rewrite(dir, file), file);
}

// What a reader finds in the file decides what is written; the sizes
// written always match the bytes that follow them.
TEST(WaveWrite, WrittenSizesMatchWhatIsWritten) {
  ScratchDir dir;
  const Bytes samples = Pattern(400, 5);
  Format pcm18;
  pcm18.extra = Bytes{};
  Bytes longFact = FactBody(99);
  testing::Append(longFact, Pattern(4, 1));
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(2, 6)};
  const Format float16{.tag = 3, .channels = 2, .rate = 48000, .bits = 32};
  Format float18 = float16;
  float18.extra = Bytes{};
  const Format unknown16{.tag = 0, .channels = 1, .rate = 8000, .bits = 8};
  Format unknown18 = unknown16;
  unknown18.extra = Bytes{};
  const struct {
    Bytes input;
    Bytes output;
  } cases[] = {
      {RiffWave({Chunk("fmt ", pcm18.Body()), Chunk("LIST", Pattern(9, 2)), Chunk("data", samples)}),
       testing::CanonicalWave(Format{}, samples)},
      {RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", longFact), Chunk("data", samples)}),
       RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", FactBody(99)), Chunk("data", samples)})},
      {RiffWave({Chunk("fmt ", float16.Body()), Chunk("data", samples)}),
       RiffWave({Chunk("fmt ", float18.Body()), Chunk("data", samples)})},
      // Every tag but PCM's is written with cbSize, tag 0 too.
      {RiffWave({Chunk("fmt ", unknown16.Body()), Chunk("data", samples)}),
       RiffWave({Chunk("fmt ", unknown18.Body()), Chunk("data", samples)})},
      {RiffWave({Chunk("fmt ", Format{}.Body()), Chunk("data", Pattern(402, 5), 0xFFFFFFFF, false)}),
       testing::CanonicalWave(Format{}, Pattern(400, 5))},
  };
  for (const auto& c : cases) EXPECT_EQ(Rewrite(dir, c.input), c.output);
}

#ifndef _WIN32
// Permissions and links as POSIX systems have them.
TEST(WaveWrite, NewFileGetsPlainCreatePermissions) {
  ScratchDir dir;
  const mode_t old = ::umask(027);
  Rewrite(dir, testing::CanonicalWave(Format{}, Pattern(8, 1)));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640U);
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST(WaveWrite, ReplacedFileKeepsItsPermissionsAndLinksAreFollowed) {
  ScratchDir dir;
  testing::WriteFile(dir / "in.wav", testing::CanonicalWave(Format{}, Pattern(8, 1)));
  std::filesystem::create_directory(dir / "real");
  testing::WriteText(dir / "real/out.wav", "old");
  ASSERT_EQ(::chmod((dir / "real/out.wav").c_str(), 0604), 0);
  std::filesystem::create_symlink("real/out.wav", dir / "link.wav");

  Save(dir / "link.wav", {dir / "in.wav"});

  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.wav"));
  EXPECT_EQ(testing::ReadFile(dir / "real/out.wav"), testing::ReadFile(dir / "in.wav"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real/out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604U);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 1);
}
#endif

// A sample file that changes between load and save would put other audio,
// or none, where the report said a file had joined: the output gets what
// was loaded, or nothing. An output written at the end opens every input
// again and checks it is the file that was loaded. A first wave with a fact
// chunk waits, its file held open, until another joins or the join ends:
// it is checked through that open file, where a removed or replaced file
// still holds what was loaded. A wave copied into a file output as it is
// loaded cannot change.
TEST(WaveWrite, ChangedOrRemovedSourceNeverReachesTheOutput) {
  const Bytes samples = Pattern(1000, 1), more = Pattern(500, 2);
  const Bytes plain = testing::CanonicalWave(Format{}, samples);
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(2, 2)};
  const Bytes withFact =
      RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", FactBody(1990)), Chunk("data", samples)});
  Bytes both = samples;
  testing::Append(both, more);
  const struct {
    const char* name;
    std::function<void(const std::string&, const Bytes&)> change;
    bool content;  // what the loaded file holds changes
  } changes[] = {
      {"removed", [](const std::string& p, const Bytes&) { std::filesystem::remove(p); }, false},
      {"cut short",
       [](const std::string& p, const Bytes& original) {
         testing::WriteFile(p, Bytes(original.begin(), original.begin() + 600));
       },
       true},
      {"rewritten",
       [](const std::string& p, const Bytes& original) {
         // Same size: only the identity tells. Step the clock past the
         // file system's timestamp granularity.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         Bytes changed = original;
         changed[500] ^= std::byte{1};
         testing::WriteFile(p, changed);
       },
       true},
      {"replaced",
       [](const std::string& p, const Bytes& original) {
         testing::WriteFile(p + ".new", original);
         std::filesystem::rename(p + ".new", p);
       },
       false},
  };
  enum class Sees { kEveryChange, kContentChanges, kNothing };
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  const struct {
    const char* name;
    bool file;  // else the null device, written at the end
    Bytes input;
    std::optional<Bytes> next;  // a wave that joins after the change
    Sees sees;
    Bytes saved;  // the output when the change does not matter
  } targets[] = {
      {"written at the end", false, plain, std::nullopt, Sees::kEveryChange, {}},
#ifndef _WIN32
      // Windows lets no one change a file Tandrel holds open.
      {"alone, held open", true, withFact, std::nullopt, Sees::kContentChanges, withFact},
      {"held open until the next joins", true, withFact,
       RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("data", more)}), Sees::kContentChanges,
       RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("data", both)})},
      {"copied as loaded", true, plain, std::nullopt, Sees::kNothing, plain},
#endif
  };
  for (const auto& t : targets) {
    for (const auto& c : changes) {
      const std::string what = std::string(t.name) + ", " + c.name;
      ScratchDir dir;
      testing::WriteFile(dir / "in.wav", t.input);
      if (t.next) testing::WriteFile(dir / "next.wav", *t.next);
      const std::string output = t.file ? dir / "out.wav" : device;
      if (t.file) testing::WriteText(output, "keep me");
      const bool refused = t.sees == Sees::kEveryChange || (t.sees == Sees::kContentChanges && c.content);
      try {
        JoinSession session(os::ExamineOutput(output), {});
        ASSERT_TRUE(session.First(dir / "in.wav").joined) << what;
        c.change(dir / "in.wav", t.input);
        // The failure of the output is kept for the end: the next wave
        // joins all the same.
        if (t.next) {
          EXPECT_TRUE(session.Add(dir / "next.wav").joined) << what;
        }
        session.Finish();
        EXPECT_FALSE(refused) << what << ": saved";
      } catch (const WaveError& e) {
        EXPECT_TRUE(refused) << what << ": " << e.what();
        EXPECT_EQ(e.what(), (dir / "in.wav") + " was changed or removed during the run") << what;
      }
      if (t.file) {
        EXPECT_EQ(testing::ReadFile(output), refused ? testing::ToBytes("keep me") : t.saved) << what;
      }
      for (const std::string& name : dir.Listing()) {
        EXPECT_TRUE(name == "in.wav" || name == "next.wav" || (t.file && name == "out.wav"))
            << what << ": left " << name;
      }
    }
  }
}

// A record with the sizes of a large file; the header needs no samples.
WaveFile SizedPcm(std::uint64_t dataSize) {
  const Bytes file = testing::CanonicalWave(Format{}, {});
  MemorySource source(file);
  WaveFile wave(source, "in.wav");
  wave.dataSize = dataSize;
  return wave;
}

void Put64(Bytes& out, std::uint64_t value) {
  testing::Put32(out, static_cast<std::uint32_t>(value));
  testing::Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The header Tandrel writes for 16-bit stereo PCM: plain, or RF64 with a
// ds64 chunk, and a JUNK chunk where the room before the data is larger.
Bytes PcmHeader(std::uint64_t dataSize, bool rf64, std::uint32_t junk = 0) {
  const std::uint64_t room = 44 + (rf64 ? 36 : 0) + (junk > 0 ? 8 + junk : 0);
  const std::uint64_t outer = room - 8 + dataSize + (dataSize & 1U);
  Bytes out = testing::ToBytes(rf64 ? "RF64" : "RIFF");
  testing::Put32(out, rf64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(outer));
  testing::Append(out, testing::ToBytes("WAVE"));
  if (rf64) {
    testing::Append(out, testing::ToBytes("ds64"));
    testing::Put32(out, 28);
    Put64(out, outer);
    Put64(out, dataSize);
    Put64(out, dataSize / 4);
    testing::Put32(out, 0);
  }
  testing::Append(out, Chunk("fmt ", Format{}.Body()));
  if (junk > 0) testing::Append(out, Chunk("JUNK", Bytes(junk)));
  testing::Append(out, testing::ToBytes("data"));
  testing::Put32(out, rf64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(dataSize));
  return out;
}

// Plain RIFF up to the largest outer size the 32-bit field holds, RF64 from
// one byte more: the pad byte of odd-sized data counts.
TEST(WaveWrite, HeaderTurnsRf64WhereTheSizesNeedIt) {
  const struct {
    const char* name;
    std::uint64_t dataSize;
    bool rf64;
  } cases[] = {
      {"largest plain", 0xFFFFFFFFU - 37, false},
      {"odd: its pad byte passes the limit", 0xFFFFFFFFU - 36, true},
      {"one byte more", 0xFFFFFFFFU - 35, true},
      {"data beyond 32 bits", (std::uint64_t{1} << 32) + 4, true},
      {"five gibibytes", std::uint64_t{5} << 30, true},
  };
  for (const auto& c : cases) {
    const WaveFile wave = SizedPcm(c.dataSize);
    const OutputLayout layout(wave);
    EXPECT_EQ(HeaderOf(wave), PcmHeader(c.dataSize, c.rf64)) << c.name;
    EXPECT_EQ(layout.NeedsRf64(layout.MinimalRoom()), c.rf64) << c.name;
    EXPECT_EQ(layout.OuterSize(layout.MinimalRoom()), (c.rf64 ? 80U : 44U) - 8 + c.dataSize + (c.dataSize & 1U))
        << c.name;
  }
}

// Beyond 4 GiB the output is RF64 whatever the outer id of the wave that
// gives its header: BW64, which sox and libsndfile do not open, is read but
// never written.
TEST(WaveWrite, Bw64WaveIsWrittenAsRf64) {
  for (const std::uint64_t dataSize : {std::uint64_t{4000}, std::uint64_t{5} << 30}) {
    WaveFile wave = SizedPcm(dataSize);
    wave.riffId = MakeChunkId("BW64");
    EXPECT_EQ(HeaderOf(wave), PcmHeader(dataSize, dataSize > 4000)) << dataSize;
  }
}

// A lone wave that keeps its fact chunk: in RF64 the ds64 chunk holds the
// whole sample count, and the fact chunk's 32-bit field says 0xFFFFFFFF
// where the count needs more.
TEST(WaveWrite, Rf64SampleCountComesFromTheFactChunk) {
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(2, 1)};
  Bytes fact;
  testing::Put32(fact, 0);
  const Bytes file = RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", {})});
  MemorySource source(file);
  WaveFile wave(source, "in.wav");
  wave.dataSize = std::uint64_t{5} << 30;
  for (const std::uint64_t count : {std::uint64_t{1000}, (std::uint64_t{1} << 32) + 5}) {
    wave.factSampleCount = count;
    const Bytes header = HeaderOf(wave);
    ASSERT_EQ(header.size(), 12U + 36U + 28U + 12U + 8U);
    EXPECT_EQ(le::Get64(header, 36), count);
    EXPECT_EQ(le::Get32(header, 12 + 36 + 28 + 8), count > 0xFFFFFFFFU ? 0xFFFFFFFFU : count);
  }
  // A small wave whose count needs more than 32 bits (a long ADPCM take)
  // is RF64 too: a plain header would lose the count.
  wave.dataSize = 1000;
  wave.factSampleCount = (std::uint64_t{1} << 32) + 5;
  const Bytes header = HeaderOf(wave);
  ASSERT_EQ(header.size(), 12U + 36U + 28U + 12U + 8U);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), testing::ToBytes("RF64"));
  EXPECT_EQ(le::Get64(header, 36), wave.factSampleCount);
  wave.factSampleCount = 0xFFFFFFFF;
  const Bytes plain = HeaderOf(wave);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), testing::ToBytes("RIFF"));
}

// A wave without a fact chunk (every joined wave) beyond 4 GiB: the ds64
// chunk counts the sample frames its samples decode to, as the markers
// count them, not its blocks; 0 (count them yourselves) where the format
// does not tell.
TEST(WaveWrite, Rf64SampleCountOfAJoinIsItsFrames) {
  // Samples per block, the first two extra format bytes, as ffmpeg and sox
  // write them.
  auto perBlock = [](std::uint16_t samples) {
    Bytes field;
    testing::Put16(field, samples);
    return field;
  };
  const std::uint64_t blocks = (std::uint64_t{5} << 30) / 1024;
  const struct {
    const char* name;
    Format format;
    std::uint64_t dataSize;
    std::uint64_t count;
  } cases[] = {
      {"ImaAdpcm1024ByteBlocks",
       Format{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = perBlock(2041), .blockAlign = 1024},
       blocks * 1024, blocks * 2041},
      // The bytes after the last whole block count for nothing.
      {"MsAdpcmAndABrokenBlock",
       Format{.tag = 0x02, .channels = 1, .rate = 8000, .bits = 4, .extra = perBlock(2036), .blockAlign = 1024},
       blocks * 1024 + 100, blocks * 2036},
      {"Gsm", Format{.tag = 0x31, .channels = 1, .rate = 8000, .bits = 0, .extra = perBlock(320), .blockAlign = 65},
       std::uint64_t{65} * 70000000, std::uint64_t{320} * 70000000},
      {"Pcm", Format{}, std::uint64_t{5} << 30, (std::uint64_t{5} << 30) / 4},
      {"G726NoCount", Format{.tag = 0x45, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{}, .blockAlign = 1},
       std::uint64_t{5} << 30, 0},
  };
  for (const auto& c : cases) {
    const Bytes file = RiffWave({Chunk("fmt ", c.format.Body()), Chunk("data", {})});
    MemorySource source(file);
    WaveFile wave(source, "in.wav");
    wave.dataSize = c.dataSize;
    const Bytes header = HeaderOf(wave);
    ASSERT_EQ(Bytes(header.begin(), header.begin() + 4), testing::ToBytes("RF64")) << c.name;
    EXPECT_EQ(le::Get64(header, 28), c.dataSize) << c.name;
    EXPECT_EQ(le::Get64(header, 36), c.count) << c.name;
  }
}

// A header fills its room exactly, or with a JUNK chunk of at least its own
// 8 bytes for the rest. (Every room a writer keeps is even, as every
// chunk's size with its pad byte is.)
TEST(WaveWrite, LargerRoomBecomesAJunkChunk) {
  for (const bool rf64 : {false, true}) {
    const WaveFile wave = SizedPcm(rf64 ? std::uint64_t{6} << 30 : 4000);
    const OutputLayout layout(wave);
    const std::uint64_t need = layout.MinimalRoom();
    EXPECT_EQ(need, rf64 ? 80U : 44U);
    for (std::uint64_t room = need - 36; room <= need + 10; room += 2) {
      const bool fits = room == need || room >= need + 8;
      EXPECT_EQ(layout.Fits(room), fits) << rf64 << " " << room;
      if (fits) {
        EXPECT_EQ(layout.Header(room).size(), room) << rf64 << " " << room;
      } else {
        EXPECT_THROW(layout.Header(room), std::logic_error) << rf64 << " " << room;
      }
    }
    EXPECT_EQ(layout.Header(need + 8 + 4044), PcmHeader(wave.dataSize, rf64, 4044));
  }
  // More room can push a plain output past the limit: then it is RF64, and
  // the plain header no longer fits.
  const WaveFile edge = SizedPcm(0xFFFFFFFFU - 37);
  const OutputLayout layout(edge);
  EXPECT_FALSE(layout.NeedsRf64(44));
  EXPECT_TRUE(layout.NeedsRf64(44 + 8));
  EXPECT_FALSE(layout.Fits(44 + 8));
}

// How far a header's room grows to fit: by bytes, or by whole blocks where
// the file system inserts them. More room can push a plain output past the
// limit, making it RF64: by bytes, when the plain header no longer fits; by
// blocks, never where bytes would have kept it plain.
TEST(WaveWrite, RoomGrowsUntilTheHeaderFits) {
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::uint64_t kLargest = 0xFFFFFFFFU - 37;  // plain with a 44-byte header, and no more
  const struct {
    const char* name;
    std::uint64_t dataSize;
    std::uint64_t room;
    std::uint64_t unit;
    std::optional<std::uint64_t> grown;
  } cases[] = {
      {"fits: bytes", 4000, 44, 0, 44},
      {"fits: blocks", 4000, 44, kBlock, 44},
      {"fits with junk", 4000, 52, kBlock, 52},
      {"short: bytes", 4000, 8, 0, 44},
      {"short: blocks", 4000, 8, kBlock, 8 + kBlock},
      {"short of a junk chunk: bytes", 4000, 46, 0, 52},
      {"short of a junk chunk: blocks", 4000, 46, kBlock, 46 + kBlock},
      {"rf64 short: bytes", std::uint64_t{6} << 30, 44, 0, 80},
      {"rf64 short: blocks", std::uint64_t{6} << 30, 8, kBlock, 8 + kBlock},
      {"rf64 from the start: two blocks", std::uint64_t{6} << 30, 8, 64, 8 + 2 * 64},
      {"at the limit: bytes", kLargest, 8, 0, 44},
      {"junk would pass the limit: rf64", kLargest, 52, 0, 80},
      {"blocks would pass the limit", kLargest, 8, kBlock, std::nullopt},
      {"blocks stay below the limit", 0xFFFFFFFFU - kBlock - 1, 8, kBlock, 8 + kBlock},
      {"one byte more, and its pad byte: past it", 0xFFFFFFFFU - kBlock, 8, kBlock, std::nullopt},
  };
  for (const auto& c : cases) {
    const WaveFile wave = SizedPcm(c.dataSize);
    const OutputLayout layout(wave);
    const std::optional<std::uint64_t> grown = layout.RoomFor(c.room, c.unit);
    EXPECT_EQ(grown, c.grown) << c.name;
    if (!grown) continue;
    EXPECT_TRUE(layout.Fits(*grown)) << c.name;
    if (c.unit > 0) {
      EXPECT_EQ((*grown - c.room) % c.unit, 0U) << c.name;
    }
    // The header in that room, with the samples after it (zeros, as a
    // sparse file holds them), loads back: a reader skips the JUNK chunk
    // and finds the samples right after the header.
    const Bytes header = layout.Header(*grown);
    ASSERT_EQ(header.size(), *grown) << c.name;
    const std::uint64_t total = *grown + c.dataSize + (c.dataSize & 1U);
    testing::SparseSource source(header, total);
    const WaveFile loaded(source, "out.wav");
    EXPECT_EQ(loaded.riffSize, total - 8) << c.name;
    EXPECT_EQ(loaded.dataSize, c.dataSize) << c.name;
    EXPECT_EQ(loaded.samples, (std::vector<SamplePiece>{{"out.wav", {}, *grown, c.dataSize}})) << c.name;
  }
}

// After the data: the pad byte of odd-sized data, then the markers' cue
// chunk and their labels.
TEST(WaveWrite, TrailerHoldsThePadByteAndTheMarkers) {
  const WaveFile even = SizedPcm(4000), odd = SizedPcm(4001);
  EXPECT_EQ(OutputLayout(even).Trailer(), Bytes());
  EXPECT_EQ(OutputLayout(odd).Trailer(), Bytes{std::byte{0}});

  // A join marker: the first frame of a wave, labelled with its path.
  auto marker = [](std::uint64_t frame, const std::string& path) {
    CuePoint point;
    point.frame = frame;
    point.label = path;
    return point;
  };
  CueList markers;
  EXPECT_EQ(markers.Hold(marker(0, "a.wav")), CueList::Held::kYes);
  EXPECT_EQ(markers.Hold(marker(1000, "dir/bb.wav")), CueList::Held::kYes);
  // A frame a cue point cannot hold is refused, and the point kept as it
  // was for the warning.
  CuePoint far = marker(std::uint64_t{1} << 32, "far.wav");
  EXPECT_EQ(markers.Hold(std::move(far)), CueList::Held::kBeyondCuePoint);
  EXPECT_EQ(far, marker(std::uint64_t{1} << 32, "far.wav"));
  const OutputLayout layout(odd, markers);
  Bytes cue;
  testing::Put32(cue, 2);
  for (const auto& [id, frame] : {std::pair{1U, 0U}, std::pair{2U, 1000U}}) {
    testing::Put32(cue, id);
    testing::Put32(cue, frame);
    testing::Append(cue, testing::ToBytes("data"));
    testing::Put32(cue, 0);
    testing::Put32(cue, 0);
    testing::Put32(cue, frame);
  }
  Bytes label1, label2;
  testing::Put32(label1, 1);
  testing::Append(label1, testing::ToBytes(std::string_view("a.wav", 6)));
  testing::Put32(label2, 2);
  testing::Append(label2, testing::ToBytes(std::string_view("dir/bb.wav", 11)));
  Bytes adtl = testing::ToBytes("adtl");
  testing::Append(adtl, Chunk("labl", label1));
  testing::Append(adtl, Chunk("labl", label2));
  Bytes expected{std::byte{0}};
  testing::Append(expected, Chunk("cue ", cue));
  testing::Append(expected, Chunk("LIST", adtl));
  EXPECT_EQ(layout.Trailer(), expected);
  EXPECT_EQ(layout.OuterSize(44), 36U + 4001U + expected.size());

  // Without samples, nothing follows the data chunk: ffmpeg reads a data
  // chunk of size 0 to the end of the file, and would decode the markers.
  const WaveFile empty = SizedPcm(0);
  CueList atTheStart;
  EXPECT_EQ(atTheStart.Hold(marker(0, "a.wav")), CueList::Held::kYes);
  EXPECT_EQ(atTheStart.Hold(marker(0, "b.wav")), CueList::Held::kYes);
  const OutputLayout none(empty, atTheStart);
  EXPECT_EQ(none.Trailer(), Bytes());
  EXPECT_EQ(none.OuterSize(44), 36U);
}

TEST(WaveWrite, FailedCreateOrWriteReportsTheSystemText) {
  ScratchDir dir;
  testing::WriteFile(dir / "in.wav", testing::CanonicalWave(Format{}, Pattern(100, 1)));
  std::filesystem::create_directory(dir / "folder");
  std::vector<std::pair<std::string, int>> cases = {
      {dir / "missing/out.wav", testing::kErrors.missingFolder},
      {dir / "folder", testing::kErrors.folderAsFile},
      {(dir / "in.wav") + "/out.wav", testing::kErrors.fileAsFolder},
  };
#ifndef _WIN32
  cases.emplace_back("/dev/full", ENOSPC);
#endif
  for (const auto& [output, code] : cases) {
    // Whether examining the path or writing it fails, the input joins and
    // the system's text tells why the output could not be written.
    try {
      Save(output, {dir / "in.wav", dir / "in.wav"});
      ADD_FAILURE() << output << ": saved";
    } catch (const os::SystemError& e) {
      EXPECT_EQ(e.what(), testing::ErrorText(code)) << output;
    }
  }
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"folder", "in.wav"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

#ifndef _WIN32
// A pipe cannot be replaced, only written to: at the end, from the inputs.
TEST(WaveWrite, PipeIsWrittenDirectly) {
  ScratchDir dir;
  const Bytes a = Pattern(3 << 20, 1), b = Pattern(1000, 2);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = testing::ReadFile(dir / "pipe"); });
  try {
    Save(dir / "pipe", {dir / "a.wav", dir / "b.wav"});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    // A reader still waiting for a writer gets one, and the end of the pipe.
    const int release = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) ::close(release);
  }
  reader.join();
  Bytes both = a;
  testing::Append(both, b);
  EXPECT_EQ(received, testing::CanonicalWave(Format{}, both));
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "pipe"}));
}
#endif

}  // namespace
}  // namespace tandrel
