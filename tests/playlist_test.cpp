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
