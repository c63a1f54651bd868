// The join session: what each entry becomes, the bytes of the output it
// writes, and what happens when writing the output fails at each step.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "output_doubles.h"
#include "test_support.h"
#include "wave/join_session.h"
#include "wave/message_text.h"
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

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) testing::Append(all, part);
  return all;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Format Extensible24() {
  return Format{.tag = 0xFFFE, .channels = 2, .rate = 44100, .bits = 24,
                .extra = testing::ExtensibleExtra(24, 0x3, 1)};
}

// How a test writes the output: to a file, or in place to memory, as to a
// pipe.
enum class Kind { kFile, kInPlace };

// Joins the files `paths` (the first is the first wave) into `output`,
// written as `kind` says; returns each entry's result.
struct Join {
  std::vector<EntryResult> results;
  JoinSession::Written written;
  Bytes bytes;  // what was written
};

Join JoinFiles(Kind kind, const std::string& output, const std::vector<std::string>& paths,
               JoinSession::Options options = {}) {
  Join join;
  os::OutputTarget target = os::ExamineOutput(output);
  if (kind == Kind::kInPlace) {
    target.kind = os::OutputTarget::Kind::kInPlace;
    options.openOutput = [&join](const os::OutputTarget& t) -> std::unique_ptr<os::OutputFile> {
      return std::make_unique<testing::MemoryOutput>(t, join.bytes);
    };
  }
  JoinSession session(target, options);
  join.results.push_back(session.First(paths.at(0)));
  for (std::size_t i = 1; i < paths.size(); ++i) join.results.push_back(session.Add(paths[i]));
  join.written = session.Finish();
  if (kind == Kind::kFile) join.bytes = testing::ReadFile(output);
  return join;
}

class Session : public ::testing::TestWithParam<Kind> {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    testing::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  std::string Out() const { return dir_ / "out.wav"; }

  ScratchDir dir_;
};

TEST_P(Session, SamplesEndToEndUnderTheLaterHeader) {
  const Bytes a = Pattern(600, 1), b = Pattern(300, 2);
  const Format later{.tag = 1, .channels = 2, .rate = 48000, .bits = 16};
  // The later wave's format differs only in what is not compared (a byte
  // rate of its own), and has a chunk the output leaves out.
  Bytes laterFile = RiffWave({Chunk("fmt ", later.Body()), Chunk("LIST", Pattern(6, 2)), Chunk("data", b)});
  laterFile[28] = std::byte{0x99};
  const Join join =
      JoinFiles(GetParam(), Out(), {Write("a.wav", testing::CanonicalWave(Format{.rate = 48000}, a)), Write("b.wav", laterFile)});
  Bytes expected = testing::CanonicalWave(later, Joined({a, b}));
  expected[28] = std::byte{0x99};
  EXPECT_EQ(join.bytes, expected);

  ASSERT_EQ(join.results.size(), 2U);
  EXPECT_TRUE(join.results[0].joined);
  EXPECT_EQ(join.results[1].startByte, 600U);
  EXPECT_EQ(join.results[1].bytes, 300U);
  EXPECT_EQ(join.results[1].startFrame, 150U);
  EXPECT_EQ(join.results[1].frames, 75U);
  EXPECT_FALSE(join.written.rf64);
}

// A fact chunk counts the samples of its own wave: a lone first wave keeps
// it, a join has none.
TEST_P(Session, FactChunkOnlyForALoneFirstWave) {
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}}};
  Bytes fact;
  testing::Put32(fact, 1010);
  const Bytes a = Pattern(512, 1), b = Pattern(256, 2);
  const std::string first = Write("a.wav", RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", a)}));
  const std::string second = Write("b.wav", RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", b)}));

  EXPECT_EQ(JoinFiles(GetParam(), Out(), {first}).bytes,
            RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("fact", fact), Chunk("data", a)}));
  EXPECT_EQ(JoinFiles(GetParam(), Out(), {first, second}).bytes,
            RiffWave({Chunk("fmt ", adpcm.Body()), Chunk("data", Joined({a, b}))}));
}

TEST_P(Session, SameFileTwiceDoublesItsSamples) {
  const Bytes a = Pattern(600, 1);
  const std::string path = Write("a.wav", testing::CanonicalWave(Format{}, a));
  EXPECT_EQ(JoinFiles(GetParam(), Out(), {path, path, path}).bytes, testing::CanonicalWave(Format{}, Joined({a, a, a})));
}

// A refused entry leaves the join as it was: the next wave joins where the
// refused one would have.
TEST_P(Session, RefusedEntryChangesNothing) {
  const Bytes a = Pattern(600, 1), b = Pattern(300, 2);
  const Join join = JoinFiles(GetParam(), Out(),
                        {Write("a.wav", testing::CanonicalWave(Format{}, a)),
                         Write("mono.wav", testing::CanonicalWave(Format{.channels = 1}, Pattern(50, 3))),
                         dir_ / "missing.wav", Write("b.wav", testing::CanonicalWave(Format{}, b))});
  EXPECT_EQ(join.bytes, testing::CanonicalWave(Format{}, Joined({a, b})));
  ASSERT_EQ(join.results.size(), 4U);
  EXPECT_FALSE(join.results[1].joined);
  EXPECT_EQ(join.results[1].error, "Can't concatenate waves with different channel counts");
  EXPECT_FALSE(join.results[2].joined);
  EXPECT_EQ(join.results[2].error, testing::ErrorText(testing::kErrors.missingFile));
  EXPECT_TRUE(join.results[3].joined);
  EXPECT_EQ(join.results[3].startByte, 600U);
}

// Plain and extensible waves of the same samples join; the output takes the
// last one's header. A header that grows is made room for by moving the
// bytes, so a small join is the same on every file system; one that shrinks
// leaves a JUNK chunk in a file written as it grew.
TEST_P(Session, EquivalentLayoutsUnderTheLastHeader) {
  const Bytes a = Pattern(600, 1), b = Pattern(300, 2), c = Pattern(900, 3);
  const Format plain{.channels = 2, .bits = 24};
  const std::string pa = Write("a.wav", testing::CanonicalWave(plain, a));
  const std::string pb = Write("b.wav", testing::CanonicalWave(Extensible24(), b));
  const std::string pc = Write("c.wav", testing::CanonicalWave(plain, c));
  EXPECT_EQ(JoinFiles(GetParam(), Out(), {pa, pb}).bytes, testing::CanonicalWave(Extensible24(), Joined({a, b})));
  const Bytes shrunk = JoinFiles(GetParam(), Out(), {pb, pa, pc}).bytes;
  EXPECT_EQ(testing::WithoutJunk(shrunk), testing::CanonicalWave(plain, Joined({b, a, c})));
  if (GetParam() == Kind::kFile) {
    EXPECT_EQ(shrunk.size(), testing::CanonicalWave(Extensible24(), Joined({b, a, c})).size());
  }
}

// A wave that ends inside a sample frame would shift every frame after it:
// the incomplete frame is left out when another wave follows, and the last
// wave keeps its bytes as read.
TEST_P(Session, IncompleteFrameBeforeAnotherWaveIsLeftOut) {
  const Bytes a = Pattern(1003, 1), b = Pattern(400, 2), c = Pattern(7, 3);
  const Join join = JoinFiles(GetParam(), Out(),
                        {Write("a.wav", testing::CanonicalWave(Format{}, a)),
                         Write("b.wav", testing::CanonicalWave(Format{}, b)),
                         Write("c.wav", testing::CanonicalWave(Format{}, c))});
  // 1,407 bytes of data: a pad byte follows them.
  EXPECT_EQ(join.bytes, RiffWave({Chunk("fmt ", Format{}.Body()), Chunk("data", Joined({Slice(a, 0, 1000), b, c}))}));
  ASSERT_EQ(join.results.size(), 3U);
  EXPECT_EQ(join.results[1].warnings,
            std::vector<std::string>{"Warning: " + (dir_ / "a.wav") + ": 3 bytes after the last whole sample frame left out"});
  EXPECT_TRUE(join.results[2].warnings.empty());
  EXPECT_EQ(join.results[1].startByte, 1000U);
  EXPECT_EQ(join.results[2].startFrame, 350U);
}

// A warning quotes a wave by its name as the playlist writes it, made
// printable: no control byte a line holds reaches a terminal as it is.
TEST(SessionWarnings, QuoteNamesPrintably) {
  ScratchDir dir;
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, Pattern(1003, 1)));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, Pattern(400, 2)));
  JoinSession session(os::ExamineOutput(dir / "out.wav"), {});
  ASSERT_TRUE(session.First(dir / "a.wav", "tab\there\x1B[2J\x7F.wav").joined);
  EXPECT_EQ(session.Add(dir / "b.wav", "b.wav").warnings,
            std::vector<std::string>{
                "Warning: tab\\x09here\\x1b[2J\\x7f.wav: 3 bytes after the last whole sample frame left out"});
  session.Finish();
}

TEST(MessageText, PrintableWritesControlBytesAsEscapes) {
  const struct {
    std::string text;
    std::string printable;
  } cases[] = {
      {"", ""},
      {"ch01.wav", "ch01.wav"},
      {"/music/Bj\xC3\xB6rk \\x41.wav", "/music/Bj\xC3\xB6rk \\x41.wav"},  // UTF-8 and backslashes as they are
      {"\xFF\x80", "\xFF\x80"},
      {std::string("RIFF\x01\x02\x00\x00WAVE", 12), "RIFF\\x01\\x02\\x00\\x00WAVE"},
      {"a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
      {"\x1B[31m\x07\x7F", "\\x1b[31m\\x07\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.printable) << c.printable;
}

// Block codecs place waves by the sample frames their blocks decode to.
TEST_P(Session, BlockCodecsArePlacedInSampleFrames) {
  // IMA ADPCM, mono: 256-byte blocks of 505 samples.
  const Format ima{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}},
                   .blockAlign = 256};
  const std::string a = Write("a.wav", RiffWave({Chunk("fmt ", ima.Body()), Chunk("data", Pattern(22 * 256, 1))}));
  const std::string b = Write("b.wav", RiffWave({Chunk("fmt ", ima.Body()), Chunk("data", Pattern(3 * 256, 2))}));
  const Join join = JoinFiles(GetParam(), Out(), {a, b, a}, {.markers = true});
  ASSERT_EQ(join.results.size(), 3U);
  EXPECT_EQ(join.results[1].startFrame, 22U * 505U);
  EXPECT_EQ(join.results[2].startFrame, 25U * 505U);
  EXPECT_EQ(join.results[2].frames, 22U * 505U);
  // The cue points say so too, right after the samples.
  const std::size_t trailerStart = 8 + 4 + 8 + ima.Body().size() + 8 + 47 * 256;
  ASSERT_LT(trailerStart, join.bytes.size());
  Bytes expectedCue = testing::ToBytes("cue ");
  testing::Put32(expectedCue, 4 + 3 * 24);
  testing::Put32(expectedCue, 3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t frame = std::vector<std::uint32_t>{0, 22 * 505, 25 * 505}[i];
    testing::Put32(expectedCue, i + 1);
    testing::Put32(expectedCue, frame);
    testing::Append(expectedCue, testing::ToBytes("data"));
    testing::Put32(expectedCue, 0);
    testing::Put32(expectedCue, 0);
    testing::Put32(expectedCue, frame);
  }
  EXPECT_EQ(Slice(join.bytes, trailerStart, expectedCue.size()), expectedCue);
}

// A format whose frames cannot be counted places no wave after it rather
// than a wrong one.
TEST_P(Session, UncountableFramesPlaceNothingAfterThem) {
  const Format mp3{.tag = 0x55, .channels = 2, .rate = 44100, .bits = 0, .extra = Pattern(12, 1), .blockAlign = 1};
  const std::string a = Write("a.wav", RiffWave({Chunk("fmt ", mp3.Body()), Chunk("data", Pattern(417, 1))}));
  const Join join = JoinFiles(GetParam(), Out(), {a, a}, {.markers = true});
  ASSERT_EQ(join.results.size(), 2U);
  EXPECT_EQ(join.results[0].startFrame, 0U);
  EXPECT_EQ(join.results[0].frames, std::nullopt);
  EXPECT_EQ(join.results[1].startFrame, std::nullopt);
  EXPECT_TRUE(join.results[1].joined);
  EXPECT_EQ(join.results[1].startByte, 417U);
}

// A wave's own title, read only when asked: for every wave that loads,
// joined or refused. A broken INFO list fails no entry.
TEST_P(Session, TitlesOnlyWhenAsked) {
  auto info = [](const Bytes& subchunks) {
    Bytes body = testing::ToBytes("INFO");
    testing::Append(body, subchunks);
    return Chunk("LIST", body);
  };
  const Bytes a = Pattern(600, 1), b = Pattern(300, 2);
  const Format mono{.channels = 1};
  const std::vector<std::string> paths = {
      Write("a.wav", RiffWave({Chunk("fmt ", Format{}.Body()), info(Chunk("INAM", testing::ToBytes("Opening"))),
                               Chunk("data", a)})),
      Write("mono.wav", RiffWave({Chunk("fmt ", mono.Body()), Chunk("data", Pattern(50, 3)),
                                  info(Chunk("INAM", testing::ToBytes("Mono")))})),
      Write("plain.wav", testing::CanonicalWave(Format{}, b)),
      Write("broken.wav", RiffWave({Chunk("fmt ", Format{}.Body()), Chunk("data", b),
                                    info(Joined({Chunk("ICMT", testing::ToBytes("x"), 0xFFFFFF, false),
                                                 Chunk("INAM", testing::ToBytes("Hidden"))}))})),
      dir_ / "missing.wav"};
  const Join titled = JoinFiles(GetParam(), Out(), paths, {.readTitles = true});
  const std::vector<std::optional<std::string>> titles = {"Opening", "Mono", std::nullopt, std::nullopt,
                                                          std::nullopt};
  const std::vector<bool> joined = {true, false, true, true, false};
  ASSERT_EQ(titled.results.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(titled.results[i].title, titles[i]) << paths[i];
    EXPECT_EQ(titled.results[i].joined, joined[i]) << paths[i];
  }
  EXPECT_EQ(testing::DataChunkOf(titled.bytes), Joined({a, b, b}));
  for (const EntryResult& result : JoinFiles(GetParam(), Out(), paths).results) EXPECT_EQ(result.title, std::nullopt);
}

// CD audio as a disc holds it: each wave, the last one too, ends on a CD
// sector (588 frames) with zero bytes, so every wave starts on one.
TEST_P(Session, CdSectorsEndEachWaveOnASector) {
  const Format cd{.tag = 1, .channels = 2, .rate = 44100, .bits = 16};
  const std::size_t fourSeconds = 4 * 44100;
  const Bytes w1 = Pattern((fourSeconds - 1) * 4, 1), w2 = Pattern(100 * 4 + 2, 2), w3 = Pattern(fourSeconds * 4, 3),
              w4 = Pattern(700 * 4 + 1, 4);
  const std::vector<std::string> paths = {
      Write("w1.wav", testing::CanonicalWave(cd, w1)), Write("w2.wav", testing::CanonicalWave(cd, w2)),
      Write("w3.wav", testing::CanonicalWave(cd, w3)),
      Write("mono.wav", testing::CanonicalWave(Format{.channels = 1}, Pattern(400, 5))),
      Write("w4.wav", testing::CanonicalWave(cd, w4))};
  const Bytes data =
      Joined({w1, Bytes(1 * 4), Slice(w2, 0, 400), Bytes(488 * 4), w3, Slice(w4, 0, 700 * 4), Bytes(476 * 4)});
  auto warning = [](const std::string& path, const std::string& text) { return "Warning: " + path + ": " + text; };
  const std::vector<std::vector<std::string>> warnings = {
      {warning(paths[0], "1 frames of silence added to end on a CD sector")},
      {warning(paths[1], "2 bytes after the last whole sample frame left out"),
       warning(paths[1], "488 frames of silence added to end on a CD sector"),
       warning(paths[1], "track of 0.01 s is shorter than the 4 s a disc allows")},
      {},
      {},
      {warning(paths[4], "1 bytes after the last whole sample frame left out"),
       warning(paths[4], "476 frames of silence added to end on a CD sector"),
       warning(paths[4], "track of 0.02 s is shorter than the 4 s a disc allows")}};
  const std::vector<std::optional<std::uint64_t>> starts = {0, fourSeconds, fourSeconds + 588, std::nullopt,
                                                            2 * fourSeconds + 588};
  const std::vector<std::uint64_t> silences = {1, 488, 0, 0, 476};
  // With keepMetadata the first wave waits for the second before it is
  // copied.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keepMetadata" : "plain");
    const Join join = JoinFiles(GetParam(), Out(), paths, {.markers = true, .keepMetadata = keep, .cdSectors = true});
    ASSERT_EQ(join.results.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      const EntryResult& result = join.results[i];
      EXPECT_EQ(result.joined, i != 3);
      EXPECT_EQ(result.warnings, warnings[i]);
      if (!result.joined) {
        EXPECT_EQ(result.error, "Can't concatenate waves with different channel counts");
        continue;
      }
      EXPECT_EQ(result.startFrame, starts[i]);
      EXPECT_EQ(*result.startFrame % 588, 0U);
      EXPECT_EQ(result.startByte, *starts[i] * 4);
      EXPECT_EQ(result.silenceAfter, silences[i]);
    }
    EXPECT_EQ(testing::DataChunkOf(join.bytes), data);
    EXPECT_EQ(data.size() % (588 * 4), 0U);
  }
  // Nothing else in the output: no fact chunk from a first wave that had
  // one, even left alone, which is padded too.
  Bytes fact;
  testing::Put32(fact, 700);
  const std::string withFact =
      Write("fact.wav", RiffWave({Chunk("fmt ", cd.Body()), Chunk("fact", fact), Chunk("data", w4)}));
  EXPECT_EQ(JoinFiles(GetParam(), Out(), {withFact}, {.cdSectors = true}).bytes,
            testing::CanonicalWave(cd, Joined({Slice(w4, 0, 700 * 4), Bytes(476 * 4)})));
  EXPECT_EQ(JoinFiles(GetParam(), Out(), {withFact, paths[2]}, {.cdSectors = true}).bytes,
            testing::CanonicalWave(cd, Joined({Slice(w4, 0, 700 * 4), Bytes(476 * 4), w3})));
}

// Only CD audio starts a join for a disc; the same samples written as
// WAVE_FORMAT_EXTENSIBLE are CD audio too.
TEST_P(Session, CdSectorsRefuseAFirstWaveThatIsNoCdAudio) {
  const struct {
    const char* name;
    Format format;
  } refused[] = {
      {"Mono", Format{.channels = 1}},
      {"48kHz", Format{.rate = 48000}},
      {"24Bit", Format{.bits = 24}},
      {"8Bit", Format{.bits = 8}},
      {"Float", Format{.tag = 3, .bits = 32, .extra = Bytes{}}},
  };
  for (const auto& c : refused) {
    const std::string path = Write(std::string(c.name) + ".wav", testing::CanonicalWave(c.format, Pattern(2352, 1)));
    JoinSession session(os::ExamineOutput(Out()), {.cdSectors = true});
    const EntryResult first = session.First(path);
    EXPECT_FALSE(first.joined) << c.name;
    EXPECT_EQ(first.error, "--cd joins CD audio only (44,100 Hz, 16-bit stereo)") << c.name;
  }
  const Format extensible{.tag = 0xFFFE, .channels = 2, .rate = 44100, .bits = 16,
                          .extra = testing::ExtensibleExtra(16, 0x3, 1)};
  const Bytes samples = Pattern(588 * 4, 2);
  const Join join =
      JoinFiles(GetParam(), Out(), {Write("ext.wav", testing::CanonicalWave(extensible, samples))}, {.cdSectors = true});
  EXPECT_TRUE(join.results[0].joined);
  EXPECT_EQ(join.bytes, testing::CanonicalWave(extensible, samples));
  // A gap filled with silence would move the waves after it off their
  // sectors.
  EXPECT_THROW(JoinSession(os::ExamineOutput(Out()), {.fillGaps = true, .cdSectors = true}), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Output, Session, ::testing::Values(Kind::kFile, Kind::kInPlace),
                         [](const auto& param) { return param.param == Kind::kFile ? "File" : "InPlace"; });

// A failure of any step of writing the output: the run reports every entry,
// ends with status 2 and the system's text, and leaves what the output path
// named as it was, with no temporary file beside it. Once the output is in
// place, a folder that cannot be synced only warns.
struct FaultCase {
  const char* name;
  testing::Operation operation;
  int nth;
  bool replacing;  // an output file exists before the run
  bool saved;      // the output is in place at the end
  bool sync = false;  // --sync
};

class OutputFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OutputFault, LosesNothing) {
  const FaultCase& c = GetParam();
  ScratchDir dir;
  const Bytes a = Pattern(1 << 20, 1), b = Pattern(64 << 10, 2);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteText(dir / "list.txt", "title\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n" + (dir / "b.wav") + "\n");
  const Bytes old = testing::ToBytes("what was there before");
  if (c.replacing) testing::WriteFile(dir / "out.wav", old);

  const int code = EIO;
  testing::FaultPlan plan(c.operation, c.nth, code);
  std::ostringstream out, err;
  std::vector<std::string> args = {"tandrel", dir / "list.txt", dir / "out.wav"};
  if (c.sync) args.insert(args.begin() + 1, "--sync");
  const int status = tandrel::Run(args, out, err, RunContext{.openOutput = plan.Opener()});
  EXPECT_EQ(plan.calls(), c.nth) << "the planned call was never made";
  const std::string reports = "Concatting file " + (dir / "b.wav") + ": ok.\n";
  EXPECT_EQ(out.str(), reports + reports);
  if (c.saved) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err.str(), "Warning: " + (dir / "out.wav") + " was saved, but its folder could not be synced to the disk: " +
                             testing::ErrorText(code) + "\n");
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, Joined({a, b, b})));
  } else {
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.str(), "Can't write " + (dir / "out.wav") + ": " + testing::ErrorText(code) + "\n");
    if (c.replacing) {
      EXPECT_EQ(testing::ReadFile(dir / "out.wav"), old);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
  }
  std::vector<std::string> expected = {"a.wav", "b.wav", "list.txt"};
  if (c.saved || c.replacing) expected.push_back("out.wav");
  EXPECT_EQ(dir.Listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OutputFault,
    ::testing::Values(FaultCase{"FirstCopy", testing::Operation::kCopy, 1, false, false},
                      FaultCase{"CopyMidEntry", testing::Operation::kCopy, 2, true, false},
                      FaultCase{"HeaderWrite", testing::Operation::kWriteAt, 1, true, false},
                      FaultCase{"TrailerWrite", testing::Operation::kWriteAt, 2, false, false},
                      FaultCase{"Sync", testing::Operation::kSync, 1, true, false, true},
                      FaultCase{"NewFileSync", testing::Operation::kSync, 1, false, false, true},
                      FaultCase{"StartSync", testing::Operation::kStartSync, 1, true, false},
                      FaultCase{"Rename", testing::Operation::kPutInPlace, 1, true, false},
                      FaultCase{"NewFileRename", testing::Operation::kPutInPlace, 1, false, false},
                      FaultCase{"FolderSync", testing::Operation::kSyncFolder, 1, true, true, true}),
    testing::CaseName());

// A header that grows in a large output: whole blocks inserted where the
// file system can, the bytes moved where it refuses, and a failure that is
// no refusal ends the run.
TEST(OutputFault, GrowingHeaderTakesBlocksOrMovesTheBytes) {
  ScratchDir dir;
  const Bytes a = Pattern(300 << 10, 1), b = Pattern(600, 2);
  const Format plain{.channels = 2, .bits = 24};
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(plain, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Extensible24(), b));
  const Bytes expected = testing::CanonicalWave(Extensible24(), Joined({a, b}));
  auto join = [&](testing::FaultPlan& plan) {
    JoinSession session(os::ExamineOutput(dir / "out.wav"), {.openOutput = plan.Opener(), .insertionPays = 0});
    EXPECT_TRUE(session.First(dir / "a.wav").joined);
    EXPECT_TRUE(session.Add(dir / "b.wav").joined);
    session.Finish();
    return testing::ReadFile(dir / "out.wav");
  };

  // Inserted blocks leave a JUNK chunk; moved bytes leave none.
  testing::FaultPlan none(testing::Operation::kClose, 1, EIO);
  EXPECT_EQ(testing::WithoutJunk(join(none)), expected);
  testing::FaultPlan refused(testing::Operation::kInsert, 1, 0);
  EXPECT_EQ(join(refused), expected);
#ifndef _WIN32
  // Windows inserts nothing: the bytes are always moved there.
  testing::FaultPlan failed(testing::Operation::kInsert, 1, EIO);
  try {
    join(failed);
    ADD_FAILURE() << "saved";
  } catch (const os::SystemError& e) {
    EXPECT_EQ(e.code(), EIO);
  }
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), expected);
#endif
}

}  // namespace
}  // namespace tandrel
