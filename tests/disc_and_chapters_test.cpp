// --chapters and --cd through whole runs: what the command line may ask,
// and what a disc cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tandrel {
namespace {

using testing::Format;
using testing::Pattern;
using testing::ScratchDir;

const std::string kUsage = "Usage: Tandrel.exe playlist.txt outfile.wav\n";
const std::string kTryHelp = "Try 'tandrel --help' for more information.\n";

// A folder of `count` CD waves of one sector each, w1.wav and on, and
// list.txt naming them after a title.
std::vector<std::string> CdWaves(const ScratchDir& dir, int count) {
  std::vector<std::string> waves;
  std::string list = "title\n";
  for (int i = 1; i <= count; ++i) {
    // Built by appending: mingw's GCC warns of the sum of a literal and a
    // temporary string.
    std::string name = "w";
    name.append(std::to_string(i)).append(".wav");
    waves.push_back(dir / name);
    testing::WriteFile(waves.back(), testing::CanonicalWave(Format{}, Pattern(588 * 4, static_cast<unsigned>(i))));
    list += waves.back() + "\n";
  }
  testing::WriteText(dir / "list.txt", list);
  return waves;
}

// Runs tandrel in process with `options`, then the playlist of `dir` and
// its output out.wav.
testing::RunResult JoinWith(const ScratchDir& dir, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"tandrel"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {dir / "list.txt", dir / "out.wav"});
  return testing::RunInProcess(args);
}

// A chapters file's name says its format, as the index's does; options
// that cannot go together are a wrong command line. Nothing is written.
TEST(DiscAndChapters, WrongCommandLines) {
  ScratchDir dir;
  CdWaves(dir, 2);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {"chapters named for no format", {"--chapters", dir / "c.xml"},
       "option '--chapters' takes a .json, a .txt or an .ffmeta file, not '" + (dir / "c.xml") + "'"},
      {"CD sectors and filled gaps", {"--cd", "--fill-gaps"}, "options '--cd' and '--fill-gaps' cannot go together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::RunResult r = JoinWith(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "tandrel: " + c.problem + "\n" + kTryHelp);
    EXPECT_EQ(dir.Listing().size(), 3U) << "something was written";
  }
}

// A disc holds 99 tracks: a join under --cd that would need a 100th saves
// nothing, and one of 99 is a disc.
TEST(DiscAndChapters, ADiscHoldsNinetyNineTracks) {
  ScratchDir dir;
  const std::vector<std::string> waves = CdWaves(dir, 100);
  testing::RunResult r = testing::RunInProcess({"tandrel", "-q", "--cd", dir / "list.txt", dir / "disc.wav"});
  EXPECT_EQ(r.status, 2);
  // Each track is shorter than a disc allows, and says so first.
  EXPECT_TRUE(r.err.ends_with("\nCan't write " + (dir / "disc.wav") + ": a CD holds at most 99 tracks; " +
                              waves[99] + " would be track 100\n"))
      << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 300));
  EXPECT_FALSE(std::filesystem::exists(dir / "disc.wav"));

  std::vector<std::string> args = {"tandrel", "-q", "--cd", "-c", dir / "disc.cue", "-o", dir / "disc.wav"};
  args.insert(args.end(), waves.begin(), waves.begin() + 99);
  r = testing::RunInProcess(args);
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 300));
  EXPECT_EQ(r.err.find("silence"), std::string::npos) << "whole sectors need no silence";
  EXPECT_EQ(std::filesystem::file_size(dir / "disc.wav"), 44U + 99 * 588 * 4);
}

// The chapters file is a side file like the others: never the output, the
// cue sheet or the index.
TEST(DiscAndChapters, ChaptersFileIsNoOtherFileOfTheRun) {
  ScratchDir dir;
  CdWaves(dir, 2);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {"the output", {"--chapters", dir / "out.wav"}, "Can't write " + (dir / "out.wav") + ": it is the output"},
      {"the cue sheet", {"-c", dir / "c.txt", "--chapters", dir / "c.txt"},
       "Can't write " + (dir / "c.txt") + ": it is the cue sheet"},
      {"the index", {"--chapters", dir / "c.json", "--index", dir / "c.json"},
       "Can't write " + (dir / "c.json") + ": it is the index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::RunResult r = JoinWith(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.refusal + "\n");
    EXPECT_EQ(dir.Listing().size(), 3U) << "something was written";
  }
}

}  // namespace
}  // namespace tandrel
