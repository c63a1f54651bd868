// Where every entry landed: the index's fields, its rows checked against the
// output's bytes, M3U playlists, titles, and cue sheets burned to a disc.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cue_sheet.h"
#include "app/entry_index.h"
#include "app/playlist.h"
#include "app/run.h"
#include "fuzz/checks.h"
#include "test_support.h"

namespace tandrel {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::Format;
using testing::Pattern;
using testing::ScratchDir;

// Each case gives one name with its expected CSV field, JSON string and UTF-8 verdict. CSV keeps
// bytes as they are and quotes only names holding a comma, a double quote, a CR or an LF, doubling
// inner quotes; a tab or backslash stays bare. JSON always quotes and escapes.
TEST(EntryIndex, FieldsAreQuotedAsTheirFormatsAsk) {
  const struct {
    std::string text;
    std::string csv;
    std::string json;
    bool utf8;
  } cases[] = {
      {"a.wav", "a.wav", "\"a.wav\"", true},
      {"", "", "\"\"", true},
      {"a,b.wav", "\"a,b.wav\"", "\"a,b.wav\"", true},
      {"say \"hi\".wav", "\"say \"\"hi\"\".wav\"", "\"say \\\"hi\\\".wav\"", true},
      {"two\nlines", "\"two\nlines\"", "\"two\\nlines\"", true},
      {"cr\rlf", "\"cr\rlf\"", "\"cr\\rlf\"", true},
      {"back\\slash\ttab", "back\\slash\ttab", "\"back\\\\slash\\ttab\"", true},
      {"bell\x07", "bell\x07", "\"bell\\u0007\"", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\"", true},
      // Latin-1, a lone continuation byte, an overlong slash, a surrogate, a
      // cut sequence: each bad byte becomes U+FFFD.
      {"caf\xE9", "caf\xE9", "\"caf\xEF\xBF\xBD\"", false},
      {"\x80x", "\x80x", "\"\xEF\xBF\xBDx\"", false},
      {"\xC0\xAF", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"\xED\xA0\x80", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"\xE2\x82", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CsvField(c.text), c.csv) << c.text;
    EXPECT_EQ(JsonString(c.text), c.json) << c.text;
    EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.text;
    // Whatever the input, JsonString's output must itself pass IsUtf8, so even the invalid cases
    // yield text a JSON reader accepts.
    EXPECT_TRUE(IsUtf8(JsonString(c.text))) << c.text;
  }
}

// Seconds read back give the frame back, however long the join.
TEST(EntryIndex, SecondsGiveTheFrameBack) {
  // Six rates crossed with five frame counts: the text must carry enough digits that seconds times
  // rate, rounded, lands back on the exact frame.
  for (const std::uint32_t rate : {8000U, 22050U, 44100U, 48000U, 96000U, 192000U}) {
    // 588 * 75 is 44100, so the fourth count is 80 minutes plus one frame at CD rate; 1 << 40
    // reaches far past any real join.
    for (const std::uint64_t frame : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{11025},
                                      std::uint64_t{588} * 75 * 60 * 80 + 1, std::uint64_t{1} << 40}) {
      const std::string text = SecondsText(frame, rate);
      EXPECT_EQ(static_cast<std::uint64_t>(std::llround(std::stod(text) * rate)), frame) << text << " at " << rate;
    }
  }
  // The shortest form is written: half a second is "0.5" and a whole second is "1", with no
  // trailing zeros or point.
  EXPECT_EQ(SecondsText(22050, 44100), "0.5");
  EXPECT_EQ(SecondsText(44100, 44100), "1");
}

// Splits CSV text into rows of fields, quotes undone.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starts with one row holding one empty field, so the first character always has a field to land
  // in.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote and skips its partner, while a lone
      // quote closes the quoting. Commas and newlines met here stay in the field.
      if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
        rows.back().back() += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      // An unquoted comma opens a new field, and an unquoted newline opens a new row of one empty
      // field.
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  // The final newline leaves an empty one-field row behind; dropping it makes "a\n" one row, and
  // empty text no rows at all.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// Copies a file's bytes unchanged into a string, so text searches and comparisons can run on it.
std::string Text(const Bytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// A name the CSV must quote; Windows takes no double quote in a file name.
#ifdef _WIN32
const std::string kOddName = "b, odd.wav";
#else
// The comma and the double quotes force the CSV to quote the field and double the inner quotes, so
// ParseCsv is exercised on a real path.
const std::string kOddName = "b, \"odd\".wav";
#endif

// Every row's slice of the output is that entry's samples: a refused entry
// has no numbers, an incomplete frame left out is not counted, and the
// first wave has its row too.
TEST(EntryIndex, RowsLeadToEachEntrysSamples) {
  ScratchDir dir;
  const Format stereo{.tag = 1, .channels = 2, .rate = 48000, .bits = 16};
  // Lengths are in bytes, at 4 bytes to a stereo 16-bit frame: b is 200 frames, c is 300, and a's
  // 4003 bytes are 1000 frames plus 3 stray bytes.
  const Bytes a = Pattern(4003, 1), b = Pattern(800, 2), c = Pattern(1200, 3);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(stereo, a));
  testing::WriteFile(dir / kOddName, testing::CanonicalWave(stereo, b));
  // mono.wav differs from the rest in channel count, so it is refused but still gets a row.
  testing::WriteFile(dir / "mono.wav", testing::CanonicalWave(Format{.channels = 1, .rate = 48000}, Pattern(60, 4)));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(stereo, c));
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / kOddName) + "\n" +
                                           (dir / "mono.wav") + "\n" + (dir / "c.wav") + "\n");
  // The same run is made for both index formats, and each is reduced to one Row shape, so one set
  // of checks covers CSV and JSON Lines alike.
  for (const char* name : {"index.csv", "index.jsonl"}) {
    std::ostringstream out, err;
    ASSERT_EQ(tandrel::Run({"tandrel", "--index", dir / name, dir / "list.txt", dir / "out.wav"}, out, err), 0) << err.str();
    const Bytes output = testing::ReadFile(dir / "out.wav");
    const std::string index = Text(testing::ReadFile(dir / name));
    struct Row {
      std::string path, title, status, startFrame, frames, startSeconds, seconds, byteOffset, bytes;
    };
    std::vector<Row> rows;
    if (std::string(name).ends_with(".csv")) {
      const auto table = ParseCsv(index);
      // One header row plus one row for each of the four entries, the refused one included.
      ASSERT_EQ(table.size(), 5U) << index;
      EXPECT_EQ(table[0], (std::vector<std::string>{"path", "title", "status", "start_frame", "frames",
                                                    "start_seconds", "seconds", "byte_offset", "bytes"}));
      for (std::size_t i = 1; i < table.size(); ++i) {
        ASSERT_EQ(table[i].size(), 9U) << index;
        rows.push_back({table[i][0], table[i][1], table[i][2], table[i][3], table[i][4], table[i][5], table[i][6],
                        table[i][7], table[i][8]});
      }
    } else {
      // One object a line, keys in order; read back with a pattern rather
      // than a JSON library the project does not have.
      std::istringstream lines(index);
      // Keys are matched in a fixed order with no path_bytes, which holds because every name here
      // is valid UTF-8. Strings allow backslash escapes, and numbers may be null.
      const std::regex object(
          R"re(\{"path":"((?:[^"\\]|\\.)*)","title":"((?:[^"\\]|\\.)*)","status":"((?:[^"\\]|\\.)*)","start_frame":(\d+|null),"frames":(\d+|null),"start_seconds":([0-9.e+-]+|null),"seconds":([0-9.e+-]+|null),"byte_offset":(\d+|null),"bytes":(\d+|null)\})re");
      for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, object)) << line;
        auto unescape = [](std::string s) {
          std::string plain;
          // Drops each backslash and keeps the character after it, enough for the quotes and
          // backslashes these names can hold.
          for (std::size_t i = 0; i < s.size(); ++i) plain += s[i] == '\\' ? s[++i] : s[i];
          return plain;
        };
        // null becomes the empty string, as an empty CSV field does, so the refused row reads the
        // same from both formats.
        auto number = [](const std::string& s) { return s == "null" ? std::string() : s; };
        rows.push_back({unescape(m[1]), unescape(m[2]), unescape(m[3]), number(m[4]), number(m[5]), number(m[6]),
                        number(m[7]), number(m[8]), number(m[9])});
      }
      ASSERT_EQ(rows.size(), 4U) << index;
    }
    // Playlist order; nullptr marks the refused mono wave, which has no samples to compare.
    const std::vector<std::pair<std::string, const Bytes*>> expected = {
        {"a.wav", &a}, {kOddName, &b}, {"mono.wav", nullptr}, {"c.wav", &c}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(std::string(name) + " row " + std::to_string(i));
      EXPECT_EQ(row.path, dir / expected[i].first);
      // The title is the file name without its extension, for example b, "odd" from kOddName.
      EXPECT_EQ(row.title, expected[i].first.substr(0, expected[i].first.rfind('.')));
      if (expected[i].second == nullptr) {
        EXPECT_EQ(row.status, "Can't concatenate waves with different channel counts");
        // Joining the six numeric fields and comparing the result with empty checks that every one
        // of them is empty.
        EXPECT_EQ(row.startFrame + row.frames + row.startSeconds + row.seconds + row.byteOffset + row.bytes, "");
        continue;
      }
      EXPECT_EQ(row.status, "ok");
      const std::uint64_t frames = std::stoull(row.frames);
      const std::uint64_t offset = std::stoull(row.byteOffset);
      EXPECT_EQ(std::stoull(row.bytes), frames * 4);
      // a.wav's incomplete frame is left out, and not counted.
      EXPECT_EQ(frames, expected[i].second->size() / 4);
      // Seconds times 48000, rounded, must give the frame count; the start is checked the same way
      // against start_frame.
      EXPECT_EQ(std::llround(std::stod(row.seconds) * 48000), static_cast<long long>(frames));
      EXPECT_EQ(std::llround(std::stod(row.startSeconds) * 48000), static_cast<long long>(std::stoull(row.startFrame)));
      ASSERT_LE(offset + frames * 4, output.size());
      // The output's bytes from byte_offset, frames * 4 long, must equal the first frames * 4
      // bytes of that entry's pattern, tying each row to where its samples landed.
      EXPECT_EQ(Bytes(output.begin() + static_cast<std::ptrdiff_t>(offset),
                      output.begin() + static_cast<std::ptrdiff_t>(offset + frames * 4)),
                Bytes(expected[i].second->begin(), expected[i].second->begin() + static_cast<std::ptrdiff_t>(frames * 4)));
    }
  }
}

// A path that is not UTF-8 keeps its bytes in the JSON index.
TEST(EntryIndex, PathThatIsNoUtf8KeepsItsBytes) {
#ifndef _WIN32
  ScratchDir dir;
  // A name that is not valid UTF-8 is what puts a path_bytes field into the row.
  testing::WriteFile(dir / "caf\xE9.wav", testing::CanonicalWave(Format{}, Pattern(40, 1)));
  testing::WriteText(dir / "list.txt", "t\ncaf\xE9.wav\n");
  const std::filesystem::path before = std::filesystem::current_path();
  // Working from inside the folder lets the playlist name the file relatively, so the row's path
  // is exactly the playlist line.
  std::filesystem::current_path(dir.path());
  std::ostringstream out, err;
  const int status = tandrel::Run({"tandrel", "--index", "i.jsonl", "list.txt", "out.wav"}, out, err);
  // The old directory is restored before the ASSERT, because a failed ASSERT returns at once and
  // would leave later tests running from the scratch folder.
  std::filesystem::current_path(before);
  ASSERT_EQ(status, 0) << err.str();
  const std::string row = Text(testing::ReadFile(dir / "i.jsonl"));
  // The replaced name goes in path and title, while path_bytes carries the original bytes; 40
  // bytes of 4-byte frames make 10 frames.
  EXPECT_TRUE(row.starts_with("{\"path\":\"caf\xEF\xBF\xBD.wav\",\"path_bytes\":\"636166e92e776176\",\"title\":\"caf\xEF\xBF\xBD\","
                              "\"status\":\"ok\",\"start_frame\":0,\"frames\":10,\"start_seconds\":0,\"seconds\":"))
      << row;
  // The seconds value between the two checked parts is left unchecked; the data starts at byte 44,
  // after the canonical header.
  EXPECT_TRUE(row.ends_with(",\"byte_offset\":44,\"bytes\":40}\n")) << row;
#endif
}

TEST(EntryIndex, NameChoosesTheFormat) {
  // The extension matches whatever its case, and a folder before the name does not matter.
  EXPECT_EQ(EntryIndex::FormatOf("a.csv"), EntryIndex::Format::kCsv);
  EXPECT_EQ(EntryIndex::FormatOf("A.CSV"), EntryIndex::Format::kCsv);
  EXPECT_EQ(EntryIndex::FormatOf("dir/x.jsonl"), EntryIndex::Format::kJsonLines);
  // A bare ".csv" has no name before the dot, and a trailing ".bak" hides the extension, so
  // neither of these chooses a format; an empty name doesn't either.
  for (const char* other : {"a.json", "a.txt", ".csv", "csv", "a.csv.bak", ""}) {
    EXPECT_EQ(EntryIndex::FormatOf(other), std::nullopt) << other;
  }
  // A file's name must say which; what is no file (a device, a pipe) takes
  // CSV whatever its name.
  ScratchDir dir;
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, Pattern(40, 1)));
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n");
  std::ostringstream out, err;
  // A refused index name is a wrong command line with status 1, and the listing shows that nothing
  // was written, not even out.wav.
  EXPECT_EQ(tandrel::Run({"tandrel", "--index", dir / "x.json", dir / "list.txt", dir / "out.wav"}, out, err), 1);
  EXPECT_EQ(err.str(), "tandrel: option '--index' takes a .csv or a .jsonl file, not '" + (dir / "x.json") + "'\n"
                       "Try 'tandrel --help' for more information.\n");
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "list.txt"}));
#ifndef _WIN32
  std::ostringstream out2, err2;
  // /dev/null has no extension, yet it is accepted with status 0.
  EXPECT_EQ(tandrel::Run({"tandrel", "--index", "/dev/null", dir / "list.txt", dir / "out.wav"}, out2, err2), 0)
      << err2.str();
#endif
}

TEST(M3u, PlaylistLines) {
  // A title is the #EXTINF text after its first comma, so "One, two" keeps its own comma and "-1,"
  // gives an empty title. A byte order mark and CR line ends are stripped.
  const struct {
    const char* name;
    std::string text;
    bool m3uByName;
    std::vector<std::string> waves;  // the first wave first
    std::vector<std::string> titles;
  } cases[] = {
      {"header", "#EXTM3U\n#EXTINF:61,Chapter 1\na.wav\n# a comment\n\nb.wav\n", false, {"a.wav", "b.wav"},
       {"Chapter 1", ""}},
      {"byte order mark", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:5,One, two\r\na.wav\r\n#EXTINF:-1,\r\nb.wav\r\n", false,
       {"a.wav", "b.wav"}, {"One, two", ""}},
      {"by name, no header", "a.wav\n#EXTINF:3,Three\nb.wav\n", true, {"a.wav", "b.wav"}, {"", "Three"}},
      {"title without a comma", "#EXTM3U\n#EXTINF:3\na.wav\n", false, {"a.wav"}, {""}},
      {"a title is for the next wave only", "#EXTM3U\n#EXTINF:3,T\n\n#X\na.wav\nb.wav\n", false, {"a.wav", "b.wav"},
       {"T", ""}},
      {"only comments", "#EXTM3U\n#EXTINF:3,T\n", false, {""}, {""}},
      // Without the header, the first line is a title, as ever.
      {"not M3U", "#EXTINF:3,T\na.wav\nb.wav\n", false, {"a.wav", "b.wav"}, {"", ""}},
  };
  for (const auto& c : cases) {
    // m3uByName reads the text as M3U even without the #EXTM3U header.
    Playlist playlist(fuzz::ReadingOf(c.text, 3), c.m3uByName);
    // The first wave is read apart from the rest; NextEntry then yields the others until it
    // returns nothing, and each title is read right after its wave.
    std::vector<std::string> waves = {playlist.FirstWavePath()};
    std::vector<std::string> titles = {playlist.EntryTitle().value_or("")};
    while (const auto entry = playlist.NextEntry()) {
      waves.push_back(*entry);
      titles.push_back(playlist.EntryTitle().value_or(""));
    }
    EXPECT_EQ(waves, c.waves) << c.name;
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

// A UTF-8 file name; Windows' narrow file calls take the system's code page
// instead, so there the name is plain.
#ifdef _WIN32
const std::string kUtf8Name = "ete.wav";
#else
const std::string kUtf8Name = "\xC3\xA9t\xC3\xA9.wav";
#endif

// A player's playlist from another folder: paths relative to it, UTF-8
// names, titles in the cue sheet and the index; report lines and markers
// show the paths as the lines write them.
TEST(M3u, FromAnotherFolder) {
  ScratchDir dir;
  // The playlist sits in lists and names its waves under music, so each line is resolved against
  // the playlist's folder, not the working directory.
  std::filesystem::create_directories(dir.path() / "lists" / "music");
  // A CD sector of 588 frames, then two.
  const Bytes a = Pattern(588 * 4, 1), b = Pattern(588 * 8, 2);
  testing::WriteFile(dir / "lists/music/" + kUtf8Name, testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "lists/music/b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteText(dir / "lists/album.m3u8", "#EXTM3U\n#EXTINF:1,\xC3\x89t\xC3\xA9\nmusic/" + kUtf8Name + "\n"
                                               "#EXTINF:2,The \"B\" side\nmusic/b.wav\n");
  std::ostringstream out, err;
  ASSERT_EQ(tandrel::Run({"tandrel", "-m", "-c", dir / "album.cue", "--index", dir / "album.csv", dir / "lists/album.m3u8",
                 dir / "album.wav"},
                out, err),
            0)
      << err.str();
  // -m prints a line for each wave after the first, with the path as the playlist line writes it
  // rather than as it was resolved.
  EXPECT_EQ(out.str(), "Concatting file music/b.wav: ok.\n");
  EXPECT_EQ(err.str(), "");
  Bytes all = a;
  testing::Append(all, b);
  const Bytes wave = testing::ReadFile(dir / "album.wav");
  EXPECT_EQ(testing::DataChunkOf(wave), all);
  EXPECT_NE(Text(wave).find("The \"B\" side"), std::string::npos) << "the marker's label is the title";
  EXPECT_EQ(Text(wave).find("lists"), std::string::npos) << "a label with the path opened";
  // The cue sheet turns the title's double quotes into apostrophes, since its TITLE is itself
  // quoted. Track 2 starts at 00:00:01, one cue frame, which is a's single sector.
  EXPECT_EQ(Text(testing::ReadFile(dir / "album.cue")),
            "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"\xC3\x89t\xC3\xA9\"\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    TITLE \"The 'B' side\"\n    INDEX 01 00:00:01\n");
  const auto rows = ParseCsv(Text(testing::ReadFile(dir / "album.csv")));
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[1][0], "music/" + kUtf8Name);
  EXPECT_EQ(rows[1][1], "\xC3\x89t\xC3\xA9");
  // The CSV, unlike the cue sheet, keeps the double quotes as they are.
  EXPECT_EQ(rows[2][1], "The \"B\" side");
}

// A disc burned from a cue sheet starts each track on a CD sector (588
// frames): for CD audio, a track that starts inside one is warned of.
TEST(CueSheet, TrackInsideACdSector) {
  ScratchDir dir;
  const Format cd{.tag = 1, .channels = 2, .rate = 44100, .bits = 16};
  // whole.wav is two sectors (1176 frames) and odd.wav is 100 frames, all in CD audio.
  testing::WriteFile(dir / "whole.wav", testing::CanonicalWave(cd, Pattern(588 * 4 * 2, 1)));
  testing::WriteFile(dir / "odd.wav", testing::CanonicalWave(cd, Pattern(100 * 4, 2)));
  testing::WriteFile(dir / "mono.wav", testing::CanonicalWave(Format{.channels = 1}, Pattern(100 * 2, 3)));
  // Each run names its waves after -o and must succeed; only the warnings on stderr are returned.
  auto run = [&](const std::vector<std::string>& waves) {
    std::vector<std::string> args = {"tandrel", "-c", dir / "x.cue", "-o", dir / "x.wav"};
    for (const std::string& wave : waves) args.push_back(dir / wave);
    std::ostringstream out, err;
    EXPECT_EQ(tandrel::Run(args, out, err), 0);
    return err.str();
  };
  // Tracks start at 0, 1176 and 2352, all multiples of 588, so there is no warning; odd.wav comes
  // last and moves no later track.
  EXPECT_EQ(run({"whole.wav", "whole.wav", "odd.wav"}), "");
  // Starts are 0, 1176, 1276 and 2452; 1276 and 2452 each lie 100 frames past a sector boundary,
  // so tracks 3 and 4 are warned of.
  EXPECT_EQ(run({"whole.wav", "odd.wav", "whole.wav", "odd.wav"}),
            "Warning: cue sheet " + (dir / "x.cue") +
                ": track 3 starts inside a CD sector (frame 1276); a disc burned from it will tick there\n"
                "Warning: cue sheet " + (dir / "x.cue") +
                ": track 4 starts inside a CD sector (frame 2452); a disc burned from it will tick there\n");
  // Not CD audio: no disc to tick.
  EXPECT_EQ(run({"mono.wav", "mono.wav"}), "");
}

// The rule itself: every track off a sector, in a join of CD audio however
// its format chunk writes it, and none in any other.
TEST(CueSheet, CdSectorWarningsOnlyForCdAudio) {
  // 588 and 588000 fall on sectors, while 1276 and 588001 do not, so only tracks 3 and 5 (counted
  // from 1) appear.
  const std::vector<CueTrack> tracks = {{0, "a"}, {588, "b"}, {1276, "c"}, {588 * 1000, "d"}, {588 * 1000 + 1, "e"}};
  const std::vector<std::string> offSector = {
      "Warning: cue sheet x.cue: track 3 starts inside a CD sector (frame 1276); a disc burned from it will tick there",
      "Warning: cue sheet x.cue: track 5 starts inside a CD sector (frame 588001); a disc burned from it will tick "
      "there"};
  // Only stereo 44.1 kHz 16-bit PCM counts, whether written as plain PCM or as an extensible
  // chunk. Changing the channels, the rate or the bits, or using A-law or extensible float,
  // removes every warning.
  const struct {
    const char* name;
    Format format;
    bool cd;
  } cases[] = {
      {"Pcm", Format{.tag = 1, .channels = 2, .rate = 44100, .bits = 16}, true},
      {"Extensible", Format{.tag = 0xFFFE, .channels = 2, .rate = 44100, .bits = 16,
                            .extra = testing::ExtensibleExtra(16, 0x3, 1)}, true},
      {"Mono", Format{.tag = 1, .channels = 1, .rate = 44100, .bits = 16}, false},
      {"48kHz", Format{.tag = 1, .channels = 2, .rate = 48000, .bits = 16}, false},
      {"24Bit", Format{.tag = 1, .channels = 2, .rate = 44100, .bits = 24}, false},
      {"ALaw", Format{.tag = 6, .channels = 2, .rate = 44100, .bits = 16, .extra = Bytes{}}, false},
      {"ExtensibleFloat", Format{.tag = 0xFFFE, .channels = 2, .rate = 44100, .bits = 16,
                                 .extra = testing::ExtensibleExtra(16, 0x3, 3)}, false},
  };
  for (const auto& c : cases) {
    const Bytes file = testing::CanonicalWave(c.format, Pattern(40, 1));
    // The wave is parsed from bytes in memory, so the rule is checked without a run or a file on
    // disk.
    MemorySource source(file);
    const WaveFile wave(source, "in.wav");
    EXPECT_EQ(CdSectorWarnings("x.cue", tracks, wave), c.cd ? offSector : std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace tandrel
