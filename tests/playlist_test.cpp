// Playlist lines, read as Windows text mode hands them over.
#include "app/playlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "fuzz/checks.h"
#include "process_support.h"
#include "test_support.h"

namespace tandrel {
namespace {

using namespace std::string_literals;

TEST(LineReader, SplitsLikeTextMode) {
  const std::string longLine(600, 'x');
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a\n", "b\n"}},
      {"a\nb", {"a\n", "b"}},
      {"a\r\nb\r\n", {"a\n", "b\n"}},
      {"a\rb\n", {"a\rb\n"}},
      {"a\r", {"a\r"}},
      {"a\r\r\n", {"a\r\n"}},
      {"\n\n\nc", {"\n", "\n", "\n", "c"}},
      {"a\nb\x1A"
       "c\n",
       {"a\n", "b"}},
      {"a\r\x1A\n", {"a\r"}},
      {"\x1A"
       "a\n",
       {}},
      {"   \n", {"   \n"}},
      {"a\0b\n"s, {"a\0b\n"s}},
      {longLine + "\n" + longLine, {longLine + "\n", longLine}},
      {std::string(200000, 'y') + "\r\nz", {std::string(200000, 'y') + "\n", "z"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
      EXPECT_EQ(fuzz::ReadLines(c.text, chunk), c.lines) << "text of " << c.text.size() << " bytes, chunk " << chunk;
    }
  }
}

TEST(LineReader, EndLeavesTheLastLineInPlace) {
  std::size_t calls = 0;
  LineReader reader([&](std::span<std::byte> into) -> std::size_t {
    if (calls++ > 0) return 0;
    std::memcpy(into.data(), "only", 4);
    return 4;
  });
  std::string line;
  ASSERT_TRUE(reader.Next(line));
  EXPECT_FALSE(reader.Next(line));
  EXPECT_EQ(line, "only");
}

TEST(LineReader, PassesOnReadFailures) {
  LineReader reader([](std::span<std::byte>) -> std::size_t { throw std::runtime_error("Input/output error"); });
  std::string line;
  EXPECT_THROW(reader.Next(line), std::runtime_error);
}

TEST(LineReader, KeepsTheStartOfALineAndReadsPastTheRest) {
  const struct {
    std::size_t keep;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"", "", ""}},
      {1, {"a", "\n", "w"}},
      {4, {"abcd", "\n", "wxyz"}},
      {7, {"abcdef\n", "\n", "wxyz"}},
  };
  for (const auto& c : cases) {
    LineReader reader(fuzz::ReadingOf("abcdef\r\n\nwxyz", 5));
    std::vector<std::string> lines;
    for (std::string line = "left over"; reader.Next(line, c.keep);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << "keep " << c.keep;
  }
}

TEST(Playlist, FirstWaveThenEntries) {
  const struct {
    const char* name;
    std::string text;
    std::string first;
    std::vector<std::string> entries;
  } cases[] = {
      {"empty", "", "", {}},
      {"end-of-file mark first", "\x1A" "a.wav\nb.wav\n", "", {}},
      {"only line", "a.wav", "a.wav", {}},
      {"only line with its LF", "a.wav\n", "a.wav", {}},
      {"only line up to a zero byte", "a.wav\0tail\n"s, "a.wav", {}},
      {"title, then the first wave", "Title\na.wav\n", "a.wav", {}},
      {"blank line two", "Title\n\na.wav\n", "", {"a.wav"}},
      {"blank lines skipped", "T\na.wav\n\nb.wav\n\n\nc.wav", "a.wav", {"b.wav", "c.wav"}},
      {"spaces are a path", "T\na.wav\n  \n", "a.wav", {"  "}},
      {"zero byte first is blank", "T\na.wav\n\0x\nb.wav\n"s, "a.wav", {"b.wav"}},
      {"CR LF", "T\r\na.wav\r\nb.wav\r\n", "a.wav", {"b.wav"}},
      {"mark ends the entries", "T\na.wav\nb.wav\x1A" "c.wav\n", "a.wav", {"b.wav"}},
      {"zero byte ends an entry's path", "T\na.wav\nb.wav\0\nc\0\0x\n"s, "a.wav", {"b.wav", "c"}},
      // An editor's byte order mark is no part of line 1, title or path.
      {"only line after a byte order mark", "\xEF\xBB\xBF" "a.wav\n", "a.wav", {}},
      {"title after a byte order mark", "\xEF\xBB\xBFT\na.wav\nb.wav\n", "a.wav", {"b.wav"}},
      {"byte order mark on line 2 is a path's", "T\n\xEF\xBB\xBF" "a.wav\n", "\xEF\xBB\xBF" "a.wav", {}},
  };
  for (const auto& c : cases) {
    Playlist playlist(fuzz::ReadingOf(c.text, 5));
    EXPECT_EQ(playlist.FirstWavePath(), c.first) << c.name;
    std::vector<std::string> entries;
    while (const auto entry = playlist.NextEntry()) entries.push_back(*entry);
    EXPECT_EQ(entries, c.entries) << c.name;
    EXPECT_EQ(playlist.NextEntry(), std::nullopt) << c.name;
  }
}

TEST(Playlist, OnlyLineLongerThanAnyPathIsRefused) {
  const std::string longest(Playlist::kLongestOnlyLine, 'x');
  Playlist fits(fuzz::ReadingOf(longest + "\n", 4096));
  EXPECT_EQ(fits.FirstWavePath(), longest);

  Playlist cut(fuzz::ReadingOf(longest + "xx", 4096));
  EXPECT_THROW(cut.FirstWavePath(), PlaylistError);

  // A title of any length is no path at all.
  Playlist titled(fuzz::ReadingOf(longest + longest + "\na.wav\n", 4096));
  EXPECT_EQ(titled.FirstWavePath(), "a.wav");
}

#ifndef _WIN32
long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A title line of 100 MiB is read past, never held: the process's peak
// memory stays far below its size.
TEST(Playlist, LongTitleIsNotHeld) {
  constexpr std::size_t kTitleSize = std::size_t{100} << 20;
  const std::string tail = "\nfirst.wav\nnext.wav\n";
  std::size_t at = 0;
  auto read = [&](std::span<std::byte> into) {
    std::size_t n = 0;
    for (; n < into.size() && at < kTitleSize + tail.size(); ++n, ++at) {
      into[n] = static_cast<std::byte>(at < kTitleSize ? 'x' : tail[at - kTitleSize]);
    }
    return n;
  };
  const long before = PeakKiB();
  Playlist playlist(read);
  EXPECT_EQ(playlist.FirstWavePath(), "first.wav");
  EXPECT_EQ(playlist.NextEntry(), "next.wav");
  EXPECT_LT(PeakKiB() - before, 16 * 1024);
}

// An entry's line is held up to its first zero byte, and never beyond the
// longest path: 256 MiB of zeros after a path, or of text, cost no memory.
TEST(Playlist, LongEntryLineIsNotHeld) {
  constexpr std::size_t kLineSize = std::size_t{256} << 20;
  for (const char filler : {'\0', 'x'}) {
    const std::string head = "title\nfirst.wav\nb.wav";
    const std::string tail = "\nnext.wav\n";
    std::size_t at = 0;
    auto read = [&](std::span<std::byte> into) {
      std::size_t n = 0;
      for (; n < into.size() && at < head.size() + kLineSize + tail.size(); ++n, ++at) {
        const char c = at < head.size()              ? head[at]
                       : at < head.size() + kLineSize ? filler
                                                      : tail[at - head.size() - kLineSize];
        into[n] = static_cast<std::byte>(c);
      }
      return n;
    };
    const long before = PeakKiB();
    Playlist playlist(read);
    EXPECT_EQ(playlist.FirstWavePath(), "first.wav");
    const auto entry = playlist.NextEntry();
    ASSERT_TRUE(entry);
    if (filler == '\0') {
      EXPECT_EQ(*entry, "b.wav");
    } else {
      EXPECT_EQ(entry->size(), Playlist::kLongestOnlyLine + 1);
      EXPECT_TRUE(entry->starts_with("b.wavxxx"));
    }
    EXPECT_EQ(playlist.NextEntry(), "next.wav");
    EXPECT_LT(PeakKiB() - before, 16 * 1024);
  }
}
#endif

// A wave given where the playlist goes (a forgotten -o) is refused before a
// line of it is read, however its bytes arrive; a playlist that starts as
// one could is not waited for beyond the bytes it gives.
TEST(Playlist, AWaveIsNoPlaylist) {
  const std::string wave = testing::TextOf(testing::CanonicalWave(testing::Format{}, testing::Pattern(40, 1)));
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    for (const bool m3u : {false, true}) {
      Playlist playlist(fuzz::ReadingOf(wave, chunk), m3u);
      try {
        playlist.FirstWavePath();
        ADD_FAILURE() << "a wave read as a playlist, in reads of " << chunk;
      } catch (const PlaylistError& e) {
        EXPECT_STREQ(e.what(), "it is a wave file; to join waves, use tandrel -o OUTPUT WAVE...");
      }
    }
  }
  // A pipe whose writer has given two short lines and waits: reading them
  // must not ask for more.
  for (const std::string text : {"t\nlone.wav\n", "R\nx.wav\n"}) {
    bool given = false;
    Playlist playlist([&](std::span<std::byte> into) -> std::size_t {
      if (given) throw std::runtime_error("read again: the run would wait for the writer");
      given = true;
      std::memcpy(into.data(), text.data(), text.size());
      return text.size();
    });
    EXPECT_EQ(playlist.FirstWavePath(), text.substr(text.find('\n') + 1, text.size() - text.find('\n') - 2)) << text;
  }
}

// The raw head of the input stays to be read as lines.
TEST(LineReader, HeadLeavesTheLinesInPlace) {
  LineReader reader(fuzz::ReadingOf("ab\r\ncd\n", 1));
  const auto all = [](std::span<const std::byte>) { return true; };
  const auto head = reader.Head(4, all);
  EXPECT_EQ(testing::TextOf(testing::Bytes(head.begin(), head.end())), "ab\r\n");
  std::string line;
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "ab\n");
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "cd\n");
  EXPECT_FALSE(reader.Next(line));
  // An input shorter than the head asked for ends after it, read once.
  std::size_t reads = 0;
  LineReader shorter([&](std::span<std::byte> into) -> std::size_t {
    if (reads++ > 0) return 0;
    into[0] = std::byte{'x'};
    return 1;
  });
  EXPECT_EQ(shorter.Head(12, all).size(), 1U);
  ASSERT_TRUE(shorter.Next(line));
  EXPECT_EQ(line, "x");
  EXPECT_FALSE(shorter.Next(line));
  EXPECT_EQ(reads, 2U);
}

// Whether a playlist names no wave at all: nothing names a path, or its only
// line is a title alone (no file by that name, and no wave's name). A line
// 2, or an only line that names a wave, names the first wave, there or not.
TEST(Playlist, NamesNoWave) {
  testing::ScratchDir dir;
  testing::WriteText(dir / "Notes", "a file, whatever it holds");
  const struct {
    const char* name;
    std::string text;
    bool m3u;
    bool namesNone;
  } cases[] = {
      {"empty", "", false, true},
      {"a blank line", "\n", false, true},
      {"a title alone", "My audiobook\n", false, true},
      {"a title alone after a byte order mark", "\xEF\xBB\xBFMy audiobook", false, true},
      {"a title that names another format", dir / "chapter.mp3", false, true},
      {"an M3U playlist without a path", "#EXTM3U\n#EXTINF:12,Intro\n\n", false, true},
      {"named .m3u, without a path", "# nothing\n", true, true},
      {"an only line that names a file", dir / "Notes", false, false},
      {"an only line that names a missing wave", dir / "missing.wav", false, false},
      {"an only line that names a missing wave in capitals", dir / "MISSING.WAV", false, false},
      {"an only line that names a missing broadcast wave", "take1.BWF\n", false, false},
      {"a blank line 2", "My audiobook\n\n", false, false},
      {"a title and a missing wave", "My audiobook\nch01\n", false, false},
      {"an M3U path", "#EXTM3U\nMy audiobook\n", false, false},
  };
  for (const auto& c : cases) {
    Playlist playlist(fuzz::ReadingOf(c.text, 3), c.m3u);
    playlist.FirstWavePath();
    EXPECT_EQ(playlist.NamesNoWave(), c.namesNone) << c.name;
  }
}

// An M3U playlist is told by its name as well as its first line, and its
// relative paths lead from its folder; a text playlist's, and standard
// input's, from the current one.
TEST(Playlist, M3uByNameAndItsRelativePaths) {
  const std::string absolute = testing::ScratchDir().path().string() + "/a.wav";
  const struct {
    std::string name;
    std::string text;
    bool m3u;
    std::string opened;  // a.wav, opened by
  } cases[] = {
      {"lists/radio.m3u", "a.wav\n", true, "lists/a.wav"},
      {"lists/RADIO.M3U8", "#EXTINF:1,A\na.wav\n", true, "lists/a.wav"},
      {"radio.m3u8", "a.wav\n", true, "a.wav"},
      {"lists/book.txt", "#EXTM3U\na.wav\n", true, "lists/a.wav"},
      {"lists/book.txt", "Title\na.wav\n", false, "a.wav"},
      {"-", "#EXTM3U\na.wav\n", true, "a.wav"},
      {"-", "Title\na.wav\n", false, "a.wav"},
  };
  for (const auto& c : cases) {
    Playlist playlist(fuzz::ReadingOf(c.text, 4), c.name);
    EXPECT_EQ(playlist.FirstWavePath(), "a.wav") << c.name;
    EXPECT_EQ(playlist.IsM3u(), c.m3u) << c.name;
    EXPECT_EQ(playlist.PathToOpen("a.wav"), c.opened) << c.name;
    EXPECT_EQ(playlist.PathToOpen(absolute), absolute) << c.name;
  }
}

TEST(Playlist, WhatANameSays) {
  const struct {
    std::string_view name;
    bool playlist, m3u, wave;
  } cases[] = {
      {"book.txt", true, false, false},   {"BOOK.TXT", true, false, false}, {"radio.m3u", true, true, false},
      {"radio.M3u8", true, true, false},  {"a.wav", false, false, true},    {"a.WAVE", false, false, true},
      {"take.bwf", false, false, true},   {"big.RF64", false, false, true}, {"big.bw64", false, false, true},
      {"a.mp3", false, false, false},     {".wav", false, false, false},    {"a.wav.txt", true, false, false},
      {"notes", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamedLikeAPlaylist(c.name), c.playlist) << c.name;
    EXPECT_EQ(NamedLikeM3u(c.name), c.m3u) << c.name;
    EXPECT_EQ(NamedLikeAWave(c.name), c.wave) << c.name;
  }
  for (const auto& [path, url] : std::vector<std::pair<std::string_view, bool>>{
           {"http://radio.example/stream.wav", true},
           {"HTTPS://example.com/a.wav", true},
           {"svn+ssh://host/a.wav", true},
           {"s3://bucket/a.wav", true},
           {"file:///music/a.wav", true},
           {"C://music/a.wav", false},  // a drive letter, not a scheme
           {"1http://x", false},
           {"my file://a.wav", false},
           {"music/http://a.wav", false},
           {"://a.wav", false},
           {"a.wav", false},
       }) {
    EXPECT_EQ(WrittenAsAUrl(path), url) << path;
  }
}

TEST(PathOfLine, DropsOneLineEndAndStopsAtZero) {
  const struct {
    std::string line;
    std::string path;
  } cases[] = {
      {"a.wav\n", "a.wav"}, {"a.wav", "a.wav"},         {"\n", ""},       {"", ""},
      {"  \n", "  "},       {"a\rb.wav\n", "a\rb.wav"}, {"a\0b\n"s, "a"}, {"\0\n"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PathOfLine(c.line), c.path);
}

}  // namespace
}  // namespace tandrel
