// Playlist lines, read as Windows text mode hands them over.
#include "app/playlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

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
