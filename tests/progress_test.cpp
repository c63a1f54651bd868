// The progress line on its own: when it is drawn and erased, against a clock
// the test moves, and what it says.
#include "app/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

namespace tandrel {
namespace {

TEST(Progress, ShowsAfterASecondAtMostTenTimesASecond) {
  using namespace std::chrono_literals;
  Progress::Clock::time_point now{};
  std::ostringstream terminal;
  {
    Progress progress(terminal, [&] { return now; });
    progress.Update(0, "a.wav");
    now += 999ms;
    progress.Update(10, "b.wav");
    EXPECT_EQ(terminal.str(), "") << "within the first second";
    progress.Erase();
    EXPECT_EQ(terminal.str(), "") << "nothing to erase";
    now += 1ms;
    progress.Update(2048, "long-name.wav");
    EXPECT_EQ(terminal.str(), "\r2.0 KiB joined, now long-name.wav");
    terminal.str("");
    now += 99ms;
    progress.Update(4096, "c.wav");
    EXPECT_EQ(terminal.str(), "") << "within a tenth of a second";
    now += 1ms;
    progress.Update(3 << 20, "c.wav");
    // The shorter line covers what is left of the longer one.
    EXPECT_EQ(terminal.str(), "\r3.0 MiB joined, now c.wav" + std::string(8, ' '));
    terminal.str("");
    progress.Erase();
    EXPECT_EQ(terminal.str(), "\r" + std::string(33, ' ') + "\r");
    terminal.str("");
    now += 100ms;
    progress.Update(5, "d.wav");
    EXPECT_EQ(terminal.str(), "\r5 B joined, now d.wav");
    terminal.str("");
  }
  EXPECT_EQ(terminal.str(), "\r" + std::string(21, ' ') + "\r") << "erased at the end";
}

std::string Repeat(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

TEST(Progress, LineFitsTheTerminal) {
  const std::string deep = "music/" + std::string(100, 'x') + "/track.wav";
  const struct {
    std::uint64_t bytes;
    std::string path;
    std::string line;
  } cases[] = {
      {0, "a.wav", "0 B joined, now a.wav"},
      {1023, "a\rb.wav", "1023 B joined, now a?b.wav"},
      {1536, "a.wav", "1.5 KiB joined, now a.wav"},
      {std::uint64_t{5} << 40, "a.wav", "5.0 TiB joined, now a.wav"},
      {1 << 20, deep, "1.0 MiB joined, now ..." + std::string(46, 'x') + "/track.wav"},
      // Cut between two-byte characters, or after the first byte of one.
      {1 << 20, Repeat("\xC3\xA9", 40) + "xy", "1.0 MiB joined, now ..." + Repeat("\xC3\xA9", 27) + "xy"},
      {1 << 20, Repeat("\xC3\xA9", 40) + "x", "1.0 MiB joined, now ..." + Repeat("\xC3\xA9", 27) + "x"},
  };
  for (const auto& c : cases) {
    const std::string line = Progress::LineFor(c.bytes, c.path);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line.size(), Progress::kWidth);
  }
}

// On a terminal narrower than the usual line, the line stays a column
// narrower than the terminal: a line that wrapped would leave its first row
// behind when erased.
TEST(Progress, NarrowTerminal) {
  using namespace std::chrono_literals;
  const std::string path = "music/" + std::string(100, 'x') + "/track.wav";
  for (const std::size_t columns : {std::size_t{40}, std::size_t{30}, std::size_t{12}}) {
    Progress::Clock::time_point now{};
    std::ostringstream terminal;
    {
      Progress progress(terminal, [&] { return now; }, columns);
      now += 1s;
      progress.Update(1 << 20, path);
      const std::string drawn = terminal.str();
      ASSERT_TRUE(drawn.starts_with("\r")) << columns;
      EXPECT_EQ(drawn.size() - 1, columns - 1) << drawn;
      EXPECT_EQ(drawn.substr(1), Progress::LineFor(1 << 20, path, columns - 1));
      terminal.str("");
    }
    // Erased: a return, as many spaces as were drawn, a return.
    std::string erased(columns + 1, ' ');
    erased.front() = '\r';
    erased.back() = '\r';
    EXPECT_EQ(terminal.str(), erased) << columns;
  }
  EXPECT_EQ(Progress::LineFor(1 << 20, path, 40), "1.0 MiB joined, now ..." + std::string(7, 'x') + "/track.wav");
}

// With a total known before the join (waves given as operands), the line
// says how much of it is joined and about how long is left.
TEST(Progress, LineWithATotal) {
  using Seconds = std::chrono::duration<double>;
  const struct {
    std::uint64_t bytes;
    std::uint64_t total;
    double elapsed;
    std::string line;
  } cases[] = {
      {0, 4 << 20, 1.0, "0 B of 4.0 MiB (0%), now a.wav"},
      {1 << 20, 4 << 20, 2.0, "1.0 MiB of 4.0 MiB (25%), 6 s left, now a.wav"},
      {3 << 20, 4 << 20, 300.0, "3.0 MiB of 4.0 MiB (75%), 100 s left, now a.wav"},
      {1 << 20, 4 << 20, 100.0, "1.0 MiB of 4.0 MiB (25%), 5 min left, now a.wav"},
      {1 << 20, std::uint64_t{4} << 30, 10.0, "1.0 MiB of 4.0 GiB (0%), 11 h 22 min left, now a.wav"},
      // The total counts the files' headers too: never past 100%.
      {5 << 20, 4 << 20, 1.0, "5.0 MiB of 4.0 MiB (100%), now a.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Progress::LineFor(c.bytes, "a.wav", Progress::kWidth, Progress::Total{c.total, Seconds(c.elapsed)}),
              c.line);
  }
  // Drawn by a run: the time since the progress began.
  using namespace std::chrono_literals;
  Progress::Clock::time_point now{};
  std::ostringstream terminal;
  Progress progress(terminal, [&] { return now; });
  now += 2s;
  progress.Update(1 << 20, "a.wav", 4 << 20);
  EXPECT_EQ(terminal.str(), "\r1.0 MiB of 4.0 MiB (25%), 6 s left, now a.wav");
}

}  // namespace
}  // namespace tandrel
