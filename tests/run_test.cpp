// Whole runs, in process: the command line, the playlist's first lines, the
// first wave, every way a run can end, the output's path, cue sheets and
// markers.
#include "app/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>

#include "test_support.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Format;
using testing::Pattern;
using testing::PrintTo;
using testing::ScratchDir;

using testing::RunResult;
constexpr auto RunWith = testing::RunInProcess;

RunResult RunPlaylist(const std::string& playlist, const std::string& output) {
  return RunWith({"tandrel", playlist, output});
}

const std::string kUsage = "Usage: Tandrel.exe playlist.txt outfile.wav\n";

const std::string kTryHelp = "Try 'tandrel --help' for more information.\n";

// Makes a folder the current one while it lives, for runs given relative
// paths, and the one before current again at its end.
class InFolder {
 public:
  explicit InFolder(const ScratchDir& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
  }
  ~InFolder() { std::filesystem::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path before_;
};

// Options come before the operands: "--" ends them, so a playlist may start
// with dashes, and after the first operand nothing is an option. The names
// are relative, so that they start with the dashes.
TEST(Run, DoubleDashBeforeAnOperandThatStartsWithADash) {
  const Bytes a = Pattern(4000, 1), b = Pattern(2000, 2);
  Bytes joined = a;
  testing::Append(joined, b);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;  // the file that holds the join
  } cases[] = {
      {{"tandrel", "--", "--list.txt", "-out.wav"}, kExitSaved, "-out.wav"},
      {{"tandrel", "--markers", "--", "--list.txt", "--out.wav"}, kExitSaved, "--out.wav"},
      {{"tandrel", "--", "--list.txt", "--markers"}, kExitSaved, "--markers"},
      {{"tandrel", "--list.txt", "-out.wav"}, kExitUsage, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
    testing::WriteFile(dir / "-b.wav", testing::CanonicalWave(Format{}, b));
    testing::WriteText(dir / "--list.txt", "t\na.wav\n-b.wav\n");
    const InFolder current(dir);
    const RunResult r = RunWith(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    if (c.status != kExitSaved) {
      EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"--list.txt", "-b.wav", "a.wav"}));
      continue;
    }
    EXPECT_EQ(r.out, "Concatting file -b.wav: ok.\n");
    EXPECT_EQ(r.err, "");
    // With --markers, the marker chunks follow the samples.
    EXPECT_EQ(testing::DataChunkOf(testing::ReadFile(dir / c.output)), joined) << c.output;
  }
}

// A two-argument run writes the bytes it always has; "--" and a cue sheet
// change neither the wave nor the report. a.wav fills two CD sectors (588
// frames each), so that the sheet's second track draws no warning.
TEST(Run, TwoArgumentsWriteTheSameBytes) {
  ScratchDir dir;
  const Bytes a = Pattern(2 * 588 * 4, 1), b = Pattern(2000, 2);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteText(dir / "list.txt",
                     "Title\n" + (dir / "a.wav") + "\n" + (dir / "gone.wav") + "\n\n" + (dir / "b.wav") + "\n");
  Bytes joined = a;
  testing::Append(joined, b);
  const Bytes expected = testing::CanonicalWave(Format{}, joined);
  const std::string report = "Concatting file " + (dir / "gone.wav") +
                             ": error: " + testing::ErrorText(testing::kErrors.missingFile) + "\nConcatting file " +
                             (dir / "b.wav") + ": ok.\n";
  const std::string cue = dir / "out.cue";
  for (const auto& options :
       std::vector<std::vector<std::string>>{{}, {"--"}, {"--cue-sheet", cue}, {"--cue-sheet=" + cue, "--"}}) {
    SCOPED_TRACE(options.empty() ? "two arguments" : options[0]);
    std::filesystem::remove(dir / "out.wav");
    std::filesystem::remove(cue);
    std::vector<std::string> args = {"tandrel"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir / "list.txt");
    args.push_back(dir / "out.wav");
    const RunResult r = RunWith(args);
    EXPECT_EQ(r.status, kExitSaved);
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), expected);
    if (options.empty()) {
      EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", "out.wav"}));
    }
  }
}

// Which line names the first wave, and how its text is taken.
// Line 1 is a title unless it is the only line; a title that names a wave
// (a list made with ls) is still skipped, with a warning that says so.
TEST(Run, FirstWaveComesFromLineTwoOrTheOnlyLine) {
  ScratchDir dir;
  const Bytes a = testing::CanonicalWave(Format{}, Pattern(400, 1));
  const Bytes b = testing::CanonicalWave(Format{}, Pattern(800, 2));
  testing::WriteFile(dir / "a.wav", a);
  testing::WriteFile(dir / "b.wav", b);
  testing::WriteText(dir / "notes.txt", "RIFF, but no wave\n");
  const std::string trap = "Warning: " + (dir / "list.txt") + ": line 1 names a wave (" + (dir / "a.wav") +
                           ") but is read as the title and skipped; put a title line first, or use -o OUTPUT WAVE...\n";
  struct Case {
    const char* name;
    std::string playlist;
    const Bytes& expected;
    std::string err = "";
  };
  std::vector<Case> cases = {
      {"only line", dir / "a.wav", a},
      {"only line with newline", (dir / "a.wav") + "\n", a},
      {"a wave as the title", (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n", b, trap},
      {"a wave as the title, CR LF", (dir / "a.wav") + "\r\n" + (dir / "b.wav") + "\r\n", b, trap},
      {"title never opened", (dir / "missing.wav") + "\n" + (dir / "b.wav"), b},
      {"a file that is no wave as the title", (dir / "notes.txt") + "\n" + (dir / "b.wav"), b},
      {"a folder as the title", dir.path().string() + "\n" + (dir / "b.wav"), b},
      {"CR LF", "title\r\n" + (dir / "b.wav") + "\r\n", b},
  };
#ifndef _WIN32
  // Windows' own path length limit is shorter.
  std::filesystem::path deep = dir.path();
  for (char c : {'x', 'y', 'z'}) deep /= std::string(200, c);
  std::filesystem::create_directories(deep);
  const std::string longPath = (deep / "b.wav").string();
  testing::WriteFile(longPath, b);
  ASSERT_GT(longPath.size(), 600U);
  cases.push_back({"line longer than 510", "title\n" + longPath + "\n", b});
#endif
  for (const auto& c : cases) {
    testing::WriteText(dir / "list.txt", c.playlist);
    const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
    EXPECT_EQ(r.status, kExitSaved) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), c.expected) << c.name;
  }
}

// Runs that cannot produce an output end with status 2 and a message, and
// leave whatever the output path named as it was.
TEST(Run, FailuresEndTheRunAndTouchNothing) {
  ScratchDir dir;
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, Pattern(400, 1)));
  testing::WriteText(dir / "text.wav", "not a wave at all");
  std::filesystem::create_directory(dir / "folder");
  const std::string good = "t\n" + (dir / "a.wav") + "\n";
  const std::string noEntry = testing::ErrorText(testing::kErrors.missingFile);
  const std::string emptyPath = testing::ErrorText(testing::kErrors.emptyPath);
  struct Case {
    const char* name;
    std::optional<std::string> playlistText;  // written to list.txt
    std::string playlist;
    std::string output;
    std::string err;
  };
  std::vector<Case> cases = {
      {"missing playlist", std::nullopt, dir / "nolist.txt", dir / "out.wav",
       "Can't open playlist " + (dir / "nolist.txt") + ": " + noEntry + "\n"},
#ifdef _WIN32
      {"playlist is a folder", std::nullopt, dir / "folder", dir / "out.wav",
       "Can't open playlist " + (dir / "folder") + ": " + testing::ErrorText(testing::kErrors.folderAsFile) + "\n"},
#else
      {"playlist is a folder", std::nullopt, dir / "folder", dir / "out.wav",
       "Can't read playlist " + (dir / "folder") + ": " + testing::ErrorText(EISDIR) + "\n"},
#endif
      {"empty playlist", "", dir / "list.txt", dir / "out.wav", "Playlist " + (dir / "list.txt") + " names no wave\n"},
      {"end-of-file mark first", "\x1A" + (dir / "a.wav"), dir / "list.txt", dir / "out.wav",
       "Playlist " + (dir / "list.txt") + " names no wave\n"},
      {"blank line two", "title\n\n" + (dir / "a.wav") + "\n", dir / "list.txt", dir / "out.wav",
       "Can't load : " + emptyPath + "\n"},
      {"first wave missing", "t\n" + (dir / "b.wav"), dir / "list.txt", dir / "out.wav",
       "Can't load " + (dir / "b.wav") + ": " + noEntry + "\n"},
      {"first wave no wave", "t\n" + (dir / "text.wav"), dir / "list.txt", dir / "out.wav",
       "Can't load " + (dir / "text.wav") + ": Not a RIFF WAVE file\n"},
      {"output is the playlist", good, dir / "list.txt", dir / "list.txt",
       "Can't write " + (dir / "list.txt") + ": it is the playlist\n"},
      {"output is the playlist by another name", good, dir / "list.txt", dir.path().string() + "/./list.txt",
       "Can't write " + dir.path().string() + "/./list.txt: it is the playlist\n"},
      {"output folder missing", good, dir / "list.txt", dir / "none/out.wav",
       "Can't write " + (dir / "none/out.wav") + ": " + testing::ErrorText(testing::kErrors.missingFolder) + "\n"},
      {"output is a folder", good, dir / "list.txt", dir / "folder",
       "Can't write " + (dir / "folder") + ": " + testing::ErrorText(testing::kErrors.folderAsFile) + "\n"},
#ifndef _WIN32
      {"output is a link to the playlist", good, dir / "list.txt", dir / "link.txt",
       "Can't write " + (dir / "link.txt") + ": it is the playlist\n"},
      {"output is a hard link of the playlist", good, dir / "list.txt", dir / "hard.txt",
       "Can't write " + (dir / "hard.txt") + ": it is the playlist\n"},
      {"disk full", good, dir / "list.txt", "/dev/full", "Can't write /dev/full: " + testing::ErrorText(ENOSPC) + "\n"},
#endif
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "list.txt");
    std::filesystem::remove(dir / "link.txt");
    std::filesystem::remove(dir / "hard.txt");
    if (c.playlistText) {
      testing::WriteText(dir / "list.txt", *c.playlistText);
#ifndef _WIN32
      std::filesystem::create_symlink(dir / "list.txt", dir / "link.txt");
      std::filesystem::create_hard_link(dir / "list.txt", dir / "hard.txt");
#endif
    }
    const auto before = dir.Listing();
    const RunResult r = RunPlaylist(c.playlist, c.output);
    EXPECT_EQ(r.status, kExitFailed) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(dir.Listing(), before) << c.name;
    if (c.playlistText) {
      EXPECT_EQ(testing::ReadFile(dir / "list.txt"), testing::ToBytes(*c.playlistText)) << c.name;
    }
  }
}

// A data chunk that declares another size than the file holds: a size a
// writer to a pipe never filled in, or left at 0, and a file cut short. The
// whole frames that are there are taken, with a warning, whether the wave
// comes first and stays alone or joins after another.
struct DeclaredSizeCase {
  const char* name;
  bool first;              // the playlist's first wave, alone; else it joins after a.wav
  std::uint32_t declared;  // what its data chunk declares
  Bytes samples;           // the bytes after its data chunk's header
  std::size_t used;        // how many of them join
};

class DeclaredSize : public ::testing::TestWithParam<DeclaredSizeCase> {};

TEST_P(DeclaredSize, WholeFramesPresentAreTakenWithAWarning) {
  const DeclaredSizeCase& c = GetParam();
  ScratchDir dir;
  const Bytes a = Pattern(400, 1);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  Bytes file = testing::RiffWave({testing::Chunk("fmt ", Format{}.Body()),
                                  testing::Chunk("data", c.declared == 0 ? Bytes{} : c.samples, c.declared, false)});
  if (c.declared == 0) testing::Append(file, c.samples);
  testing::WriteFile(dir / "p.wav", file);
  testing::WriteText(dir / "list.txt", "t\n" + (c.first ? "" : (dir / "a.wav") + "\n") + (dir / "p.wav") + "\n");
  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved);
  EXPECT_EQ(r.out, c.first ? "" : "Concatting file " + (dir / "p.wav") + ": ok.\n");
  EXPECT_EQ(r.err, "Warning: " + (dir / "p.wav") + ": data chunk declares " + std::to_string(c.declared) + " bytes, " +
                       std::to_string(c.used) + " present; using " + std::to_string(c.used) + "\n");
  Bytes all = c.first ? Bytes{} : a;
  all.insert(all.end(), c.samples.begin(), c.samples.begin() + static_cast<std::ptrdiff_t>(c.used));
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, all));
}

// Samples that start with a zero byte, which no chunk id holds.
Bytes StreamedSamples() {
  Bytes samples = Pattern(1002, 2);
  samples[0] = std::byte{0};
  return samples;
}

INSTANTIATE_TEST_SUITE_P(
    Run, DeclaredSize,
    ::testing::Values(DeclaredSizeCase{"FirstWaveSizeNeverFilledIn", true, 0xFFFFFFFF, Pattern(1001, 3), 1000},
                      DeclaredSizeCase{"EntryCutShort", false, 0x7FFFF000, Pattern(803, 2), 800},
                      DeclaredSizeCase{"EntryStreamedWithSizeZero", false, 0, StreamedSamples(), 1000}),
    testing::CaseName());

// Every entry gets one report line; the ones that fail leave no trace in the
// output, and the run goes on to the end of the playlist.
TEST(Run, EntriesAreReportedJoinedOrSkipped) {
  ScratchDir dir;
  const Format mono{.tag = 1, .channels = 1, .rate = 44100, .bits = 16};
  const Format floats{.tag = 3, .channels = 2, .rate = 44100, .bits = 16, .extra = Bytes{}};
  const Bytes a = Pattern(400, 1), b = Pattern(800, 2), c = Pattern(1200, 3);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(Format{}, c));
  testing::WriteFile(dir / "mono.wav", testing::CanonicalWave(mono, Pattern(200, 4)));
  testing::WriteFile(dir / "float.wav", testing::CanonicalWave(floats, Pattern(200, 5)));
  testing::WriteText(dir / "list.txt", "Title\n" + (dir / "a.wav") + "\n\n" + (dir / "b.wav") + "\r\n" +
                                           (dir / "missing.wav") + "\n   \n" + (dir / "float.wav") + "\n" +
                                           (dir / "mono.wav") + "\n\n" + (dir / "a.wav") + "\n" + (dir / "c.wav"));
  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  const std::string noEntry = testing::ErrorText(testing::kErrors.missingFile);
  const std::string spaces = testing::ErrorText(testing::kErrors.spacesPath);
  EXPECT_EQ(r.status, kExitSaved);
  EXPECT_EQ(r.out, "Concatting file " + (dir / "b.wav") + ": ok.\n" + "Concatting file " + (dir / "missing.wav") +
                       ": error: " + noEntry + "\n" + "Concatting file    : error: " + spaces + "\n" +
                       "Concatting file " + (dir / "float.wav") +
                       ": error: Can't concatenate waves with different format tags\n" + "Concatting file " +
                       (dir / "mono.wav") + ": error: Can't concatenate waves with different channel counts\n" +
                       "Concatting file " + (dir / "a.wav") + ": ok.\n" + "Concatting file " + (dir / "c.wav") +
                       ": ok.\n");
  EXPECT_EQ(r.err, "");
  Bytes all = a;
  for (const Bytes* more : {&b, &a, &c}) testing::Append(all, *more);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, all));
}

// Both standard streams as one log, as a shell's 2>&1 makes them: what
// reaches the log is what each stream has handed on, in that order. The
// report's stream holds what it is given until it is flushed, as a file's
// stream does; the warnings' stream hands everything on at once.
class SharedLog {
 public:
  class Stream : public std::streambuf {
   public:
    Stream(std::string& log, bool holds) : log_(log), holds_(holds) {}
    int flushes = 0;

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) held_ += traits_type::to_char_type(c);
      if (!holds_) HandOn();
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
      held_.append(bytes, static_cast<std::size_t>(n));
      if (!holds_) HandOn();
      return n;
    }
    int sync() override {
      ++flushes;
      HandOn();
      return 0;
    }

   private:
    void HandOn() {
      log_ += held_;
      held_.clear();
    }
    std::string& log_;
    bool holds_;
    std::string held_;
  };

  std::string text;
  Stream report{text, true}, warnings{text, false};
};

// Report lines on a stream no one reads as it comes go in blocks: a run of
// many entries flushes the report far fewer times than it has lines, yet
// every line stands where it did, before the warnings of the entries after
// it, and none is missing at the end. Line by line, each is flushed.
TEST(Run, ReportLinesInBlocksKeepTheirPlace) {
  ScratchDir dir;
  constexpr unsigned kEntries = 40;
  std::string playlist = "t\n";
  std::string expected;
  for (unsigned i = 0; i < kEntries; ++i) {
    const std::string path = dir / (std::to_string(i) + ".wav");
    Bytes wave = testing::CanonicalWave(Format{}, Pattern(400, i));
    // The twentieth is cut short: a warning follows its report line.
    if (i == 20) wave.resize(wave.size() - 100);
    testing::WriteFile(path, wave);
    playlist += path + "\n";
    if (i == 0) continue;
    expected += "Concatting file " + path + ": ok.\n";
    if (i == 20) expected += "Warning: " + path + ": data chunk declares 400 bytes, 300 present; using 300\n";
  }
  testing::WriteText(dir / "list.txt", playlist);
  for (const bool inBlocks : {false, true}) {
    SharedLog log;
    std::ostream out(&log.report), err(&log.warnings);
    const int status =
        tandrel::Run({"tandrel", dir / "list.txt", dir / "out.wav"}, out, err, {.reportInBlocks = inBlocks});
    EXPECT_EQ(status, kExitSaved) << inBlocks;
    EXPECT_EQ(log.text, expected) << inBlocks;
    if (inBlocks) {
      // Before the warning and at the end; one more for every tenth of a
      // second the run took.
      EXPECT_LT(log.report.flushes, kEntries / 4);
    } else {
      EXPECT_EQ(log.report.flushes, kEntries - 1);
    }
  }
}

// The output may name a wave the run reads: the first wave, alone, or an
// entry that joins (here twice). It is replaced once everything is read.
TEST(Run, OutputMayNameAWaveItReads) {
  const Bytes a = Pattern(400, 1), b = Pattern(800, 2);
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::string output;
    std::vector<const Bytes*> samples;
  } cases[] = {
      {"the first wave, alone", {"a.wav"}, "a.wav", {&a}},
      {"an entry listed twice", {"a.wav", "b.wav", "b.wav"}, "b.wav", {&a, &b, &b}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
    testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
    std::string playlist = "t\n";
    for (const std::string& entry : c.entries) playlist += (dir / entry) + "\n";
    testing::WriteText(dir / "list.txt", playlist);
    const RunResult r = RunPlaylist(dir / "list.txt", dir / c.output);
    EXPECT_EQ(r.status, kExitSaved) << c.name << ": " << r.err;
    Bytes all;
    for (const Bytes* more : c.samples) testing::Append(all, *more);
    EXPECT_EQ(testing::ReadFile(dir / c.output), testing::CanonicalWave(Format{}, all)) << c.name;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt"})) << c.name;
  }
}

#ifndef _WIN32
// Writes a.wav and b.wav into `dir`, and list.txt that joins them; returns
// the wave they join into.
Bytes WriteTwoWaves(const ScratchDir& dir, std::size_t bytesEach) {
  const Bytes a = Pattern(bytesEach, 1), b = Pattern(bytesEach, 2);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n");
  Bytes all = a;
  testing::Append(all, b);
  return testing::CanonicalWave(Format{}, all);
}

// An output name as long as the folder takes: the temporary file's name
// is fitted to the same limit.
TEST(Run, OutputNameAtTheFileNameLimit) {
  for (std::size_t length : {236U, 255U}) {
    ScratchDir dir;
    const Bytes joined = WriteTwoWaves(dir, 4000);
    const std::string name = std::string(length - 4, 'n') + ".wav";
    const RunResult r = RunPlaylist(dir / "list.txt", dir / name);
    EXPECT_EQ(r.status, kExitSaved) << length << ": " << r.err;
    EXPECT_EQ(testing::ReadFile(dir / name), joined) << length;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", name})) << length;
  }
}

// A symbolic link to a file that does not exist yet: the file is created
// where the link points, and the link kept, as open() would do.
TEST(Run, DanglingLinkAsTheOutputCreatesItsTarget) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
    std::string created;                                     // where the wave lands, or nothing
  } cases[] = {
      {"link into a folder", {{"out.wav", "made/new.wav"}}, "made/new.wav"},
      {"chain of links", {{"out.wav", "made/hop.wav"}, {"made/hop.wav", "../final.wav"}}, "final.wav"},
      {"absolute link", {{"out.wav", "ABS/made/new.wav"}}, "made/new.wav"},
      {"link into a missing folder", {{"out.wav", "none/new.wav"}}, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const Bytes joined = WriteTwoWaves(dir, 4000);
    std::filesystem::create_directory(dir / "made");
    for (auto [link, to] : c.links) {
      if (to.starts_with("ABS/")) to = dir / to.substr(4);
      std::filesystem::create_symlink(to, dir / link);
    }
    const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.wav")) << c.name;
    if (c.created.empty()) {
      EXPECT_EQ(r.status, kExitFailed) << c.name;
      EXPECT_EQ(r.err, "Can't write " + (dir / "out.wav") + ": " + testing::ErrorText(ENOENT) + "\n") << c.name;
    } else {
      EXPECT_EQ(r.status, kExitSaved) << c.name << ": " << r.err;
      EXPECT_EQ(testing::ReadFile(dir / c.created), joined) << c.name;
    }
  }
}

// A disk that fills up while the output is written: a small tmpfs, which
// only root can mount. Nothing of the new output is left, and the old one
// stays.
TEST(Run, FullDiskLeavesNoPartialFileAndTheOldOutput) {
  ScratchDir dir;
  const testing::TmpfsDir small(1 << 20);
  if (!small.mounted()) {
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs in CI: " << small.failure();
    GTEST_SKIP() << "cannot mount a tmpfs here (" << small.failure() << "); /dev/full covers a full disk";
  }
  WriteTwoWaves(dir, 700 << 10);
  testing::WriteText(small / "out.wav", "old output");

  const RunResult r = RunPlaylist(dir / "list.txt", small / "out.wav");
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_EQ(r.out, "Concatting file " + (dir / "b.wav") + ": ok.\n");
  EXPECT_EQ(r.err, "Can't write " + (small / "out.wav") + ": " + testing::ErrorText(ENOSPC) + "\n");
  EXPECT_EQ(small.Listing(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(testing::ReadFile(small / "out.wav"), testing::ToBytes("old output"));
}
#endif

// RF64 and BW64 inputs join plain ones in any place; the output is plain
// RIFF while its sizes fit.
TEST(Run, Rf64AndBw64EntriesJoinPlainOnes) {
  ScratchDir dir;
  const Bytes a = Pattern(400, 1), b = Pattern(800, 2), c = Pattern(1200, 3);
  const Bytes fmt = testing::Chunk("fmt ", Format{}.Body());
  testing::WriteFile(dir / "rf64.wav", testing::OuterWave("RF64", 0xFFFFFFFF,
                                                          {testing::Ds64(72 + 400, 400, 100), fmt,
                                                           testing::Chunk("data", a, 0xFFFFFFFF)}));
  testing::WriteFile(dir / "plain.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteFile(dir / "bw64.wav", testing::OuterWave("BW64", 0xFFFFFFFF,
                                                          {testing::Ds64(72 + 1200, 1200, 300), fmt,
                                                           testing::Chunk("data", c, 0xFFFFFFFF)}));
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "rf64.wav") + "\n" + (dir / "plain.wav") + "\n" +
                                           (dir / "bw64.wav") + "\n" + (dir / "rf64.wav") + "\n");
  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved) << r.err;
  EXPECT_EQ(r.out, "Concatting file " + (dir / "plain.wav") + ": ok.\nConcatting file " + (dir / "bw64.wav") +
                       ": ok.\nConcatting file " + (dir / "rf64.wav") + ": ok.\n");
  EXPECT_EQ(r.err, "");
  Bytes all = a;
  for (const Bytes* more : {&b, &c, &a}) testing::Append(all, *more);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, all));
}

// The same samples written with format tag 1 and as WAVE_FORMAT_EXTENSIBLE
// join; the output has the last entry's header, and no input is read twice
// for it.
TEST(Run, PlainAndExtensibleLayoutsJoin) {
  ScratchDir dir;
  const Format plain{.tag = 1, .channels = 2, .rate = 48000, .bits = 24};
  const Format extensible{
      .tag = 0xFFFE, .channels = 2, .rate = 48000, .bits = 24, .extra = testing::ExtensibleExtra(24, 0x3, 1)};
  const Bytes a = Pattern(600, 1), b = Pattern(1200, 2), c = Pattern(300, 3);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(plain, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(extensible, b));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(plain, c));
  const struct {
    const char* name;
    std::vector<std::string> entries;
    Format last;
    std::vector<const Bytes*> samples;
  } cases[] = {
      {"ToExtensible", {"a.wav", "b.wav"}, extensible, {&a, &b}},
      {"ToPlain", {"b.wav", "a.wav", "c.wav"}, plain, {&b, &a, &c}},
  };
  for (const auto& c2 : cases) {
    std::string playlist = "t\n";
    std::string report;
    for (std::size_t i = 0; i < c2.entries.size(); ++i) {
      playlist += (dir / c2.entries[i]) + "\n";
      if (i > 0) report += "Concatting file " + (dir / c2.entries[i]) + ": ok.\n";
    }
    testing::WriteText(dir / "list.txt", playlist);
    const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
    EXPECT_EQ(r.status, kExitSaved) << c2.name << r.err;
    EXPECT_EQ(r.out, report) << c2.name;
    Bytes all;
    for (const Bytes* more : c2.samples) testing::Append(all, *more);
    // The header changed size at the last join: the room it had is taken
    // up by a JUNK chunk where it was larger.
    EXPECT_EQ(testing::WithoutJunk(testing::ReadFile(dir / "out.wav")), testing::CanonicalWave(c2.last, all))
        << c2.name;
  }
}

// Small files are read whole while loading and their samples written in
// blocks; larger ones are copied file to file. The output keeps playlist
// order across both, and across the block boundaries.
TEST(Run, SmallAndLargeEntriesKeepTheirOrder) {
  ScratchDir dir;
  std::string playlist = "mixed\n";
  Bytes all;
  for (unsigned i = 0; i < 60; ++i) {
    // Mostly files just under 32 KiB, every seventh a larger one, one of
    // 256 KiB of samples, which spans one page more than that, and one of
    // several MiB.
    const std::size_t size = i == 10      ? (3 << 20) + 12
                             : i == 20    ? 256 << 10
                             : i % 7 == 3 ? 100000
                                          : 32 * 1024 - 44 - (i % 5) * 4;
    const Bytes samples = Pattern(size, i);
    const std::string name = dir / (std::to_string(i) + ".wav");
    testing::WriteFile(name, testing::CanonicalWave(Format{}, samples));
    testing::Append(all, samples);
    playlist += name + "\n";
  }
  testing::WriteText(dir / "list.txt", playlist);
  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved) << r.err;
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, all));
}

// A small file is read straight into the block its samples are gathered in,
// its header over the end of the samples before, which are put back: a
// header of another size than the last one's (longer, then shorter again),
// a file that is no wave, one shorter than a header, one cut short, one
// that cannot join and an empty one leave every sample before them as it
// was, and the blocks' boundaries fall anywhere among them.
TEST(Run, SmallEntriesReadIntoTheGatheredBlockKeepEverySample) {
  ScratchDir dir;
  const Format mono{.tag = 1, .channels = 1, .rate = 44100, .bits = 16};
  std::string playlist = "t\n";
  Bytes all;
  for (unsigned i = 0; i < 400; ++i) {
    const std::string name = dir / (std::to_string(i) + ".wav");
    const Bytes samples = Pattern(4000 + (i % 13) * 4, i);
    Bytes file;
    bool joins = true;
    switch (i % 10) {
      case 3:  // a longer header
        file = testing::RiffWave({testing::Chunk("fmt ", Format{}.Body()),
                                  testing::Chunk("LIST", Pattern(36 + i % 3, i)), testing::Chunk("data", samples)});
        break;
      case 4:
        file = Pattern(30, i);  // shorter than a header
        joins = false;
        break;
      case 6:
        file = Pattern(5000, i);  // no wave
        joins = false;
        break;
      case 7:
        file = testing::CanonicalWave(mono, samples);
        joins = false;
        break;
      case 8:
        joins = false;  // empty
        break;
      case 9: {
        // Cut short: the whole frames there join, with a warning.
        file = testing::CanonicalWave(Format{}, samples);
        file.resize(file.size() - 400);
        testing::Append(all, Bytes(samples.begin(), samples.end() - 400));
        joins = false;
        break;
      }
      default:
        file = testing::CanonicalWave(Format{}, samples);
    }
    testing::WriteFile(name, file);
    if (joins) testing::Append(all, samples);
    playlist += name + "\n";
  }
  testing::WriteText(dir / "list.txt", playlist);
  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved) << r.err;
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, all));
}

// The output's header is written last: for a lone wave it keeps the fact
// chunk, for a join it has none, whatever the first wave had.
TEST(Run, FactChunkKeptAloneAndDroppedInAJoin) {
  ScratchDir dir;
  const Format adpcm{.tag = 0x11, .channels = 2, .rate = 22050, .bits = 4, .extra = Pattern(2, 7)};
  Bytes fact;
  testing::Put32(fact, 1234);
  const Bytes a = Pattern(2048, 1), b = Pattern(1024, 2);
  const Bytes lone = testing::RiffWave(
      {testing::Chunk("fmt ", adpcm.Body()), testing::Chunk("fact", fact), testing::Chunk("data", a)});
  testing::WriteFile(dir / "a.wav", lone);
  testing::WriteFile(dir / "b.wav", testing::RiffWave({testing::Chunk("fmt ", adpcm.Body()),
                                                       testing::Chunk("fact", fact), testing::Chunk("data", b)}));

  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n");
  RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved) << r.err;
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), lone);

  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n");
  r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved) << r.err;
  Bytes all = a;
  testing::Append(all, b);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"),
            testing::RiffWave({testing::Chunk("fmt ", adpcm.Body()), testing::Chunk("data", all)}));

  // The first wave waits with its file open until another joins: listed
  // again right after itself, it still opens (on Windows too) and joins.
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / "a.wav") + "\n");
  r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved) << r.err;
  EXPECT_EQ(r.out, "Concatting file " + (dir / "a.wav") + ": ok.\n");
  all = a;
  testing::Append(all, a);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"),
            testing::RiffWave({testing::Chunk("fmt ", adpcm.Body()), testing::Chunk("data", all)}));
}

// A wave whose data ends inside a sample frame loses that incomplete frame
// when another wave joins after it (else every later frame would be
// shifted), with a warning; the last wave keeps its bytes, and odd-sized
// data gets its pad byte. A refused entry in between changes nothing.
TEST(Run, IncompleteFramesBetweenWavesAreLeftOutAndOddDataPadded) {
  ScratchDir dir;
  const Bytes a = Pattern(1003, 1), b = Pattern(401, 2), c = Pattern(7, 3);
  const Format mono8{.tag = 1, .channels = 1, .rate = 8000, .bits = 8};
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::RiffWave({testing::Chunk("fmt ", Format{}.Body()), testing::Chunk("data", b)}));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(Format{}, c));
  testing::WriteFile(dir / "mono.wav", testing::CanonicalWave(mono8, Pattern(9, 4)));
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / "mono.wav") + "\n" + (dir / "b.wav") +
                                           "\n" + (dir / "c.wav") + "\n");
  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, kExitSaved);
  EXPECT_EQ(r.out, "Concatting file " + (dir / "mono.wav") +
                       ": error: Can't concatenate waves with different channel counts\n"
                       "Concatting file " + (dir / "b.wav") + ": ok.\nConcatting file " + (dir / "c.wav") + ": ok.\n");
  EXPECT_EQ(r.err, "Warning: " + (dir / "a.wav") + ": 3 bytes after the last whole sample frame left out\n"
                   "Warning: " + (dir / "b.wav") + ": 1 bytes after the last whole sample frame left out\n");
  Bytes all = a;
  all.resize(1000);
  Bytes wholeB = b;
  wholeB.resize(400);
  testing::Append(all, wholeB);
  testing::Append(all, c);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"),
            testing::RiffWave({testing::Chunk("fmt ", Format{}.Body()), testing::Chunk("data", all)}));

  // Alone, a padded wave is written back byte for byte; 8-bit mono joins
  // whole frames of one byte and pads the odd total.
  testing::WriteText(dir / "list.txt", dir / "b.wav");
  EXPECT_EQ(RunPlaylist(dir / "list.txt", dir / "out.wav").status, kExitSaved);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::ReadFile(dir / "b.wav"));
  const std::string mono = (dir / "mono.wav") + "\n";
  testing::WriteText(dir / "list.txt", "t\n" + mono + mono + mono);
  const RunResult thrice = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(thrice.err, "");
  Bytes samples;
  for (int i = 0; i < 3; ++i) testing::Append(samples, Pattern(9, 4));
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"),
            testing::RiffWave({testing::Chunk("fmt ", mono8.Body()), testing::Chunk("data", samples)}));
}

// The cue sheet of a join with a refused entry: one track per wave that
// joined, at the frame where its samples begin, titled by its file name.
// At 100 frames a second, frame 6133 is 61.33 s: 01:01:24 in 75ths.
TEST(Run, CueSheetListsTheWavesThatJoined) {
  ScratchDir dir;
  const Format slow{.tag = 1, .channels = 1, .rate = 100, .bits = 8};
  std::filesystem::create_directories(dir.path() / "live" / "cues");
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(slow, Pattern(6133, 1)));
#ifdef _WIN32
  const std::string quoted = "b 'encore'.wav";  // no file name holds a double quote there
  auto native = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
#else
  const std::string quoted = "b \"encore\".wav";
  auto native = [](const std::string& path) { return path; };
#endif
  testing::WriteFile(dir / ("live/" + quoted), testing::CanonicalWave(slow, Pattern(7, 2)));
  testing::WriteFile(dir / "c", testing::CanonicalWave(slow, Pattern(100 * 3600 + 99, 3)));
  testing::WriteFile(dir / "stereo.wav", testing::CanonicalWave(Format{.rate = 100}, Pattern(40, 4)));
  testing::WriteFile(dir / ".d.e.wav", testing::CanonicalWave(slow, Pattern(5, 5)));
  testing::WriteText(dir / "list.txt", "Live\n" + (dir / "a.wav") + "\n" + (dir / "missing.wav") + "\n" +
                                           (dir / ("live/" + quoted)) + "\r\n\n" + (dir / "stereo.wav") +
                                           "\n" + (dir / "c") + "\n" + (dir / ".d.e.wav") + "\n");
  const std::string tracks =
      "  TRACK 01 AUDIO\n    TITLE \"a\"\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    TITLE \"b 'encore'\"\n    INDEX 01 01:01:24\n"
      "  TRACK 03 AUDIO\n    TITLE \"c\"\n    INDEX 01 01:01:30\n"
      "  TRACK 04 AUDIO\n    TITLE \".d.e\"\n    INDEX 01 61:02:29\n";
  const struct {
    const char* name;
    std::string cueSheet;
    std::string fileLine;
  } cases[] = {
      {"beside the output", dir / "live/out.cue", "FILE \"out.wav\" WAVE\n"},
      {"in a folder below", dir / "live/cues/out.cue", native("FILE \"../out.wav\" WAVE\n")},
      {"above the output", dir / "out.cue", native("FILE \"live/out.wav\" WAVE\n")},
  };
  for (const auto& c : cases) {
    const RunResult r = RunWith({"tandrel", "--cue-sheet", c.cueSheet, dir / "list.txt", dir / "live/out.wav"});
    EXPECT_EQ(r.status, kExitSaved) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(testing::ReadFile(c.cueSheet), testing::ToBytes(c.fileLine + tracks)) << c.name;
  }
#ifndef _WIN32
  // Through a link to a folder, the sheet names the output from where the
  // link leads, as a player opening it will look.
  std::filesystem::create_directory_symlink(dir.path() / "live" / "cues", dir.path() / "link");
  const RunResult r = RunWith({"tandrel", "--cue-sheet", dir / "link/out.cue", dir / "list.txt", dir / "live/out.wav"});
  EXPECT_EQ(r.status, kExitSaved) << r.err;
  EXPECT_EQ(testing::ReadFile(dir / "link/out.cue"), testing::ToBytes("FILE \"../out.wav\" WAVE\n" + tracks));
#endif
}

// A cue sheet numbers at most 99 tracks: with more waves it is not written,
// and the output is saved all the same.
// A cue sheet numbers at most 99 tracks: with more waves it holds the first
// 99 and says so, replacing an older sheet that described another output.
TEST(Run, CueSheetHoldsAtMost99Tracks) {
  ScratchDir dir;
  const Format slow{.tag = 1, .channels = 1, .rate = 100, .bits = 8};
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(slow, Pattern(8, 1)));
  for (const std::size_t waves : {std::size_t{99}, std::size_t{100}, std::size_t{150}}) {
    std::string playlist = "t\n";
    Bytes all;
    for (std::size_t i = 0; i < waves; ++i) {
      playlist += (dir / "a.wav") + "\n";
      testing::Append(all, Pattern(8, 1));
    }
    testing::WriteText(dir / "list.txt", playlist);
    for (const bool markers : {false, true}) {
      testing::WriteText(dir / "out.cue", "FILE \"older.wav\" WAVE\n");
      std::vector<std::string> args = {"tandrel", "--cue-sheet", dir / "out.cue", dir / "list.txt", dir / "out.wav"};
      if (markers) args.insert(args.begin() + 1, "--markers");
      const RunResult r = RunWith(args);
      EXPECT_EQ(r.status, kExitSaved) << waves;
      const Bytes out = testing::ReadFile(dir / "out.wav");
      EXPECT_EQ(testing::DataChunkOf(out), all) << waves;
      // Markers, where asked for, follow the samples, however many.
      EXPECT_EQ(out.size() > 44 + all.size(), markers) << waves;
      EXPECT_EQ(r.err, waves <= 99 ? std::string()
                                   : "Warning: cue sheet " + (dir / "out.cue") + " holds the first 99 of " +
                                         std::to_string(waves) + " tracks: a cue sheet holds at most 99\n");
      const Bytes cue = testing::ReadFile(dir / "out.cue");
      const std::string text(reinterpret_cast<const char*>(cue.data()), cue.size());
      EXPECT_TRUE(text.starts_with("FILE \"out.wav\" WAVE\n")) << text;
      // The 99th wave begins at frame 98 * 8: 7.84 s.
      EXPECT_TRUE(text.ends_with("  TRACK 99 AUDIO\n    TITLE \"a\"\n    INDEX 01 00:07:63\n")) << text;
    }
  }
}

// A cue sheet that would replace the playlist or the output is refused
// before anything is read; one that cannot be written after the output was
// saved ends the run with status 2, and the output stays saved.
TEST(Run, CueSheetFailures) {
  ScratchDir dir;
  const Bytes wave = testing::CanonicalWave(Format{}, Pattern(400, 1));
  testing::WriteFile(dir / "a.wav", wave);
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n");
  const std::string noFolder = testing::ErrorText(testing::kErrors.missingFolder);
  struct Case {
    const char* name;
    std::string cueSheet;
    std::string output;
    int status;
    std::string err;
    std::vector<std::string> listing;
  };
  std::vector<Case> cases = {
      {"the output", dir / "out.wav", dir / "out.wav", kExitFailed,
       "Can't write " + (dir / "out.wav") + ": it is the output\n", {"a.wav", "list.txt"}},
      {"the output by another name", dir.path().string() + "/./a.wav", dir / "a.wav", kExitFailed,
       "Can't write " + dir.path().string() + "/./a.wav: it is the output\n", {"a.wav", "list.txt"}},
      {"the playlist", dir / "list.txt", dir / "out.wav", kExitFailed,
       "Can't write " + (dir / "list.txt") + ": it is the playlist\n", {"a.wav", "list.txt"}},
      {"no output saved", dir / "out.cue", dir / "none/out.wav", kExitFailed,
       "Can't write " + (dir / "none/out.wav") + ": " + noFolder + "\n", {"a.wav", "list.txt"}},
      {"in a missing folder", dir / "none/out.cue", dir / "out.wav", kExitFailed,
       "Can't write " + (dir / "none/out.cue") + ": " + noFolder + "\n", {"a.wav", "list.txt"}},
#ifndef _WIN32
      {"an output name it cannot quote", dir / "out.cue", dir / "say \"hi\".wav", kExitSaved,
       "Warning: cue sheet " + (dir / "out.cue") + " not written: it cannot quote the name of " +
           (dir / "say \"hi\".wav") + "\n",
       {"a.wav", "list.txt", "say \"hi\".wav"}},
      {"a device as the output", dir / "out.cue", "/dev/null", kExitSaved,
       "Warning: cue sheet " + (dir / "out.cue") + " not written: /dev/null is not a file it can name\n",
       {"a.wav", "list.txt"}},
#endif
  };
  for (const auto& c : cases) {
    for (const std::string& name : dir.Listing()) {
      if (name != "a.wav" && name != "list.txt") std::filesystem::remove(dir.path() / name);
    }
    const RunResult r = RunWith({"tandrel", "--cue-sheet", c.cueSheet, dir / "list.txt", c.output});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(dir.Listing(), c.listing) << c.name;
    EXPECT_EQ(testing::ReadFile(dir / "a.wav"), wave) << c.name;
    if (c.listing.size() == 3) {
      EXPECT_EQ(testing::ReadFile(dir / c.listing[2]), wave) << c.name;
    }
  }
}

// --markers: a cue point and a label after the data for every wave that
// joined, at its first frame in the output (an incomplete frame left out
// before it counts), labelled with its path as the playlist writes it.
TEST(Run, MarkersFollowTheSamples) {
  ScratchDir dir;
  const Bytes a = Pattern(1003, 1), b = Pattern(400, 2), c = Pattern(9, 3);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteFile(dir / "c.wav", testing::CanonicalWave(Format{}, c));
  testing::WriteFile(dir / "mono.wav", testing::CanonicalWave(Format{.channels = 1}, b));
  const std::string pathA = dir / "a.wav", pathB = dir / "b.wav", pathC = dir / "c.wav";
  testing::WriteText(dir / "list.txt", "t\n" + pathA + "\n" + (dir / "gone.wav") + "\n" + (dir / "mono.wav") +
                                           "\n" + pathB + "\n" + pathC + "\n");
  const RunResult r = RunWith({"tandrel", "--markers", dir / "list.txt", dir / "out.wav"});
  EXPECT_EQ(r.status, kExitSaved) << r.err;

  Bytes samples(a.begin(), a.begin() + 1000);
  testing::Append(samples, b);
  testing::Append(samples, c);
  Bytes cue;
  testing::Put32(cue, 3);
  Bytes adtl = testing::ToBytes("adtl");
  std::uint32_t id = 0;
  for (const auto& [frame, path] : {std::pair{0U, pathA}, std::pair{250U, pathB}, std::pair{350U, pathC}}) {
    testing::Put32(cue, ++id);
    testing::Put32(cue, frame);
    testing::Append(cue, testing::ToBytes("data"));
    testing::Put32(cue, 0);
    testing::Put32(cue, 0);
    testing::Put32(cue, frame);
    Bytes label;
    testing::Put32(label, id);
    testing::Append(label, testing::ToBytes(path));
    label.push_back(std::byte{0});
    testing::Append(adtl, testing::Chunk("labl", label));
  }
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"),
            testing::RiffWave({testing::Chunk("fmt ", Format{}.Body()), testing::Chunk("data", samples),
                               testing::Chunk("cue ", cue), testing::Chunk("LIST", adtl)}));
}

}  // namespace
}  // namespace tandrel
