// Chapter files: their exact texts, the format a name asks for, and ffmpeg
// reading an ffmetadata file into an M4B's chapters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/chapters.h"
#include "test_support.h"

namespace tandrel {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::ScratchDir;

// Each name is matched on its last extension only, with case ignored: "book.json.bak" gets no
// format, and so do ".json" and "json", where nothing comes before the dot or there is no dot at
// all. A name that maps to no format must yield std::nullopt.
TEST(Chapters, NameChoosesTheFormat) {
  const struct {
    const char* name;
    std::optional<ChapterFormat> format;
  } cases[] = {
      {"book.json", ChapterFormat::kPodcastJson},
      {"dir/Book.JSON", ChapterFormat::kPodcastJson},
      {"book.txt", ChapterFormat::kFfmetadata},
      {"book.TXT", ChapterFormat::kFfmetadata},
      {"book.ffmeta", ChapterFormat::kFfmetadata},
      {"book.FFMeta", ChapterFormat::kFfmetadata},
      {"book.jsonl", std::nullopt},
      {"book.cue", std::nullopt},
      {"book", std::nullopt},
      {".json", std::nullopt},  // a hidden file without an extension
      {"json", std::nullopt},
      {"book.json.bak", std::nullopt},
  };
  // The name is streamed into the failure message, so a failing case in the table tells which of
  // them it was.
  for (const auto& c : cases) EXPECT_EQ(ChapterFormatOf(c.name), c.format) << c.name;
}

// One chapter in each format: the JSON object and the ffmetadata section.
struct ChapterCase {
  // Used only as the case name in test output.
  const char* name;
  // First frame of the chapter. JSON writes it as seconds (start / rate), and ffmetadata writes it
  // unchanged as START.
  std::uint64_t start;
  // Last frame. Only ffmetadata writes it, as END; JSON keeps no end time.
  std::uint64_t end;
  std::string title;
  std::uint32_t rate;
  // The expected JSON object, with no indent and no separator; the test adds those itself.
  std::string json;
  // The expected whole ffmetadata section, from its [CHAPTER] line to its title line.
  std::string ffmetadata;
};

class OneChapter : public ::testing::TestWithParam<ChapterCase> {};

// The bool tells whether this is the first chapter. For JSON, true prefixes "\n    " and false
// prefixes ",\n    ", so objects are joined with commas. For ffmetadata it makes no difference,
// since sections stand alone.
TEST_P(OneChapter, IsWrittenAsEachFormatAsks) {
  const ChapterCase& c = GetParam();
  const Chapter chapter{c.start, c.end, c.title};
  EXPECT_EQ(ChapterText(ChapterFormat::kPodcastJson, chapter, c.rate, true), "\n    " + c.json);
  EXPECT_EQ(ChapterText(ChapterFormat::kPodcastJson, chapter, c.rate, false), ",\n    " + c.json);
  EXPECT_EQ(ChapterText(ChapterFormat::kFfmetadata, chapter, c.rate, true), c.ffmetadata);
  EXPECT_EQ(ChapterText(ChapterFormat::kFfmetadata, chapter, c.rate, false), c.ffmetadata);
}

// Worked numbers: HalfASecond gives 22050 / 44100 = 0.5 s, and TenHours gives 1728000001 / 48000 =
// 36000.00002083334 s. With a rate of 0, no division happens: JSON writes 0, and ffmetadata falls
// back to TIMEBASE=1/1000 with START and END both 0.
INSTANTIATE_TEST_SUITE_P(
    Chapters, OneChapter,
    ::testing::Values(
        ChapterCase{"Plain", 0, 44100, "Intro", 44100, R"({"startTime": 0, "title": "Intro"})",
                    "[CHAPTER]\nTIMEBASE=1/44100\nSTART=0\nEND=44100\ntitle=Intro\n"},
        ChapterCase{"HalfASecond", 22050, 30000, "Two", 44100, R"({"startTime": 0.5, "title": "Two"})",
                    "[CHAPTER]\nTIMEBASE=1/44100\nSTART=22050\nEND=30000\ntitle=Two\n"},
        // The fewest digits that give the frame back, as the index writes
        // them.
        ChapterCase{"OneFrame", 1, 2, "x", 44100, R"({"startTime": 2.2675736961451248e-05, "title": "x"})",
                    "[CHAPTER]\nTIMEBASE=1/44100\nSTART=1\nEND=2\ntitle=x\n"},
        ChapterCase{"TenHours", 48000ULL * 36000 + 1, 48000ULL * 36001, "Late", 48000,
                    R"({"startTime": 36000.00002083334, "title": "Late"})",
                    "[CHAPTER]\nTIMEBASE=1/48000\nSTART=1728000001\nEND=1728048000\ntitle=Late\n"},
        ChapterCase{"RateOfZero", 100, 200, "x", 0, R"({"startTime": 0, "title": "x"})",
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=0\ntitle=x\n"},
        ChapterCase{"Quotes", 0, 1, "say \"hi\" 'there'", 8000, R"({"startTime": 0, "title": "say \"hi\" 'there'"})",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=say \"hi\" 'there'\n"},
        ChapterCase{"WhatFfmetadataEscapes", 0, 1, "a=b;c#d\\e", 8000,
                    R"({"startTime": 0, "title": "a=b;c#d\\e"})",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=a\\=b\\;c\\#d\\\\e\n"},
        ChapterCase{"LineBreaks", 0, 1, "two\nlines\r\nthree", 8000,
                    R"({"startTime": 0, "title": "two\nlines\r\nthree"})",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=two\\\nlines\\\r\\\nthree\n"},
        ChapterCase{"ControlCharacters", 0, 1, "tab\there\x07", 8000,
                    R"({"startTime": 0, "title": "tab\there\u0007"})",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=tab\there\x07\n"},
        // An empty line after it: FFmpeg would read the next line into it.
        ChapterCase{"EndsInABackslash", 0, 1, "C:\\", 8000, R"({"startTime": 0, "title": "C:\\"})",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=C:\\\\\n\n"},
        ChapterCase{"Utf8", 0, 1, "Caf\xC3\xA9 \xF0\x9F\x8E\xB5", 8000,
                    "{\"startTime\": 0, \"title\": \"Caf\xC3\xA9 \xF0\x9F\x8E\xB5\"}",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=Caf\xC3\xA9 \xF0\x9F\x8E\xB5\n"},
        // Latin-1 and a cut sequence: U+FFFD for each bad byte.
        ChapterCase{"NoUtf8", 0, 1, "Caf\xE9 \xE2\x82", 8000,
                    "{\"startTime\": 0, \"title\": \"Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\"}",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\n"},
        // A zero byte ends an ffmetadata line, and so the title there.
        ChapterCase{"ZeroByte", 0, 1, "cut\0here"s, 8000, R"({"startTime": 0, "title": "cut\u0000here"})",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=0\nEND=1\ntitle=cut\n"},
        ChapterCase{"Empty", 5, 5, "", 8000, R"({"startTime": 0.000625, "title": ""})",
                    "[CHAPTER]\nTIMEBASE=1/8000\nSTART=5\nEND=5\ntitle=\n"}),
    testing::CaseName());

// Here 88200 / 44100 = 2 and 132300 / 44100 = 3. Every JSON object but the last ends in a comma,
// and the ffmetadata text opens with the ";FFMETADATA1" line. The end frames do not show in the
// JSON at all.
TEST(Chapters, WholeFiles) {
  const std::vector<Chapter> chapters = {{0, 88200, "Intro"}, {88200, 132300, "Part \"2\""}, {132300, 150000, "End"}};
  EXPECT_EQ(ChaptersText(ChapterFormat::kPodcastJson, chapters, 44100),
            "{\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"chapters\": [\n"
            "    {\"startTime\": 0, \"title\": \"Intro\"},\n"
            "    {\"startTime\": 2, \"title\": \"Part \\\"2\\\"\"},\n"
            "    {\"startTime\": 3, \"title\": \"End\"}\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(ChaptersText(ChapterFormat::kFfmetadata, chapters, 44100),
            ";FFMETADATA1\n"
            "[CHAPTER]\nTIMEBASE=1/44100\nSTART=0\nEND=88200\ntitle=Intro\n"
            "[CHAPTER]\nTIMEBASE=1/44100\nSTART=88200\nEND=132300\ntitle=Part \"2\"\n"
            "[CHAPTER]\nTIMEBASE=1/44100\nSTART=132300\nEND=150000\ntitle=End\n");
  // No chapters: still a file each format reads.
  EXPECT_EQ(ChaptersText(ChapterFormat::kPodcastJson, {}, 44100),
            "{\n  \"version\": \"1.2.0\",\n  \"chapters\": [\n  ]\n}\n");
  EXPECT_EQ(ChaptersText(ChapterFormat::kFfmetadata, {}, 44100), ";FFMETADATA1\n");
}

// Many more chapters than a cue sheet holds: every one is written, in order,
// and its start reads back as its frame.
TEST(Chapters, ManyChaptersEachInItsPlace) {
  // Chapters are spaced 123457 frames apart, which is not a whole number of seconds at 44100 Hz,
  // so nearly every startTime is a long fraction that has to round-trip.
  constexpr std::uint32_t kRate = 44100;
  std::vector<Chapter> chapters;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    chapters.push_back({i * 123457, (i + 1) * 123457, "Track " + std::to_string(i + 1)});
  }
  const std::string json = ChaptersText(ChapterFormat::kPodcastJson, chapters, kRate);
  // The pattern takes the startTime text up to the comma that follows it, and captures the track
  // number so the order can be checked as well.
  const std::regex object(R"re(\{"startTime": ([^,]+), "title": "Track (\d+)"\})re");
  std::size_t count = 0;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), object); it != std::sregex_iterator(); ++it, ++count) {
    // This stops the test before chapters[count] could index past the end if more objects turn up
    // than were written.
    ASSERT_LT(count, chapters.size());
    // The printed seconds, times the rate and rounded to the nearest integer, must give back the
    // exact start frame. For chapter 2: 123457 / 44100 ≈ 2.799478..., and 2.799478... × 44100
    // rounds to 123457.
    EXPECT_EQ(static_cast<std::uint64_t>(std::llround(std::stod((*it)[1]) * kRate)), chapters[count].start);
    EXPECT_EQ((*it)[2], std::to_string(count + 1));
  }
  // Checks that no chapter was dropped, since the loop above only catches extra ones.
  EXPECT_EQ(count, chapters.size());

  // ffmetadata keeps whole frames, so START and END are compared as text, with no rounding
  // involved.
  const std::string ffmetadata = ChaptersText(ChapterFormat::kFfmetadata, chapters, kRate);
  const std::regex section(R"(\[CHAPTER\]\nTIMEBASE=1/44100\nSTART=(\d+)\nEND=(\d+)\ntitle=Track (\d+)\n)");
  count = 0;
  for (auto it = std::sregex_iterator(ffmetadata.begin(), ffmetadata.end(), section); it != std::sregex_iterator();
       ++it, ++count) {
    ASSERT_LT(count, chapters.size());
    EXPECT_EQ((*it)[1], std::to_string(chapters[count].start));
    EXPECT_EQ((*it)[2], std::to_string(chapters[count].end));
    EXPECT_EQ((*it)[3], std::to_string(count + 1));
  }
  EXPECT_EQ(count, chapters.size());
}

#ifndef _WIN32
// The fields of a line of ffprobe's compact output, their escapes undone.
std::vector<std::string> CompactFields(const std::string& line) {
  // The list starts with one empty field, so a line with no '|' still gives one field, and an
  // empty line gives one empty field.
  std::vector<std::string> fields(1);
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '|') {
      fields.emplace_back();
    } else if (line[at] == '\\' && at + 1 < line.size()) {
      const char c = line[++at];
      fields.back() += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'b' ? '\b' : c == 'f' ? '\f' : c;
    } else {
      fields.back() += line[at];
    }
  }
  return fields;
}
#endif

// ffmpeg maps an ffmetadata file's chapters into an M4B: ffprobe finds each
// at its start with its title.
TEST(ChaptersInterop, FfmpegMapsThemIntoAnM4b) {
#ifdef _WIN32
  GTEST_SKIP() << "ffmpeg judges the Linux build";
#else
  // Outside CI, a missing ffmpeg or ffprobe skips the test. When the CI variable is set, the same
  // case is a failure.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 || std::system("ffprobe -version >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "ffmpeg not installed, and CI needs it";
    GTEST_SKIP() << "ffmpeg not installed (apt-get install ffmpeg)";
  }
  ScratchDir dir;
  constexpr std::uint32_t kRate = 8000;
  // Format{} is 16-bit by default, so here each mono frame is 2 bytes. That makes 24000 frames, 3
  // seconds, which reaches the last chapter's end.
  testing::WriteFile(dir / "w.wav", testing::CanonicalWave({.channels = 1, .rate = kRate}, testing::Pattern(2 * 24000, 1)));
  // The titles cover ffmetadata's escapes, a title ending in a backslash, line breaks, Latin-1 and
  // UTF-8. The start 8001 is not a whole millisecond at 8000 Hz.
  const std::vector<Chapter> chapters = {
      {0, 4000, "Intro"},
      {4000, 8001, "C:\\"},
      {8001, 12000, "a=b;c#d\\e \"q\" | tab\there"},
      {12000, 16000, "two\nlines\r\nthree"},
      {16000, 20000, "Caf\xE9"},
      {20000, 24000, "\xC3\x89t\xC3\xA9 \\"},
  };
  testing::WriteText(dir / "c.ffmeta", ChaptersText(ChapterFormat::kFfmetadata, chapters, kRate));
  // The commands run inside the scratch directory, so the ffmpeg and ffprobe arguments can be
  // plain relative names.
  const std::string in = "cd '" + dir.path().string() + "' && ";
  // Input 1 is the ffmetadata file. Both its global metadata and its chapters are mapped into the
  // output, and the audio is encoded as AAC.
  ASSERT_EQ(std::system((in + "ffmpeg -v error -y -i w.wav -i c.ffmeta -map_metadata 1 -map_chapters 1 -c:a aac "
                              "out.m4b 2>ffmpeg.err")
                             .c_str()),
            0);
  // With p=0 and nk=1, compact output prints one line per chapter: only the values, separated by
  // '|', with no section name or keys.
  ASSERT_EQ(std::system((in + "ffprobe -v error -show_entries chapter=start,end,time_base:chapter_tags=title "
                              "-of compact=p=0:nk=1 out.m4b >probe.txt 2>probe.err")
                             .c_str()),
            0);
  const Bytes probe = testing::ReadFile(dir / "probe.txt");
  std::istringstream lines(std::string(reinterpret_cast<const char*>(probe.data()), probe.size()));
  std::vector<std::vector<std::string>> found;
  for (std::string line; std::getline(lines, line);) found.push_back(CompactFields(line));
  // A title with a line break still counts as one line here, because ffprobe's compact output
  // escapes it and CompactFields turns it back.
  ASSERT_EQ(found.size(), chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(found[i].size(), 4U);
    // The M4B keeps chapter times in milliseconds, whatever TIMEBASE the ffmetadata file gave.
    ASSERT_EQ(found[i][0], "1/1000");
    // Milliseconds, as the M4B keeps them.
    EXPECT_NEAR(std::stod(found[i][1]), static_cast<double>(chapters[i].start) * 1000 / kRate, 1.0);
    EXPECT_NEAR(std::stod(found[i][2]), static_cast<double>(chapters[i].end) * 1000 / kRate, 1.0);
    std::string title = found[i][3];
    // FFmpeg from 4.4 on reads the line end after a title's last backslash
    // into it.
    if (chapters[i].title.ends_with('\\') && title == chapters[i].title + "\n") title.pop_back();
    // ChaptersText replaces the bad Latin-1 byte with U+FFFD, as the NoUtf8 case shows, so that
    // chapter is expected back as "Caf" followed by the replacement character. Every other title
    // must come back exactly.
    EXPECT_EQ(title, chapters[i].title == "Caf\xE9" ? "Caf\xEF\xBF\xBD" : chapters[i].title);
  }
#endif
}

}  // namespace
}  // namespace tandrel
