// The parts of a recorder's take joined whole: the first part's identity
// kept, the time references checked and gaps filled, every part's own cue
// points kept where they fall.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "output_doubles.h"
#include "test_support.h"
#include "wave/join_session.h"
#include "wave/little_endian.h"
#include "wave/metadata.h"
#include "wave/wave_file.h"
#include "wave/wave_layout.h"

namespace tandrel {
namespace {

using namespace std::string_view_literals;

using testing::Bytes;
using testing::Chunk;
using testing::Format;
using testing::Pattern;
using testing::PrintTo;
using testing::RiffWave;
using testing::ScratchDir;
using testing::ToBytes;

// Mono 16-bit at 1,000 frames a second: a minute is 60,000 frames.
const Format kMono16{.tag = 1, .channels = 1, .rate = 1000, .bits = 16};
const Format kMono8{.tag = 1, .channels = 1, .rate = 1000, .bits = 8};

const std::string kJoinedLine16 = "A=PCM,F=1000,W=16,M=mono,T=parts joined by Tandrel " TANDREL_VERSION "\r\n";

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) testing::Append(all, part);
  return all;
}

Bytes Text(std::string_view text) { return ToBytes(text); }

// The fields of a bext chunk a test sets; the others hold fixed bytes.
struct BextFields {
  std::string description = "scene 12 take 3";
  std::uint64_t timeReference = 0;
  std::uint16_t version = 1;
  std::array<std::uint16_t, 5> loudness{};
  std::string history;
  std::size_t trailingZeros = 0;
};

Bytes BextBody(const BextFields& f) {
  Bytes body(602);
  auto put = [&body](std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) body[at + i] = static_cast<std::byte>(text[i]);
  };
  put(0, f.description);
  put(256, "Field Recorder");
  put(288, "USREC0001");
  put(320, "2026-12-15");
  put(330, "10:00:00");
  for (std::size_t i = 0; i < 8; ++i) body[338 + i] = static_cast<std::byte>((f.timeReference >> (8 * i)) & 0xFF);
  body[346] = static_cast<std::byte>(f.version);
  for (std::size_t i = 0; i < 64; ++i) body[348 + i] = static_cast<std::byte>(i + 1);
  for (std::size_t i = 0; i < 5; ++i) {
    body[412 + 2 * i] = static_cast<std::byte>(f.loudness[i] & 0xFF);
    body[413 + 2 * i] = static_cast<std::byte>(f.loudness[i] >> 8);
  }
  testing::Append(body, Text(f.history));
  body.resize(body.size() + f.trailingZeros);
  return body;
}

Bytes Prefix(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes Bext(const BextFields& f) { return Chunk("bext", BextBody(f)); }

Bytes ListOf(const std::string& type, const Bytes& subchunks) { return Chunk("LIST", Concat({Text(type), subchunks})); }

const Bytes kIxml = Chunk("iXML", Text("<?xml version=\"1.0\"?><BWFXML><PROJECT>doc</PROJECT></BWFXML>"));
const Bytes kInfo = ListOf("INFO", Chunk("INAM", Text("Interview\0"sv)));

// One cue point as a cue chunk lists it.
struct CueEntry {
  std::uint32_t id;
  std::uint32_t position;
  std::uint32_t offset;
  std::string chunk = "data";
  std::uint32_t blockStart = 0;
};

Bytes CueBody(const std::vector<CueEntry>& entries) {
  Bytes body;
  testing::Put32(body, static_cast<std::uint32_t>(entries.size()));
  for (const CueEntry& e : entries) {
    testing::Put32(body, e.id);
    testing::Put32(body, e.position);
    testing::Append(body, Text(e.chunk));
    testing::Put32(body, 0);
    testing::Put32(body, e.blockStart);
    testing::Put32(body, e.offset);
  }
  return body;
}

Bytes Cue(const std::vector<CueEntry>& entries) { return Chunk("cue ", CueBody(entries)); }

// A labl or note chunk: the cue point's id and the text with its zero byte.
Bytes Labelled(const std::string& id, std::uint32_t cueId, const std::string& text) {
  Bytes body;
  testing::Put32(body, cueId);
  testing::Append(body, Text(text));
  body.push_back(std::byte{0});
  return Chunk(id, body);
}

Bytes Ltxt(std::uint32_t cueId, const LabeledText& t) {
  Bytes body;
  testing::Put32(body, cueId);
  testing::Put32(body, t.sampleLength);
  body.insert(body.end(), {static_cast<std::byte>(t.purpose[0]), static_cast<std::byte>(t.purpose[1]),
                           static_cast<std::byte>(t.purpose[2]), static_cast<std::byte>(t.purpose[3])});
  testing::Put16(body, t.country);
  testing::Put16(body, t.language);
  testing::Put16(body, t.dialect);
  testing::Put16(body, t.codePage);
  if (!t.text.empty()) {
    testing::Append(body, Text(t.text));
    body.push_back(std::byte{0});
  }
  return Chunk("ltxt", body);
}

const LabeledText kRegion{.sampleLength = 20, .purpose = MakeChunkId("rgn "), .country = 1, .language = 9,
                          .dialect = 1, .codePage = 437, .text = "breath"};

CuePoint Point(std::uint64_t frame, std::optional<std::string> label = std::nullopt,
               std::optional<std::string> note = std::nullopt, std::optional<LabeledText> text = std::nullopt) {
  return CuePoint{.frame = frame, .label = std::move(label), .note = std::move(note), .text = std::move(text)};
}

// The chunks of a wave after its outer header, each id with its body; the
// data chunk's body runs as long as its size says (the ds64 chunk's, in an
// RF64 file).
struct ParsedChunk {
  std::string id;
  Bytes body;
};

std::vector<ParsedChunk> ChunksOf(const Bytes& wave) {
  std::vector<ParsedChunk> chunks;
  std::uint64_t ds64Data = 0;
  std::size_t at = 12;
  while (at + 8 <= wave.size()) {
    const std::string id(reinterpret_cast<const char*>(wave.data() + at), 4);
    std::uint64_t size = le::Get32(wave, at + 4);
    if (id == "ds64") ds64Data = le::Get64(wave, at + 16);
    if (id == "data" && size == 0xFFFFFFFF) size = ds64Data;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(wave.size(), at + 8 + size));
    chunks.push_back({id, Bytes(wave.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                wave.begin() + static_cast<std::ptrdiff_t>(end))});
    at = static_cast<std::size_t>(at + 8 + size + size % 2);
  }
  return chunks;
}

std::vector<std::string> IdsOf(const Bytes& wave) {
  std::vector<std::string> ids;
  for (const ParsedChunk& chunk : ChunksOf(wave)) ids.push_back(chunk.id);
  return ids;
}

Bytes BodyOf(const Bytes& wave, const std::string& id, int nth = 0) {
  for (const ParsedChunk& chunk : ChunksOf(wave)) {
    if (chunk.id == id && nth-- == 0) return chunk.body;
  }
  ADD_FAILURE() << "no chunk " << id;
  return {};
}

WaveFile Loaded(const Bytes& file) {
  MemorySource source(file);
  return WaveFile(source, "in.wav");
}

WaveMetadata Read(const Bytes& file, bool keepTake = true) {
  MemorySource source(file);
  const WaveFile wave(source, "in.wav");
  return ReadMetadata(source, wave, keepTake);
}

std::vector<std::string> KeptIds(const TakeMetadata& take) {
  std::vector<std::string> ids;
  for (const KeptChunk& chunk : take.chunks) ids.emplace_back(chunk.id.begin(), chunk.id.end());
  return ids;
}

// ---------------------------------------------------------------------------
// Reading

struct KeptCase {
  const char* name;
  Bytes file;
  std::vector<std::string> kept;
};

class KeptChunks : public ::testing::TestWithParam<KeptCase> {};

// Which chunks a take keeps, before or after the data: bext, iXML and the
// INFO list, the first of each, in file order; nothing else.
TEST_P(KeptChunks, AreTheTakesIdentityInFileOrder) {
  const KeptCase& c = GetParam();
  const WaveMetadata found = Read(c.file);
  EXPECT_EQ(KeptIds(found.take), c.kept);
  EXPECT_TRUE(found.warnings.empty());
  // Each is kept byte for byte.
  for (const KeptChunk& chunk : found.take.chunks) {
    const std::string id(chunk.id.begin(), chunk.id.end());
    EXPECT_EQ(chunk.body, BodyOf(c.file, id)) << id;
  }
  // A wave that joins later holds nothing of them.
  EXPECT_TRUE(Read(c.file, false).take.chunks.empty());
}

const Bytes kFmt = Chunk("fmt ", kMono16.Body());
const Bytes kData = Chunk("data", Pattern(200, 1));

INSTANTIATE_TEST_SUITE_P(
    Metadata, KeptChunks,
    ::testing::Values(
        KeptCase{"AllBeforeData", RiffWave({kFmt, Bext({}), kIxml, kInfo, kData}), {"bext", "iXML", "LIST"}},
        KeptCase{"AfterDataInTheirOrder", RiffWave({kFmt, kData, kIxml, kInfo, Bext({})}), {"iXML", "LIST", "bext"}},
        KeptCase{"OthersStayOut",
                 RiffWave({kFmt, Chunk("PEAK", Pattern(24, 2)), Chunk("levl", Pattern(40, 3)),
                           Chunk("MD5 ", Pattern(16, 4)), Chunk("smpl", Pattern(36, 5)), Chunk("JUNK", Bytes(28)),
                           ListOf("adtl", Labelled("labl", 1, "x")), Bext({}), kData, Cue({{1, 5, 5}})}),
                 {"bext"}},
        KeptCase{"FirstOfEachKind",
                 RiffWave({kFmt, Bext({}), kIxml, kData, Bext({.description = "later"}),
                           Chunk("iXML", Text("<later/>")), kInfo}),
                 {"bext", "iXML", "LIST"}},
        KeptCase{"OddSizedWithPadBytes",
                 RiffWave({kFmt, Chunk("iXML", Text("<odd/>!")), Chunk("data", Pattern(201, 1)),
                           ListOf("INFO", Chunk("ICMT", Text("odd")))}),
                 {"iXML", "LIST"}},
        KeptCase{"NoneToKeep", RiffWave({kFmt, Chunk("LIST", Text("exif")), kData}), {}}),
    testing::CaseName());

// An RF64 file's chunks are found by the ds64 chunk's sizes.
TEST(Metadata, Rf64SizesFromTheDs64Table) {
  const Bytes samples = Pattern(200, 1);
  const Bytes bext = BextBody({.timeReference = 5000});
  const Bytes file = testing::OuterWave(
      "RF64", 0xFFFFFFFF,
      {testing::Ds64(0, samples.size(), 0, {{"bext", bext.size()}}), kFmt,
       Chunk("data", samples, 0xFFFFFFFF), Chunk("bext", bext, 0xFFFFFFFF)});
  const WaveMetadata found = Read(file);
  ASSERT_EQ(KeptIds(found.take), std::vector<std::string>{"bext"});
  EXPECT_EQ(found.take.chunks[0].body, bext);
  EXPECT_EQ(found.timeReference, 5000U);
}

// After samples whose size the data chunk does not tell, nothing is taken
// for a chunk.
TEST(Metadata, NothingAfterSamplesTakenToTheEnd) {
  // Streamed with size 0: the bytes after the header are samples, whatever
  // they look like.
  // The samples here would read as a bext chunk, but three bytes after it
  // are no chunk.
  const Bytes streamed = RiffWave({kFmt, Chunk("data", Concat({Bext({.timeReference = 9}), Pattern(3, 1)}), 0)});
  ASSERT_GT(Loaded(streamed).dataSize, Bext({}).size());
  EXPECT_EQ(Read(streamed).timeReference, std::nullopt);
  EXPECT_TRUE(Read(streamed).take.chunks.empty());
  // Cut off: a chunk that runs past the end ends the walk; those before it
  // count.
  Bytes cut = RiffWave({kFmt, kData, Bext({.timeReference = 7}), kIxml});
  cut.resize(cut.size() - 3);
  const WaveMetadata found = Read(cut);
  EXPECT_EQ(found.timeReference, 7U);
  EXPECT_EQ(KeptIds(found.take), std::vector<std::string>{"bext"});
}

struct TimeCase {
  const char* name;
  Bytes bext;
  std::optional<std::uint64_t> timeReference;
};

class TimeReference : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeReference, ComesFromTheFirstBextChunk) {
  const TimeCase& c = GetParam();
  const Bytes file = RiffWave({kFmt, c.bext, kData, Bext({.timeReference = 1})});
  EXPECT_EQ(Read(file, false).timeReference, c.timeReference);
  EXPECT_EQ(Read(file, true).timeReference, c.timeReference);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, TimeReference,
    ::testing::Values(TimeCase{"Low32Bits", Bext({.timeReference = 172800000}), 172800000},
                      TimeCase{"High32Bits", Bext({.timeReference = 0x123456789ABULL}), 0x123456789ABULL},
                      // Just long enough to hold it.
                      TimeCase{"ShortChunk", Chunk("bext", Prefix(BextBody({.timeReference = 77}), 346)),
                               77},
                      TimeCase{"TooShortToHoldOne", Chunk("bext", Bytes(345)), std::nullopt}),
    testing::CaseName());

// A wave of the format chunk, then `chunks` (the data among them), with
// its outer size counted.
Bytes WaveOfChunks(const std::vector<Bytes>& chunks) {
  Bytes file = RiffWave({kFmt});
  for (const Bytes& chunk : chunks) testing::Append(file, chunk);
  const auto outer = static_cast<std::uint32_t>(file.size() - 8);
  for (std::size_t i = 0; i < 4; ++i) file[4 + i] = static_cast<std::byte>((outer >> (8 * i)) & 0xFF);
  return file;
}

struct CueCase {
  const char* name;
  std::vector<Bytes> chunks;  // after the format chunk, the data among them
  std::vector<CuePoint> points;
};

class CuePoints : public ::testing::TestWithParam<CueCase> {};

TEST_P(CuePoints, WithTheirTextsInFrameOrder) {
  const CueCase& c = GetParam();
  const Bytes file = WaveOfChunks(c.chunks);
  MemorySource source(file);
  const WaveFile wave(source, "in.wav");
  const WaveMetadata found = ReadMetadata(source, wave, false);
  std::vector<CuePoint> points;
  ForEachCuePoint(source, found, [&](CuePoint&& point) { points.push_back(std::move(point)); });
  EXPECT_EQ(points, c.points);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, CuePoints,
    ::testing::Values(
        CueCase{"TextsAfterTheCueChunk",
                {kData, Cue({{1, 40, 40}, {2, 10, 10}}),
                 ListOf("adtl", Concat({Labelled("labl", 1, "forty"), Labelled("note", 1, "noisy"),
                                        Ltxt(2, kRegion), Labelled("labl", 2, "ten")}))},
                {Point(10, "ten", std::nullopt, kRegion), Point(40, "forty", "noisy")}},
        CueCase{"TextsBeforeTheCueChunk",
                {ListOf("adtl", Labelled("labl", 3, "three")), kData, Cue({{3, 5, 5}, {4, 6, 6}})},
                {Point(5, "three"), Point(6)}},
        // Some writers leave the position 0; in the data chunk from its
        // first block the sample offset counts.
        CueCase{"SampleOffsetInTheData", {kData, Cue({{1, 0, 70}})}, {Point(70)}},
        CueCase{"PositionElsewhere", {kData, Cue({{1, 90, 3, "data", 512}, {2, 80, 0, "slnt"}})}, {Point(80), Point(90)}},
        // Equal frames keep the order the chunk lists them in.
        CueCase{"EqualFramesInListOrder",
                {kData, Cue({{9, 5, 5}, {2, 5, 5}}),
                 ListOf("adtl", Concat({Labelled("labl", 9, "nine"), Labelled("labl", 2, "two")}))},
                {Point(5, "nine"), Point(5, "two")}},
        // A text ends at its first zero byte; the first of each kind counts;
        // a text for no cue point is dropped.
        CueCase{"FirstTextOfEachKind",
                {kData, Cue({{1, 5, 5}}),
                 ListOf("adtl", Concat({Chunk("labl", Concat({Bytes{std::byte{1}, {}, {}, {}}, Text("a"),
                                                              Bytes{std::byte{0}}, Text("b")})),
                                        Labelled("labl", 1, "second"), Labelled("labl", 8, "nobody")}))},
                {Point(5, "a")}},
        // A count beyond the chunk takes the points it holds.
        CueCase{"CountBeyondTheChunk",
                {kData, [] {
                   Bytes cue = Cue({{1, 5, 5}});
                   cue[8] = std::byte{200};
                   return cue;
                 }()},
                {Point(5)}},
        // A text chunk that runs past its list ends the texts.
        CueCase{"TextRunningPastItsList",
                {kData, Cue({{1, 5, 5}, {2, 6, 6}}),
                 ListOf("adtl", Concat({Labelled("labl", 1, "kept"), Chunk("labl", Text("\2\0\0\0x"sv), 99, false)}))},
                {Point(5, "kept"), Point(6)}},
        CueCase{"FirstAdtlList",
                {kData, Cue({{1, 5, 5}}), ListOf("adtl", Labelled("labl", 1, "first")),
                 ListOf("adtl", Labelled("note", 1, "second"))},
                {Point(5, "first")}},
        CueCase{"NoCueChunk", {kData, ListOf("adtl", Labelled("labl", 1, "alone"))}, {}}),
    testing::CaseName());

// A chunk larger than a take may hold is not read, and the warning names
// it; a sparse source holds it without memory.
TEST(Metadata, ChunksTooLargeToKeep) {
  const std::uint64_t large = (std::uint64_t{16} << 20) + 2;
  auto file = [&](const std::string& id) {
    const Bytes head = Concat({Text("RIFF"), Bytes{std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0x7F}},
                               Text("WAVE"), kFmt, kData, Text(id)});
    Bytes size;
    testing::Put32(size, static_cast<std::uint32_t>(large));
    return testing::SparseSource(Concat({head, size}), head.size() + 4 + large);
  };
  for (const std::string id : {"bext", "iXML"}) {
    testing::SparseSource source = file(id);
    const WaveFile wave(source, "big.wav");
    const WaveMetadata found = ReadMetadata(source, wave, true);
    EXPECT_TRUE(found.take.chunks.empty());
    EXPECT_EQ(found.warnings, std::vector<std::string>{"Warning: big.wav: its " + id + " chunk of " +
                                                        std::to_string(large) + " bytes is too large to keep"});
    // A wave that joins later keeps none, so there is nothing to warn of.
    EXPECT_TRUE(ReadMetadata(source, wave, false).warnings.empty());
  }
  testing::SparseSource source = file("cue ");
  const WaveFile wave(source, "big.wav");
  EXPECT_EQ(ReadMetadata(source, wave, false).warnings,
            std::vector<std::string>{"Warning: big.wav: its cue chunk of " + std::to_string(large) +
                                     " bytes is too large to keep"});
}

// ---------------------------------------------------------------------------
// The wave's own title

struct TitleCase {
  const char* name;
  std::vector<Bytes> chunks;  // after the format chunk, the data among them
  std::optional<std::string> title;
};

class Title : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Title, IsTheFirstInamOfTheInfoLists) {
  const TitleCase& c = GetParam();
  const Bytes file = WaveOfChunks(c.chunks);
  MemorySource source(file);
  const WaveFile wave(source, "in.wav");
  EXPECT_EQ(ReadTitle(source, wave), c.title);
}

Bytes Inam(std::string_view text) { return Chunk("INAM", Text(text)); }

const std::string kLongest(kLongestTitle, 'a');

INSTANTIATE_TEST_SUITE_P(
    Metadata, Title,
    ::testing::Values(
        TitleCase{"BeforeTheData", {ListOf("INFO", Concat({Chunk("IART", Text("Someone\0"sv)), Inam("Chapter One\0"sv)})), kData},
                  "Chapter One"},
        TitleCase{"AfterTheData", {kData, ListOf("INFO", Inam("Outro\0"sv))}, "Outro"},
        TitleCase{"NoInfoList", {kData}, std::nullopt},
        TitleCase{"InfoWithoutOne", {ListOf("INFO", Chunk("ICMT", Text("note\0"sv))), kData}, std::nullopt},
        TitleCase{"NotInAnotherList", {ListOf("adtl", Inam("Label\0"sv)), kData}, std::nullopt},
        // The first INAM of the first INFO list that has one.
        TitleCase{"FirstOfTheLists",
                  {ListOf("INFO", Chunk("ICMT", Text("x"))), kData, ListOf("INFO", Concat({Inam("B"), Inam("b")})),
                   ListOf("INFO", Inam("C"))},
                  "B"},
        TitleCase{"EndsAtItsZeroByte", {ListOf("INFO", Inam("Title\0junk"sv)), kData}, "Title"},
        TitleCase{"OddSizedAfterAPadByte",
                  {ListOf("INFO", Concat({Chunk("ICMT", Text("odd")), Inam("Odd")})), kData}, "Odd"},
        TitleCase{"Empty", {ListOf("INFO", Inam("\0"sv)), kData, ListOf("INFO", Inam("Later"))}, std::nullopt},
        // A title that runs past its list is cut there; another chunk that
        // does ends the list; a list too short for its type is none.
        TitleCase{"RunningPastItsList", {kData, ListOf("INFO", Chunk("INAM", Text("Cut"), 99, false))}, "Cut"},
        TitleCase{"AChunkRunningPastItsList",
                  {kData, ListOf("INFO", Concat({Chunk("ICMT", Text("x"), 99, false), Inam("Hidden")}))},
                  std::nullopt},
        TitleCase{"ListTooShortForItsType", {kData, Chunk("LIST", Text("IN"))}, std::nullopt},
        TitleCase{"Longest", {ListOf("INFO", Inam(kLongest)), kData}, kLongest},
        TitleCase{"CutToTheLongest", {ListOf("INFO", Inam(kLongest + "bcd")), kData}, kLongest},
        // U+00E9 and U+1F3B5 across the cut: left out whole.
        TitleCase{"CutBeforeACharacter",
                  {ListOf("INFO", Inam(kLongest.substr(2) + "b\xC3\xA9")), kData},
                  kLongest.substr(2) + "b"},
        TitleCase{"CutBeforeALongCharacter",
                  {ListOf("INFO", Inam(kLongest.substr(2) + "\xF0\x9F\x8E\xB5")), kData}, kLongest.substr(2)},
        // Bytes that are no UTF-8 are cut where the limit falls.
        TitleCase{"CutInBytesThatAreNoUtf8",
                  {ListOf("INFO", Inam(std::string(kLongestTitle + 2, '\x80'))), kData},
                  std::string(kLongestTitle, '\x80')}),
    testing::CaseName());

// A title in a list of gigabytes is found and read without holding the list
// or the chunks before it; a title of gigabytes gives its first bytes.
TEST(Metadata, TitleInAListOfAnySize) {
  const std::uint64_t huge = std::uint64_t{3} << 30;
  auto head = [](std::uint64_t listSize, const Bytes& first) {
    Bytes size;
    testing::Put32(size, static_cast<std::uint32_t>(listSize));
    return Concat({Text("RIFF"), Bytes{std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}},
                   Text("WAVE"), kFmt, kData, Text("LIST"), size, Text("INFO"), first});
  };
  // An ICMT of 3 GiB, then the title at the very end of the file.
  Bytes comment = Text("ICMT");
  testing::Put32(comment, static_cast<std::uint32_t>(huge));
  const Bytes title = Inam("At the end\0"sv);
  const std::uint64_t listSize = 4 + comment.size() + huge + title.size();
  const Bytes start = head(listSize, comment);
  testing::SparseSource behind(start, start.size() + huge + title.size(), title);
  const WaveFile wave(behind, "big.wav");
  EXPECT_EQ(ReadTitle(behind, wave), "At the end");

  // An INAM of 3 GiB whose first bytes are text.
  Bytes name = Text("INAM");
  testing::Put32(name, static_cast<std::uint32_t>(huge));
  testing::Append(name, Text(std::string(kLongestTitle + 100, 'x')));
  const Bytes named = head(4 + 8 + huge, name);
  testing::SparseSource longTitle(named, named.size() - (kLongestTitle + 100) + huge);
  const WaveFile other(longTitle, "long.wav");
  EXPECT_EQ(ReadTitle(longTitle, other), std::string(kLongestTitle, 'x'));
}

// ---------------------------------------------------------------------------
// The joined bext chunk

struct HistoryCase {
  const char* name;
  Format format;
  std::string line;
};

class HistoryLine : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryLine, NamesWhatTech3285Names) {
  const HistoryCase& c = GetParam();
  EXPECT_EQ(JoinedHistoryLine(Loaded(testing::CanonicalWave(c.format, Bytes(c.format.BlockAlign())))), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, HistoryLine,
    ::testing::Values(
        HistoryCase{"Pcm24Stereo", Format{.channels = 2, .rate = 48000, .bits = 24},
                    "A=PCM,F=48000,W=24,M=stereo,T=parts joined by Tandrel " TANDREL_VERSION "\r\n"},
        HistoryCase{"Pcm16Mono", kMono16, kJoinedLine16},
        HistoryCase{"Float", Format{.tag = 3, .channels = 2, .rate = 96000, .bits = 32, .extra = Bytes{}},
                    "A=PCM,F=96000,W=32,M=stereo,T=parts joined by Tandrel " TANDREL_VERSION "\r\n"},
        // Valid bits are the word length; six channels have no mode name.
        HistoryCase{"Extensible24In32SixChannels",
                    Format{.tag = 0xFFFE, .channels = 6, .rate = 48000, .bits = 32,
                           .extra = testing::ExtensibleExtra(24, 0x3F, 1)},
                    "A=PCM,F=48000,W=24,T=parts joined by Tandrel " TANDREL_VERSION "\r\n"},
        // Only a standard sub-format GUID names PCM.
        HistoryCase{"ExtensibleOtherGuid",
                    Format{.tag = 0xFFFE, .channels = 2, .rate = 48000, .bits = 24,
                           .extra = testing::ExtensibleExtra(24, 0x3, 1, {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8,
                                                                        0xC1, 0xCA, 0x00, 0x00, 0x00})},
                    "F=48000,W=24,M=stereo,T=parts joined by Tandrel " TANDREL_VERSION "\r\n"},
        HistoryCase{"ImaAdpcmHasNoAlgorithmName",
                    Format{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4,
                           .extra = Bytes{std::byte{0xF9}, std::byte{1}}, .blockAlign = 256},
                    "F=8000,W=4,M=mono,T=parts joined by Tandrel " TANDREL_VERSION "\r\n"}),
    testing::CaseName());

struct MarkCase {
  const char* name;
  Bytes bext;      // as read
  Bytes expected;  // as a join writes it
};

class MarkedJoined : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkedJoined, LoudnessNotGivenAndOneHistoryLine) {
  const MarkCase& c = GetParam();
  TakeMetadata take{{{MakeChunkId("iXML"), Text("<x/>")}, {MakeChunkId("bext"), c.bext}}};
  MarkJoined(take, Loaded(testing::CanonicalWave(kMono16, Bytes(2))));
  EXPECT_EQ(take, (TakeMetadata{{{MakeChunkId("iXML"), Text("<x/>")}, {MakeChunkId("bext"), c.expected}}}));
}

constexpr std::array<std::uint16_t, 5> kMeasured = {0xFF06, 0x0050, 0xFFF6, 0xFFEC, 0xFFEE};
constexpr std::array<std::uint16_t, 5> kNotGiven = {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};

INSTANTIATE_TEST_SUITE_P(
    Metadata, MarkedJoined,
    ::testing::Values(
        MarkCase{"Version2", BextBody({.version = 2, .loudness = kMeasured, .history = "A=ANALOGUE,M=mono\r\n"}),
                 BextBody({.version = 2, .loudness = kNotGiven, .history = "A=ANALOGUE,M=mono\r\n" + kJoinedLine16})},
        // Before version 2 the loudness fields are reserved bytes, left as
        // they are.
        MarkCase{"Version1", BextBody({.version = 1, .loudness = kMeasured, .history = "A=PCM\r\n"}),
                 BextBody({.version = 1, .loudness = kMeasured, .history = "A=PCM\r\n" + kJoinedLine16})},
        MarkCase{"EmptyHistory", BextBody({.version = 2}),
                 BextBody({.version = 2, .loudness = kNotGiven, .history = kJoinedLine16})},
        MarkCase{"ZeroBytesAfterTheHistory", BextBody({.history = "A=PCM\r\n", .trailingZeros = 255}),
                 BextBody({.history = "A=PCM\r\n" + kJoinedLine16})},
        MarkCase{"LastLineWithoutItsEnd", BextBody({.history = "A=PCM,T=rec"}),
                 BextBody({.history = "A=PCM,T=rec\r\n" + kJoinedLine16})},
        MarkCase{"LastLineEndingInLf", BextBody({.history = "A=PCM\n"}),
                 BextBody({.history = "A=PCM\n" + kJoinedLine16})},
        // Too short for a history: kept as read.
        MarkCase{"ShorterThanTheFixedFields", Prefix(BextBody({}), 500), Prefix(BextBody({}), 500)}),
    testing::CaseName());

struct SilenceCase {
  const char* name;
  Format format;
  std::optional<std::byte> silence;
};

class Silence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, IsTheFormatsRestingByte) {
  const SilenceCase& c = GetParam();
  EXPECT_EQ(SilenceByte(Loaded(testing::CanonicalWave(c.format, Bytes(c.format.BlockAlign())))), c.silence);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, Silence,
    ::testing::Values(
        SilenceCase{"Pcm8", kMono8, std::byte{0x80}},
        SilenceCase{"Pcm16", kMono16, std::byte{0}},
        SilenceCase{"Pcm24", Format{.bits = 24}, std::byte{0}},
        SilenceCase{"Float", Format{.tag = 3, .bits = 32, .extra = Bytes{}}, std::byte{0}},
        SilenceCase{"ALaw", Format{.tag = 6, .bits = 8, .extra = Bytes{}}, std::byte{0xD5}},
        SilenceCase{"MuLaw", Format{.tag = 7, .bits = 8, .extra = Bytes{}}, std::byte{0xFF}},
        SilenceCase{"Extensible8", Format{.tag = 0xFFFE, .bits = 8, .extra = testing::ExtensibleExtra(8, 3, 1)},
                    std::byte{0x80}},
        SilenceCase{"ExtensibleFloat", Format{.tag = 0xFFFE, .bits = 32, .extra = testing::ExtensibleExtra(32, 3, 3)},
                    std::byte{0}},
        // An extension too short for its GUID says no sub-format.
        SilenceCase{"ExtensibleWithoutGuid",
                    Format{.tag = 0xFFFE, .bits = 16, .extra = [] {
                             Bytes extra = testing::ExtensibleExtra(16, 3, 1);
                             extra.resize(8);
                             return extra;
                           }()},
                    std::nullopt},
        SilenceCase{"ImaAdpcm",
                    Format{.tag = 0x11, .channels = 1, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}},
                           .blockAlign = 256},
                    std::nullopt}),
    testing::CaseName());

// ---------------------------------------------------------------------------
// The written layout

const TakeMetadata kTake{{{MakeChunkId("bext"), BextBody({.timeReference = 42})},
                          {MakeChunkId("iXML"), Text("<odd/>!")},
                          {MakeChunkId("LIST"), Concat({Text("INFO"), Chunk("INAM", Text("x\0"sv))})}}};

// The cue points `points`, held in the order given; every one must be held.
CueList Held(std::vector<CuePoint> points) {
  CueList cues;
  for (CuePoint& point : points) EXPECT_EQ(cues.Hold(std::move(point)), CueList::Held::kYes) << point.frame;
  return cues;
}

// The take's chunks stand between the format chunk and the data chunk, in
// the header the room is counted for.
TEST(TakeLayout, KeptChunksBetweenFormatAndData) {
  const Bytes samples = Pattern(201, 1);
  const WaveFile wave = Loaded(RiffWave({kFmt, Chunk("data", samples)}));
  const CueList none;
  const OutputLayout layout(wave, none, kTake.chunks);
  const std::uint64_t room = layout.MinimalRoom();
  const Bytes header = layout.Header(room);
  ASSERT_EQ(header.size(), room);
  const Bytes file = Concat({header, samples, layout.Trailer()});
  EXPECT_EQ(file, RiffWave({kFmt, Chunk("bext", kTake.chunks[0].body), Chunk("iXML", kTake.chunks[1].body),
                            Chunk("LIST", kTake.chunks[2].body), Chunk("data", samples)}));
  // Room beyond what the header needs is a JUNK chunk before the data.
  EXPECT_EQ(IdsOf(Concat({layout.Header(room + 12), samples})),
            (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST", "JUNK", "data"}));
}

// An output beyond 4 GiB keeps its take's chunks too, after the format
// chunk of the RF64 header.
TEST(TakeLayout, Rf64OutputKeepsTheTake) {
  WaveFile wave = Loaded(testing::CanonicalWave(kMono16, Bytes(2)));
  wave.dataSize = std::uint64_t{5} << 30;
  const CueList cues = Held({Point(0, "start")});
  const OutputLayout layout(wave, cues, kTake.chunks);
  const std::uint64_t room = layout.MinimalRoom();
  ASSERT_TRUE(layout.NeedsRf64(room));
  const Bytes header = layout.Header(room);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(header.data()), 4), "RF64");
  const std::vector<ParsedChunk> chunks = ChunksOf(header);
  ASSERT_EQ(chunks.size(), 6U);
  EXPECT_EQ(chunks[0].id, "ds64");
  EXPECT_EQ(le::Get64(chunks[0].body, 0), layout.OuterSize(room));
  EXPECT_EQ(le::Get64(chunks[0].body, 8), wave.dataSize);
  EXPECT_EQ(chunks[1].id, "fmt ");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[2 + i].id, std::string(kTake.chunks[i].id.begin(), kTake.chunks[i].id.end()));
    EXPECT_EQ(chunks[2 + i].body, kTake.chunks[i].body);
  }
  EXPECT_EQ(chunks[5].id, "data");
  EXPECT_EQ(le::Get32(header, header.size() - 4), 0xFFFFFFFFU);
  // The outer size counts the header with the take, the samples and the
  // trailer.
  EXPECT_EQ(layout.OuterSize(room), room - 8 + wave.dataSize + layout.Trailer().size());
}

// The cue chunk and the adtl list of cue points with their texts.
TEST(TakeLayout, CuePointsWithTheirTexts) {
  const WaveFile wave = Loaded(testing::CanonicalWave(kMono16, Bytes(400)));
  CueList cues = Held({Point(0, "a.wav"), Point(10, "ten", "noisy"), Point(15),
                       Point(20, std::nullopt, std::nullopt, kRegion)});
  // A frame a cue point cannot hold is refused; the ids follow the points
  // held.
  EXPECT_EQ(cues.Hold(Point(std::uint64_t{1} << 32, "far")), CueList::Held::kBeyondCuePoint);
  EXPECT_EQ(cues.Hold(Point((std::uint64_t{1} << 32) - 1, "last", "held")), CueList::Held::kYes);
  const OutputLayout layout(wave, cues);
  // Every label comes before the other texts.
  const Bytes expected =
      Concat({Cue({{1, 0, 0}, {2, 10, 10}, {3, 15, 15}, {4, 20, 20}, {5, 0xFFFFFFFF, 0xFFFFFFFF}}),
              ListOf("adtl", Concat({Labelled("labl", 1, "a.wav"), Labelled("labl", 2, "ten"),
                                     Labelled("labl", 5, "last"), Labelled("note", 2, "noisy"),
                                     Labelled("note", 5, "held"), Ltxt(4, kRegion)}))});
  EXPECT_EQ(layout.Trailer(), expected);
  // Points without texts need no list.
  const CueList plain = Held({Point(3)});
  EXPECT_EQ(OutputLayout(wave, plain).Trailer(), Cue({{1, 3, 3}}));
}

// A cue list holds points as they are written, up to its limit: then it
// is full, and holds no further point, however small, so that what an
// output keeps is every point up to one place in it.
TEST(TakeLayout, CueListHoldsUpToItsLimit) {
  CueList cues;
  std::uint64_t held = 0;
  while (cues.Hold(Point(held)) == CueList::Held::kYes) ++held;
  EXPECT_EQ(held, CueList::kMostBytes / 24);
  EXPECT_EQ(cues.Count(), held);
  EXPECT_EQ(cues.Bytes(), held * 24);
  EXPECT_EQ(cues.Hold(Point(0)), CueList::Held::kFull);
  // A frame no cue point holds is told as such, full or not.
  EXPECT_EQ(cues.Hold(Point(std::uint64_t{1} << 32)), CueList::Held::kBeyondCuePoint);

  // A point whose text would pass the limit fills the list: the smaller
  // ones after it are left out too.
  CueList texts;
  ASSERT_EQ(texts.Hold(Point(1, "one")), CueList::Held::kYes);
  EXPECT_EQ(texts.Hold(Point(2, std::string(CueList::kMostBytes, 'x'))), CueList::Held::kFull);
  EXPECT_EQ(texts.Hold(Point(3, "three")), CueList::Held::kFull);
  EXPECT_EQ(texts.Count(), 1U);
  const WaveFile wave = Loaded(testing::CanonicalWave(kMono16, Bytes(400)));
  EXPECT_EQ(OutputLayout(wave, texts).Trailer(), Concat({Cue({{1, 1, 1}}), ListOf("adtl", Labelled("labl", 1, "one"))}));
}

// ---------------------------------------------------------------------------
// Joins

enum class Kind { kFile, kInPlace };

struct Joined {
  std::vector<EntryResult> results;
  JoinSession::Written written;
  Bytes bytes;
};

class TakeJoin : public ::testing::TestWithParam<Kind> {
 protected:
  // Joins `files` (the first is the first wave), written as the parameter
  // says.
  Joined Join(const std::vector<Bytes>& files, JoinSession::Options options) {
    Joined joined;
    os::OutputTarget target = os::ExamineOutput(dir_ / "out.wav");
    if (GetParam() == Kind::kInPlace) {
      target.kind = os::OutputTarget::Kind::kInPlace;
      options.openOutput = [&joined](const os::OutputTarget& t) -> std::unique_ptr<os::OutputFile> {
        return std::make_unique<testing::MemoryOutput>(t, joined.bytes);
      };
    }
    JoinSession session(target, options);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string path = Path(i);
      testing::WriteFile(path, files[i]);
      joined.results.push_back(i == 0 ? session.First(path) : session.Add(path));
    }
    joined.written = session.Finish();
    if (GetParam() == Kind::kFile) joined.bytes = testing::ReadFile(dir_ / "out.wav");
    return joined;
  }
  std::string Path(std::size_t i) const { return dir_ / ("part" + std::to_string(i + 1) + ".wav"); }

  ScratchDir dir_;
};

// The output keeps the first wave's identity, marked as joined, and none of
// the later waves'; without the option, none at all.
TEST_P(TakeJoin, KeepsTheFirstWavesIdentity) {
  const Bytes a = Pattern(200, 1), b = Pattern(300, 2);
  const BextFields first{.timeReference = 36000000, .version = 2, .loudness = kMeasured, .history = "A=PCM\r\n"};
  const std::vector<Bytes> files = {
      RiffWave({kFmt, Chunk("PEAK", Pattern(24, 3)), Bext(first), Chunk("data", a), kIxml, kInfo}),
      RiffWave({kFmt, Bext({.description = "part two", .timeReference = 36000100}), Chunk("iXML", Text("<2/>")),
                Chunk("data", b)})};
  BextFields marked = first;
  marked.loudness = kNotGiven;
  marked.history += kJoinedLine16;
  const Bytes expected = RiffWave(
      {kFmt, Chunk("bext", BextBody(marked)), kIxml, kInfo, Chunk("data", Concat({a, b}))});
  for (const bool fill : {false, true}) {
    const Joined joined = Join(files, {.keepMetadata = !fill, .fillGaps = fill});
    EXPECT_EQ(joined.bytes, expected);
    for (const EntryResult& result : joined.results) EXPECT_TRUE(result.warnings.empty());
  }
  EXPECT_EQ(Join(files, {}).bytes, RiffWave({kFmt, Chunk("data", Concat({a, b}))}));
}

// The room kept at the start of a file output counts the take's chunks:
// no written byte has to move for the header.
TEST(TakeJoinRoom, KeptForTheTakeWhenTheSecondWaveJoins) {
  ScratchDir dir;
  testing::WriteFile(dir / "a.wav", RiffWave({kFmt, Bext({.history = "A=PCM\r\n"}), kIxml, Chunk("data", Pattern(200, 1))}));
  testing::WriteFile(dir / "b.wav", RiffWave({kFmt, Chunk("data", Pattern(200, 2))}));
  testing::FaultPlan plan(testing::Operation::kMove, 1, EIO);
  JoinSession session(os::ExamineOutput(dir / "out.wav"), {.openOutput = plan.Opener(), .keepMetadata = true});
  ASSERT_TRUE(session.First(dir / "a.wav").joined);
  ASSERT_TRUE(session.Add(dir / "b.wav").joined);
  EXPECT_NO_THROW(session.Finish());
  EXPECT_EQ(plan.calls(), 0);
  EXPECT_EQ(IdsOf(testing::ReadFile(dir / "out.wav")), (std::vector<std::string>{"fmt ", "bext", "iXML", "data"}));
}

// A lone wave is the take as recorded: its identity is kept as read, its
// cue points where they were.
TEST_P(TakeJoin, LoneWaveKeepsItsTakeAsRead) {
  const Bytes a = Pattern(200, 1);
  const Bytes bext = Bext({.timeReference = 5, .version = 2, .loudness = kMeasured, .history = "A=PCM\r\n"});
  const Bytes cue = Cue({{4, 30, 30}, {6, 10, 10}});
  const Bytes texts = ListOf("adtl", Labelled("labl", 4, "thirty"));
  const Joined joined = Join({RiffWave({kFmt, bext, Chunk("data", a), cue, texts, kIxml})}, {.keepMetadata = true});
  EXPECT_EQ(joined.bytes, RiffWave({kFmt, bext, kIxml, Chunk("data", a), Cue({{1, 10, 10}, {2, 30, 30}}),
                                    ListOf("adtl", Labelled("labl", 2, "thirty"))}));
  // A first wave without any of them gives an output without them.
  EXPECT_EQ(Join({testing::CanonicalWave(kMono16, a)}, {.keepMetadata = true}).bytes,
            testing::CanonicalWave(kMono16, a));
}

// A first wave with a fact chunk that is joined: no fact chunk, the take
// kept, the header's room counted with it.
TEST_P(TakeJoin, FirstWaveWithAFactChunk) {
  const Format ima{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}},
                   .blockAlign = 256};
  Bytes fact;
  testing::Put32(fact, 1010);
  const Bytes a = Pattern(512, 1), b = Pattern(256, 2);
  const Bytes fmt = Chunk("fmt ", ima.Body());
  const Joined joined = Join({RiffWave({fmt, Chunk("fact", fact), Bext({}), Chunk("data", a)}),
                              RiffWave({fmt, Chunk("fact", fact), Chunk("data", b)})},
                             {.keepMetadata = true});
  const std::string line = "F=8000,W=4,M=mono,T=parts joined by Tandrel " TANDREL_VERSION "\r\n";
  EXPECT_EQ(joined.bytes, RiffWave({fmt, Bext({.history = line}), Chunk("data", Concat({a, b}))}));
}

// A later wave whose header is longer makes the header grow: the take
// stays before the data chunk.
TEST_P(TakeJoin, HeaderThatGrowsKeepsTheTake) {
  const Format plain{.channels = 2, .rate = 1000, .bits = 24};
  const Format extensible{.tag = 0xFFFE, .channels = 2, .rate = 1000, .bits = 24,
                          .extra = testing::ExtensibleExtra(24, 0x3, 1)};
  const Bytes a = Pattern(600, 1), b = Pattern(300, 2);
  const Joined joined = Join({RiffWave({Chunk("fmt ", plain.Body()), kIxml, Chunk("data", a)}),
                              RiffWave({Chunk("fmt ", extensible.Body()), Chunk("data", b)})},
                             {.keepMetadata = true});
  EXPECT_EQ(testing::WithoutJunk(joined.bytes),
            RiffWave({Chunk("fmt ", extensible.Body()), kIxml, Chunk("data", Concat({a, b}))}));
}

// Cue points of two waves and the join markers, numbered anew in output
// order; a cue point beyond its wave is left out.
TEST_P(TakeJoin, CuePointsOfEveryWaveAmongTheJoinMarkers) {
  const Bytes a = Pattern(200, 1), b = Pattern(100, 2);  // 100 and 50 frames
  const std::vector<Bytes> files = {
      RiffWave({kFmt, Chunk("data", a), Cue({{7, 40, 40}, {3, 10, 10}, {9, 150, 150}, {5, 100, 100}}),
                ListOf("adtl", Concat({Labelled("labl", 7, "a40"), Labelled("note", 7, "cough"),
                                       Labelled("labl", 3, "a10"), Labelled("labl", 9, "beyond")}))}),
      RiffWave({kFmt, ListOf("adtl", Ltxt(1, kRegion)), Chunk("data", b), Cue({{1, 0, 0}, {2, 25, 25}})})};
  const Joined marked = Join(files, {.markers = true, .keepMetadata = true});
  const std::string pa = Path(0), pb = Path(1);
  EXPECT_EQ(marked.bytes,
            RiffWave({kFmt, Chunk("data", Concat({a, b})),
                      Cue({{1, 0, 0}, {2, 10, 10}, {3, 40, 40}, {4, 100, 100}, {5, 100, 100}, {6, 100, 100},
                           {7, 125, 125}}),
                      // Labels first: libsndfile reads no further than the
                      // first other text.
                      ListOf("adtl", Concat({Labelled("labl", 1, pa), Labelled("labl", 2, "a10"),
                                             Labelled("labl", 3, "a40"), Labelled("labl", 5, pb),
                                             Labelled("note", 3, "cough"), Ltxt(6, kRegion)}))}));
  EXPECT_TRUE(marked.written.markersLeftOut.empty());
  // Without join markers, the waves' own.
  const Joined own = Join(files, {.keepMetadata = true});
  EXPECT_EQ(BodyOf(own.bytes, "cue "), CueBody({{1, 10, 10}, {2, 40, 40}, {3, 100, 100}, {4, 100, 100}, {5, 125, 125}}));
  // Without the option, the join markers alone, as they always were.
  EXPECT_EQ(Join(files, {.markers = true}).bytes,
            RiffWave({kFmt, Chunk("data", Concat({a, b})), Cue({{1, 0, 0}, {2, 100, 100}}),
                      ListOf("adtl", Concat({Labelled("labl", 1, pa), Labelled("labl", 2, pb)}))}));
}

// An output without samples ends with its data chunk: the cue points of
// its waves and the join markers mark nothing, and after a data chunk of
// size 0 ffmpeg would decode them as samples.
TEST_P(TakeJoin, NoSamplesNothingAfterTheData) {
  const Bytes empty = RiffWave({kFmt, Bext({}), Chunk("data", {}), Cue({{1, 0, 0}}),
                                ListOf("adtl", Labelled("labl", 1, "start"))});
  for (const JoinSession::Options& options : {JoinSession::Options{.markers = true},
                                              JoinSession::Options{.markers = true, .keepMetadata = true}}) {
    const Joined joined = Join({empty, empty}, options);
    const Bytes take = options.keepMetadata ? Chunk("bext", BextBody({.history = kJoinedLine16})) : Bytes();
    EXPECT_EQ(joined.bytes, RiffWave({kFmt, take, Chunk("data", {})})) << options.keepMetadata;
  }
}

// Where the time references say a wave does not follow the one before it.
struct ContinuityCase {
  const char* name;
  std::int64_t offset;  // of the second wave's time reference from the first one's end
  bool fillGaps;
  std::string warning;  // after "Warning: PATH: its time reference ", or none
                        // (at 1000 frames a second)
  std::uint64_t filled;  // frames of silence
};

class Continuity : public ::testing::TestWithParam<ContinuityCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(Continuity, IsCheckedAgainstTheWaveBefore) {
  const ContinuityCase& c = GetParam();
  const std::uint64_t first = 3600 * 1000;  // an hour after midnight
  const Bytes a = Pattern(200, 1), b = Pattern(100, 2), d = Pattern(60, 3);
  const auto second = static_cast<std::uint64_t>(static_cast<std::int64_t>(first + 100) + c.offset);
  auto path = [&](int i) { return dir_ / ("p" + std::to_string(i) + ".wav"); };
  testing::WriteFile(path(1), RiffWave({kFmt, Bext({.timeReference = first}), Chunk("data", a)}));
  testing::WriteFile(path(2), RiffWave({kFmt, Chunk("data", b), Bext({.timeReference = second})}));
  // The third follows the second by its own time reference, gap or not.
  testing::WriteFile(path(3), RiffWave({kFmt, Bext({.timeReference = second + 50}), Chunk("data", d)}));
  JoinSession session(os::ExamineOutput(dir_ / "out.wav"), {.keepMetadata = !c.fillGaps, .fillGaps = c.fillGaps});
  // Warnings name each wave as the playlist does.
  ASSERT_TRUE(session.First(path(1), "p1.wav").joined);
  const EntryResult two = session.Add(path(2), "p2.wav");
  const EntryResult three = session.Add(path(3), "p3.wav");
  session.Finish();
  const std::vector<std::string> expected =
      c.warning.empty() ? std::vector<std::string>{}
                        : std::vector<std::string>{"Warning: p2.wav: its time reference " + c.warning};
  EXPECT_EQ(two.warnings, expected);
  EXPECT_TRUE(three.warnings.empty());
  // What --strict counts as lost: a timeline the output does not follow.
  EXPECT_EQ(two.timeReferenceNotFollowed, !c.warning.empty() && c.filled == 0);
  EXPECT_FALSE(three.timeReferenceNotFollowed);
  EXPECT_EQ(two.startFrame, 100 + c.filled);
  EXPECT_EQ(two.startByte, 200 + 2 * c.filled);
  EXPECT_EQ(three.startFrame, 150 + c.filled);
  EXPECT_EQ(testing::DataChunkOf(testing::ReadFile(dir_ / "out.wav")),
            Concat({a, Bytes(static_cast<std::size_t>(2 * c.filled)), b, d}));
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, Continuity,
    ::testing::Values(
        ContinuityCase{"Contiguous", 0, true, "", 0},
        ContinuityCase{"Gap", 25, false, "leaves a gap of 25 frames (0.025 s) after the wave before it", 0},
        ContinuityCase{"GapFilled", 25, true,
                       "leaves a gap of 25 frames (0.025 s) after the wave before it, filled with silence", 25},
        ContinuityCase{"MinuteGapFilled", 60000, true,
                       "leaves a gap of 60000 frames (60 s) after the wave before it, filled with silence", 60000},
        // Longer than a minute: likely another take, never filled.
        ContinuityCase{"LongerGapNotFilled", 60001, true,
                       "leaves a gap of 60001 frames (60.001 s) after the wave before it", 0},
        ContinuityCase{"Overlap", -30, false, "overlaps the wave before it by 30 frames (0.03 s)", 0},
        // Overlaps are never trimmed.
        ContinuityCase{"OverlapWithFill", -100, true, "overlaps the wave before it by 100 frames (0.1 s)", 0}),
    testing::CaseName());

// Only a wave with a time reference after one with a time reference is
// checked; a refused entry in between changes nothing.
TEST_P(TakeJoin, CheckedOnlyBetweenWavesWithTimeReferences) {
  const Bytes a = Pattern(200, 1);
  const Bytes withBext = RiffWave({kFmt, Bext({.timeReference = 1000}), Chunk("data", a)});
  const Bytes without = RiffWave({kFmt, Chunk("data", a)});
  const Bytes stereo = testing::CanonicalWave(Format{.channels = 2, .rate = 1000}, a);
  const Bytes late = RiffWave({kFmt, Bext({.timeReference = 5000}), Chunk("data", a)});
  const Bytes next = RiffWave({kFmt, Bext({.timeReference = 1100}), Chunk("data", a)});
  for (const auto& files : {std::vector<Bytes>{without, late}, std::vector<Bytes>{withBext, without, late}}) {
    for (const EntryResult& result : Join(files, {.fillGaps = true}).results) EXPECT_TRUE(result.warnings.empty());
  }
  const Joined refused = Join({withBext, stereo, next}, {.fillGaps = true});
  ASSERT_FALSE(refused.results[1].joined);
  EXPECT_TRUE(refused.results[2].warnings.empty());
  EXPECT_EQ(refused.results[2].startFrame, 100U);
}

struct FillCase {
  const char* name;
  Format format;
  std::byte silence;
};

class GapFill : public TakeJoin {};

// The silence that fills a gap, in a file written as it grows and in one
// written at the end; the cue points of the wave after it move with it.
TEST_P(GapFill, WritesSilenceBeforeTheWave) {
  const std::vector<FillCase> cases = {{"Pcm8", kMono8, std::byte{0x80}},
                                       {"Pcm16", kMono16, std::byte{0}},
                                       {"Pcm16Stereo", Format{.channels = 2, .rate = 1000}, std::byte{0}}};
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes fmt = Chunk("fmt ", c.format.Body());
    const std::size_t align = c.format.BlockAlign();
    // 8-bit mono: 101 frames make an odd-sized data chunk, whose pad byte
    // must not be taken for a sample.
    const Bytes a = Pattern(101 * align, 1), b = Pattern(50 * align, 2);
    const Joined joined =
        Join({RiffWave({fmt, Bext({.timeReference = 1000}), Chunk("data", a)}),
              RiffWave({fmt, Bext({.timeReference = 1101 + 7}), Chunk("data", b), Cue({{1, 3, 3}})})},
             {.markers = true, .fillGaps = true});
    ASSERT_EQ(joined.results.size(), 2U);
    EXPECT_EQ(joined.results[1].startFrame, 108U);
    EXPECT_EQ(joined.results[1].startByte, 108U * align);
    EXPECT_EQ(testing::DataChunkOf(joined.bytes), Concat({a, Bytes(7 * align, c.silence), b}));
    EXPECT_EQ(BodyOf(joined.bytes, "cue "), CueBody({{1, 0, 0}, {2, 108, 108}, {3, 111, 111}}));
  }
}

// A gap in a format whose silence is no repeated byte is told, not filled.
TEST_P(GapFill, NotInABlockCodec) {
  const Format ima{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Bytes{std::byte{0xF9}, std::byte{1}},
                   .blockAlign = 256};
  const Bytes fmt = Chunk("fmt ", ima.Body());
  const Bytes a = Pattern(512, 1), b = Pattern(256, 2);
  const Joined joined = Join({RiffWave({fmt, Bext({.timeReference = 0}), Chunk("data", a)}),
                              RiffWave({fmt, Bext({.timeReference = 1010 + 505}), Chunk("data", b)})},
                             {.fillGaps = true});
  EXPECT_EQ(joined.results[1].warnings,
            std::vector<std::string>{"Warning: " + Path(1) +
                                     ": its time reference leaves a gap of 505 frames (0.063125 s) after the wave "
                                     "before it"});
  EXPECT_TRUE(joined.results[1].timeReferenceNotFollowed);
  EXPECT_EQ(testing::DataChunkOf(joined.bytes), Concat({a, b}));
}

INSTANTIATE_TEST_SUITE_P(Output, TakeJoin, ::testing::Values(Kind::kFile, Kind::kInPlace),
                         [](const auto& param) { return param.param == Kind::kFile ? "File" : "InPlace"; });
INSTANTIATE_TEST_SUITE_P(Output, GapFill, ::testing::Values(Kind::kFile, Kind::kInPlace),
                         [](const auto& param) { return param.param == Kind::kFile ? "File" : "InPlace"; });

// A cue chunk of `count` points at frames 0, 1, ... of a wave of
// `frames` frames, over and over.
Bytes ManyCuePoints(std::uint32_t count, std::uint32_t frames) {
  Bytes body;
  body.reserve(4 + std::size_t{count} * 24);
  testing::Put32(body, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t frame = i % frames;
    testing::Put32(body, i + 1);
    testing::Put32(body, frame);
    testing::Append(body, Text("data"));
    testing::Put32(body, 0);
    testing::Put32(body, 0);
    testing::Put32(body, frame);
  }
  return Chunk("cue ", body);
}

// More cue points than an output holds: it keeps them up to its limit,
// and every entry with points left out says how many, its join marker
// among them; the points kept and those told add up to all there were.
TEST(TakeJoinLimits, CuePointsBeyondTheListsLimitAreCounted) {
  ScratchDir dir;
  constexpr std::uint32_t kMany = 400000;
  testing::WriteFile(dir / "many.wav", RiffWave({kFmt, Chunk("data", Pattern(200, 1)), ManyCuePoints(kMany, 100)}));
  testing::WriteFile(dir / "few.wav", RiffWave({kFmt, Chunk("data", Pattern(200, 2)), ManyCuePoints(10, 100)}));
  const std::string limit = " cue points left out: an output holds at most 8 MiB of cue points and texts";
  for (const bool markers : {false, true}) {
    SCOPED_TRACE(markers ? "with join markers" : "without");
    JoinSession session(os::ExamineOutput(dir / "out.wav"), {.markers = markers, .keepMetadata = true});
    const EntryResult many = session.First(dir / "many.wav", "many.wav");
    const EntryResult few = session.Add(dir / "few.wav", "few.wav");
    session.Finish();
    const Bytes cue = BodyOf(testing::ReadFile(dir / "out.wav"), "cue ");
    const std::uint32_t kept = le::Get32(cue, 0);
    ASSERT_EQ(cue.size(), 4 + std::size_t{kept} * 24);
    // The join marker of many.wav first, with its label: the rest of the
    // room holds cue points of 24 bytes.
    const std::uint64_t labelChunk = 8 + 4 + std::string("many.wav").size() + 1 + 1;
    const std::uint64_t room = CueList::kMostBytes - (markers ? 24 + labelChunk : 0);
    EXPECT_EQ(kept, (markers ? 1 : 0) + room / 24);
    const std::uint64_t manyLeft = kMany + (markers ? 1 : 0) - kept;
    const std::uint64_t fewLeft = 10 + (markers ? 1 : 0);
    EXPECT_EQ(many.warnings, std::vector<std::string>{"Warning: many.wav: " + std::to_string(manyLeft) + limit});
    EXPECT_EQ(few.warnings, std::vector<std::string>{"Warning: few.wav: " + std::to_string(fewLeft) + limit});
    // Nothing lost without a word.
    EXPECT_EQ(kept + manyLeft + fewLeft, kMany + 10 + (markers ? 2 : 0));
  }
}

#ifndef _WIN32
// However many cue points the waves hold, the join holds a bounded few
// megabytes of them: eight waves each with a cue chunk of the largest size
// read, 16 MiB of 699,050 points (a sparse file: every point at frame 0).
// Prints the peak resident memory, which the test does not judge.
TEST(TakeJoinLimits, MemoryStaysBoundedWhateverTheCuePoints) {
  ScratchDir dir;
  constexpr std::uint32_t kPoints = ((std::uint32_t{16} << 20) - 4) / 24;
  const std::uint64_t cueSize = 4 + std::uint64_t{kPoints} * 24;
  Bytes head = Concat({Text("RIFF"), Bytes(4), Text("WAVE"), kFmt, Chunk("data", Pattern(200, 1)), Text("cue ")});
  testing::Put32(head, static_cast<std::uint32_t>(cueSize));
  testing::Put32(head, kPoints);
  const std::size_t size = head.size() + static_cast<std::size_t>(cueSize) - 4;
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) {
    paths.push_back(dir / ("part" + std::to_string(i) + ".wav"));
    testing::WriteFile(paths.back(), head);
    std::filesystem::resize_file(paths.back(), size);
  }
  JoinSession session(os::ExamineOutput(dir / "out.wav"), {.keepMetadata = true});
  std::uint64_t leftOut = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const EntryResult result = i == 0 ? session.First(paths[i]) : session.Add(paths[i]);
    ASSERT_TRUE(result.joined) << result.error;
    ASSERT_EQ(result.warnings.size(), 1U);
    const std::string& warning = result.warnings[0];
    const std::size_t count = warning.find(' ', paths[i].size() + 11);
    leftOut += std::stoull(warning.substr(paths[i].size() + 11, count - paths[i].size() - 11));
  }
  session.Finish();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of the join: %ld KiB\n", usage.ru_maxrss);
  const std::uint32_t kept = le::Get32(BodyOf(testing::ReadFile(dir / "out.wav"), "cue "), 0);
  EXPECT_EQ(kept, CueList::kMostBytes / 24);
  EXPECT_EQ(kept + leftOut, std::uint64_t{kPoints} * 8);
}
#endif

// A chunk too large to keep is told after the first wave loads, and the
// join goes on without it.
TEST(TakeJoinLimits, ChunkTooLargeWarnsAndTheJoinGoesOn) {
  ScratchDir dir;
  // An iXML chunk of 16 MiB and 2 bytes, most of it a hole in the file.
  const std::uint64_t large = (std::uint64_t{16} << 20) + 2;
  Bytes head = Concat({kFmt, Bext({.timeReference = 9}), Chunk("data", Pattern(200, 1)), Text("iXML")});
  testing::Put32(head, static_cast<std::uint32_t>(large));
  Bytes file = Concat({Text("RIFF"), Bytes(4), Text("WAVE"), head});
  file.resize(file.size() + static_cast<std::size_t>(large));
  testing::WriteFile(dir / "a.wav", file);
  JoinSession session(os::ExamineOutput(dir / "out.wav"), {.keepMetadata = true});
  const EntryResult first = session.First(dir / "a.wav");
  ASSERT_TRUE(first.joined);
  EXPECT_EQ(first.warnings, std::vector<std::string>{"Warning: " + (dir / "a.wav") + ": its iXML chunk of " +
                                                     std::to_string(large) + " bytes is too large to keep"});
  session.Finish();
  EXPECT_EQ(IdsOf(testing::ReadFile(dir / "out.wav")), (std::vector<std::string>{"fmt ", "bext", "data"}));
}

}  // namespace
}  // namespace tandrel
