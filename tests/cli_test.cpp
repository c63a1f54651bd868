// The built tandrel, run as a user runs it: in a folder of its own, with
// relative paths, checked by its standard output, standard error, exit
// status and the bytes it writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "process_support.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tandrel {
namespace {

using testing::AsWritten;
using testing::Bytes;
using testing::Format;
using testing::Outcome;
using testing::Pattern;
using testing::ScratchDir;
using testing::Tandrel;
using testing::TextOf;
#ifndef _WIN32
using testing::Finish;
using testing::FinishWithin;
using testing::Launch;
using testing::OutputStarted;
using testing::ReadAll;
using testing::Shell;
using testing::StandardOutputSoFar;
using testing::Start;
using testing::Streams;
using testing::WaitFor;
#endif

TEST(Cli, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  ScratchDir dir;
  testing::WriteText(dir / "list.txt", "t\na.wav\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"list.txt"}, {"list.txt", "out.wav", "x"}}) {
    const Outcome o = Tandrel(dir, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, AsWritten("Usage: Tandrel.exe playlist.txt outfile.wav\n"));
    EXPECT_EQ(o.err, AsWritten("Try 'tandrel --help' for more information.\n"));
  }
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"list.txt"});
}

TEST(Cli, HelpAndVersion) {
  ScratchDir dir;
  testing::WriteText(dir / "list.txt", "t\na.wav\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--help", "list.txt", "out.wav"}, {"--markers", "--help", "x"}, {"--help", "--bogus"}}) {
    const Outcome o = Tandrel(dir, args);
    EXPECT_EQ(o.status, 0) << args[0];
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out.starts_with(AsWritten("Usage: tandrel [OPTION]... PLAYLIST OUTPUT\n"))) << o.out;
    // One line for each option and each exit status.
    for (const char* line : {"\n  --markers ", "\n  --cue-sheet FILE ", "\n  --help ", "\n  --version ", "\n  -- ",
                             "\n  0 ", "\n  1 ", "\n  2 "}) {
      EXPECT_NE(o.out.find(AsWritten(line)), std::string::npos) << line;
    }
  }

  const std::string version = "tandrel " TANDREL_VERSION "\n";
  EXPECT_TRUE(std::regex_match(version, std::regex("tandrel [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version;
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--version", "--help"}}) {
    const Outcome o = Tandrel(dir, args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, AsWritten(version));
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"list.txt"});
}

TEST(Cli, UnknownOptionPrintsUsage) {
  ScratchDir dir;
  testing::WriteText(dir / "list.txt", "t\na.wav\n");
  const Outcome o = Tandrel(dir, {"--verbose", "list.txt", "out.wav"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, AsWritten("Usage: Tandrel.exe playlist.txt outfile.wav\n"));
  EXPECT_EQ(o.err, AsWritten("Try 'tandrel --help' for more information.\n"));
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"list.txt"});
}

// Options come before the operands: "--" ends them, so a playlist may start
// with dashes, and after the first operand nothing is an option.
TEST(Cli, DoubleDashBeforeAnOperandThatStartsWithADash) {
  const Bytes a = Pattern(4000, 1), b = Pattern(2000, 2);
  Bytes joined = a;
  testing::Append(joined, b);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;  // the file that holds the join
  } cases[] = {
      {{"--", "--list.txt", "-out.wav"}, 0, "-out.wav"},
      {{"--markers", "--", "--list.txt", "--out.wav"}, 0, "--out.wav"},
      {{"--", "--list.txt", "--markers"}, 0, "--markers"},
      {{"--list.txt", "-out.wav"}, 1, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
    testing::WriteFile(dir / "-b.wav", testing::CanonicalWave(Format{}, b));
    testing::WriteText(dir / "--list.txt", "t\na.wav\n-b.wav\n");
    const Outcome o = Tandrel(dir, c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    if (c.status != 0) {
      EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"--list.txt", "-b.wav", "a.wav"}));
      continue;
    }
    EXPECT_EQ(o.out, AsWritten("Concatting file -b.wav: ok.\n"));
    EXPECT_EQ(o.err, "");
    // With --markers, the marker chunks follow the samples.
    EXPECT_EQ(testing::DataChunkOf(testing::ReadFile(dir / c.output)), joined) << c.output;
  }
}

// A two-argument run writes the bytes it always has; "--" and a cue sheet
// change neither the wave nor the report.
TEST(Cli, TwoArgumentsWriteTheSameBytes) {
  const Bytes a = Pattern(4000, 1), b = Pattern(2000, 2);
  Bytes joined = a;
  testing::Append(joined, b);
  const Bytes expected = testing::CanonicalWave(Format{}, joined);
  const std::string report =
      AsWritten("Concatting file gone.wav: error: " + testing::ErrorText(testing::kErrors.missingFile) +
                "\nConcatting file b.wav: ok.\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"list.txt", "out.wav"},
                                                                {"--", "list.txt", "out.wav"},
                                                                {"--cue-sheet", "out.cue", "list.txt", "out.wav"},
                                                                {"--cue-sheet=out.cue", "--", "list.txt", "out.wav"}}) {
    ScratchDir dir;
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
    testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
    testing::WriteText(dir / "list.txt", "Title\na.wav\ngone.wav\n\nb.wav\n");
    const Outcome o = Tandrel(dir, args);
    EXPECT_EQ(o.status, 0) << args[0];
    EXPECT_EQ(o.out, report) << args[0];
    EXPECT_EQ(o.err, "") << args[0];
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), expected) << args[0];
    if (args.size() == 2) {
      EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", "out.wav"}));
    }
  }
}

TEST(Cli, OneWaveIsRewrittenSilently) {
  ScratchDir dir;
  const Bytes wave = testing::CanonicalWave(Format{}, Pattern(4000, 1));
  testing::WriteFile(dir / "only.wav", wave);
  testing::WriteText(dir / "list.txt", "only.wav");
  const Outcome o = Tandrel(dir, {"list.txt", "out.wav"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), wave);
}

TEST(Cli, FailedSaveEndsWithStatusTwoAndLeavesTheOutput) {
  ScratchDir dir;
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, Pattern(4000, 1)));
  testing::WriteText(dir / "list.txt", "t\na.wav\n");
  std::filesystem::create_directory(dir / "out.wav");
  testing::WriteText(dir / "out.wav/keep", "kept");

  Outcome o = Tandrel(dir, {"list.txt", "out.wav"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, AsWritten("Can't write out.wav: " + testing::ErrorText(testing::kErrors.folderAsFile) + "\n"));
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "list.txt", "out.wav"}));
  EXPECT_EQ(testing::ReadFile(dir / "out.wav/keep"), testing::ToBytes("kept"));

#ifndef _WIN32
  o = Tandrel(dir, {"list.txt", "/dev/full"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Can't write /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
#endif
}

TEST(Cli, OutputMayNameTheFirstWave) {
  ScratchDir dir;
  const Bytes wave = testing::CanonicalWave(Format{}, Pattern(4000, 1));
  testing::WriteFile(dir / "a.wav", wave);
  testing::WriteText(dir / "list.txt", "t\na.wav\n");
  const Outcome o = Tandrel(dir, {"list.txt", "a.wav"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(testing::ReadFile(dir / "a.wav"), wave);
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "list.txt"}));
}

// A title line, intro, song, a blank line and outro, all 16-bit stereo PCM.
TEST(Cli, TypicalRun) {
  ScratchDir dir;
  const Bytes intro = Pattern(44100, 1), song = Pattern(176400, 2), outro = Pattern(22050 * 4 + 2, 3);
  testing::WriteFile(dir / "intro.wav", testing::CanonicalWave(Format{}, intro));
  testing::WriteFile(dir / "song.wav", testing::CanonicalWave(Format{}, song));
  testing::WriteFile(dir / "outro.wav", testing::CanonicalWave(Format{}, outro));
  testing::WriteText(dir / "playlist.txt", "My album\nintro.wav\nsong.wav\n\noutro.wav\n");

  const Outcome o = Tandrel(dir, {"playlist.txt", "album.wav"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, AsWritten("Concatting file song.wav: ok.\nConcatting file outro.wav: ok.\n"));
  EXPECT_EQ(o.err, "");
  Bytes all = intro;
  testing::Append(all, song);
  testing::Append(all, outro);
  EXPECT_EQ(testing::ReadFile(dir / "album.wav"), testing::CanonicalWave(Format{}, all));
}

TEST(Cli, MissingEntryIsReportedAndTheRunGoesOn) {
  ScratchDir dir;
  const Bytes a = Pattern(4000, 1), b = Pattern(2000, 2);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteText(dir / "list.txt", "t\na.wav\ngone.wav\nb.wav");
  const Outcome o = Tandrel(dir, {"list.txt", "out.wav"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, AsWritten("Concatting file gone.wav: error: " + testing::ErrorText(testing::kErrors.missingFile) +
                             "\nConcatting file b.wav: ok.\n"));
  Bytes all = a;
  testing::Append(all, b);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, all));
}

#ifndef _WIN32
// Input files that change while the run goes on. The playlist is a pipe,
// held open until the run has reached the point under test, so the run waits
// while a file is changed.
//
// An entry's samples are copied into the output while its file is open from
// loading, so a change after it joined leaves the output as reported. A
// first wave with a fact chunk waits with its file open until it is known
// whether it stays alone: removing it changes nothing, rewriting it in place
// is noticed.
TEST(Cli, InputsChangedDuringTheRun) {
  const Bytes a = Pattern(4000, 1), b = Pattern(2000, 2);
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(2, 3)};
  Bytes fact;
  testing::Put32(fact, 4000);
  const Bytes lone = testing::RiffWave(
      {testing::Chunk("fmt ", adpcm.Body()), testing::Chunk("fact", fact), testing::Chunk("data", Pattern(1024, 4))});
  auto outputStarted = [](const ScratchDir& d, pid_t pid) { return OutputStarted(d, pid); };
  auto entryReported = [](const ScratchDir&, pid_t) { return StandardOutputSoFar() == "Concatting file b.wav: ok.\n"; };
  Bytes joined = a;
  testing::Append(joined, b);
  const struct {
    const char* name;
    std::string playlist;
    std::function<bool(const ScratchDir&, pid_t)> ready;
    std::function<void(const ScratchDir&)> change;
    int status;
    std::string out, err;
    Bytes output;
  } cases[] = {
      {"entry removed after it joined", "t\na.wav\nb.wav\n", entryReported,
       [](const ScratchDir& d) { std::filesystem::remove(d / "b.wav"); }, 0, "Concatting file b.wav: ok.\n", "",
       testing::CanonicalWave(Format{}, joined)},
      {"entry rewritten after it joined", "t\na.wav\nb.wav\n", entryReported,
       [](const ScratchDir& d) { testing::WriteFile(d / "b.wav", testing::CanonicalWave(Format{}, Pattern(2000, 9))); },
       0, "Concatting file b.wav: ok.\n", "", testing::CanonicalWave(Format{}, joined)},
      {"lone wave rewritten before the save", "t\nlone.wav\n", outputStarted,
       [&](const ScratchDir& d) {
         Bytes changed = lone;
         changed.back() ^= std::byte{1};
         testing::WriteFile(d / "lone.wav", changed);
       },
       2, "", "Can't write out.wav: lone.wav was changed or removed during the run\n", testing::ToBytes("old output")},
      {"lone wave removed before the save", "t\nlone.wav\n", outputStarted,
       [](const ScratchDir& d) { std::filesystem::remove(d / "lone.wav"); }, 0, "", "", lone},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
    testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
    testing::WriteFile(dir / "lone.wav", lone);
    testing::WriteText(dir / "out.wav", "old output");
    ASSERT_EQ(::mkfifo((dir / "list.txt").c_str(), 0600), 0);
    const pid_t pid = Start(dir, {"list.txt", "out.wav"});
    {
      std::ofstream playlist(dir / "list.txt");
      playlist << c.playlist << std::flush;
      WaitFor([&] { return c.ready(dir, pid); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the file system's clock step
      c.change(dir);
    }
    const Outcome o = Finish(pid);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), c.output) << c.name;
    for (const std::string& name : dir.Listing()) EXPECT_FALSE(name.starts_with(".")) << c.name << ": left " << name;
  }
}

// A run that lasts more than a second shows a progress line on standard
// error when that is a terminal, and erases it; never when it is a file. The
// playlist is a pipe that gives its last entry only after a second.
TEST(Cli, ProgressOnlyOnATerminal) {
  for (const bool terminal : {true, false}) {
    ScratchDir dir;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
      testing::WriteFile(dir / name, testing::CanonicalWave(Format{}, Pattern(4000, 1)));
    }
    ASSERT_EQ(::mkfifo((dir / "list.txt").c_str(), 0600), 0);
    std::string errPath;
    int master = -1;
    if (terminal) {
      master = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0) << std::strerror(errno);
      ASSERT_EQ(::grantpt(master), 0);
      ASSERT_EQ(::unlockpt(master), 0);
      errPath = ::ptsname(master);
      testing::WriteText(Streams() / "err", "");  // what Finish() reads
    }
    const pid_t pid = Start(dir, {"list.txt", "out.wav"}, {.standardError = errPath});
    {
      std::ofstream playlist(dir / "list.txt");
      playlist << "t\na.wav\nb.wav\n" << std::flush;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (StandardOutputSoFar() != "Concatting file b.wav: ok.\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      playlist << "c.wav\n";
    }
    const Outcome o = Finish(pid);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Concatting file b.wav: ok.\nConcatting file c.wav: ok.\n");
    if (!terminal) {
      EXPECT_EQ(o.err, "");
      continue;
    }
    std::string shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    auto drawnAndErased = [](const std::string& line) {
      return "\r" + line + "\r" + std::string(line.size(), ' ') + "\r";
    };
    // A slow start (under valgrind, on a busy machine) may pass the first
    // second before b.wav too.
    const std::string last = drawnAndErased("7.8 KiB joined, now c.wav");
    EXPECT_TRUE(shown == last || shown == drawnAndErased("3.9 KiB joined, now b.wav") + last) << shown;
  }
}

// A disk that fills up while the output is written: a small tmpfs, which
// only root can mount.
TEST(Cli, FullDiskLeavesNoPartialFileAndTheOldOutput) {
  ScratchDir dir;
  const testing::TmpfsDir small(1 << 20);
  if (!small.mounted()) {
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs in CI: " << small.failure();
    GTEST_SKIP() << "cannot mount a tmpfs here (" << small.failure() << "); /dev/full covers a full disk";
  }
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, Pattern(700 << 10, 1)));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, Pattern(700 << 10, 2)));
  testing::WriteText(dir / "list.txt", "t\na.wav\nb.wav\n");
  testing::WriteText(small / "out.wav", "old output");

  const Outcome o = Tandrel(dir, {"list.txt", small / "out.wav"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "Concatting file b.wav: ok.\n");
  EXPECT_EQ(o.err, "Can't write " + (small / "out.wav") + ": " + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(small.Listing(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(testing::ReadFile(small / "out.wav"), testing::ToBytes("old output"));
}
// Two waves and the wave they join into, for the runs below.
struct TwoWaves {
  Bytes a = testing::CanonicalWave(Format{}, Pattern(40000, 1));
  Bytes b = testing::CanonicalWave(Format{}, Pattern(2000, 2));
  Bytes joined = [] {
    Bytes all = Pattern(40000, 1);
    testing::Append(all, Pattern(2000, 2));
    return testing::CanonicalWave(Format{}, all);
  }();

  void WriteTo(const ScratchDir& dir) const {
    testing::WriteFile(dir / "a.wav", a);
    testing::WriteFile(dir / "b.wav", b);
    testing::WriteText(dir / "list.txt", "t\na.wav\nb.wav\n");
  }
};

// Standard output named as the output (/dev/stdout, /dev/fd/1) gets the wave
// alone, written where it stands; the report goes to standard error.
TEST(Cli, StandardOutputAsTheOutputGetsTheWaveAlone) {
  const TwoWaves waves;
  const struct {
    const char* name;
    const char* output;
    std::function<void(int (&ends)[2], const ScratchDir&)> open;  // ends[1] becomes standard output
    Bytes before;                                                 // what the stream held already
  } cases[] = {
      {"pipe", "/dev/stdout", [](int(&ends)[2], const ScratchDir&) { ASSERT_EQ(::pipe(ends), 0); }, {}},
      {"socket",
       "/dev/fd/1",
       [](int(&ends)[2], const ScratchDir&) { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); },
       {}},
      {"file opened for appending", "/dev/stdout",
       [](int(&ends)[2], const ScratchDir& d) {
         testing::WriteText(d / "log.wav", "earlier bytes");
         ends[0] = ::open((d / "log.wav").c_str(), O_RDONLY);
         ends[1] = ::open((d / "log.wav").c_str(), O_WRONLY | O_APPEND);
       },
       testing::ToBytes("earlier bytes")},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    waves.WriteTo(dir);
    int ends[2] = {-1, -1};
    c.open(ends, dir);
    const pid_t pid = Start(dir, {"list.txt", c.output}, {.standardOutput = ends[1]});
    ::close(ends[1]);
    const Outcome o = Finish(pid);
    Bytes expected = c.before;
    testing::Append(expected, waves.joined);
    EXPECT_EQ(ReadAll(ends[0]), expected) << c.name;
    ::close(ends[0]);
    EXPECT_EQ(o.status, 0) << c.name;
    EXPECT_EQ(o.err, "Concatting file b.wav: ok.\n") << c.name;
  }
}

// /dev/null named as the output while standard output is /dev/null too (a
// script that checks a join and keeps only its errors): the report stays on
// standard output, as it always has, and standard error stays empty.
TEST(Cli, NullDeviceAsOutputAndStandardOutputKeepsTheReportThere) {
  ScratchDir dir;
  const TwoWaves waves;
  waves.WriteTo(dir);
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  const pid_t pid = Start(dir, {"list.txt", "/dev/null"}, {.standardOutput = null});
  ::close(null);
  const Outcome o = Finish(pid);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt"}));
}

// A run ended by a signal leaves the folder as it was: the old output and
// no temporary file, whenever the signal comes. The run is held mid-way by
// its playlist, a pipe kept open. Where /proc is hidden, the temporary file
// has a name until the end, and the signal handler removes it.
TEST(Cli, InterruptedRunLeavesNothingBehind) {
  const TwoWaves waves;
  struct Case {
    std::string name;
    int signal;
    std::vector<std::string> before;
  };
  // No core file from SIGQUIT in the folder.
  const std::vector<std::string> plain = Shell("ulimit -c 0");
  std::vector<Case> cases = {{"SIGINT", SIGINT, plain},
                             {"SIGTERM", SIGTERM, plain},
                             {"SIGHUP", SIGHUP, plain},
                             {"SIGQUIT", SIGQUIT, plain},
                             {"SIGKILL", SIGKILL, plain}};
  if (::geteuid() == 0 && std::getenv("TANDREL_WRAPPER") == nullptr) {
    std::vector<std::string> hidden = {"unshare", "--mount"};
    const std::vector<std::string> shell = Shell("ulimit -c 0; mount -t tmpfs none /proc");
    hidden.insert(hidden.end(), shell.begin(), shell.end());
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      cases.push_back({std::string(strsignal(signal)) + " without /proc", signal, hidden});
    }
  } else if (std::getenv("CI") != nullptr && std::getenv("TANDREL_WRAPPER") == nullptr) {
    FAIL() << "CI runs as root, to hide /proc from a run";
  }
  for (const Case& c : cases) {
    ScratchDir dir;
    waves.WriteTo(dir);
    testing::WriteText(dir / "out.wav", "old output");
    std::filesystem::remove(dir / "list.txt");
    ASSERT_EQ(::mkfifo((dir / "list.txt").c_str(), 0600), 0);
    const pid_t pid = Start(dir, {"list.txt", "out.wav"}, {.before = c.before});
    std::ofstream playlist(dir / "list.txt");
    playlist << "t\na.wav\nb.wav\n" << std::flush;
    WaitFor([] { return StandardOutputSoFar() == "Concatting file b.wav: ok.\n"; });
    ASSERT_TRUE(OutputStarted(dir, pid)) << c.name;
    ::kill(pid, c.signal);
    const Outcome o = FinishWithin(pid);
    EXPECT_EQ(o.status, 128 + c.signal) << c.name << ": " << o.err;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", "out.wav"})) << c.name;
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::ToBytes("old output")) << c.name;
  }
}

// A file-size limit (ulimit -f) fails the write instead of killing the run.
TEST(Cli, FileSizeLimitEndsTheRunWithItsMessage) {
  ScratchDir dir;
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, Pattern(200 << 10, 1)));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, Pattern(200 << 10, 2)));
  testing::WriteText(dir / "list.txt", "t\na.wav\nb.wav\n");
  testing::WriteText(dir / "out.wav", "old output");
  const Outcome o = Finish(Start(dir, {"list.txt", "out.wav"}, {.before = Shell("ulimit -f 100")}));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "Concatting file b.wav: ok.\n");
  EXPECT_EQ(o.err, "Can't write out.wav: " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", "out.wav"}));
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::ToBytes("old output"));
}

// Closed standard descriptors are filled before any file is opened, so no
// input and no output takes their place.
TEST(Cli, ClosedStandardDescriptorsTakeNoFile) {
  ScratchDir dir;
  const TwoWaves waves;
  waves.WriteTo(dir);
  // A first wave that draws a warning on standard error.
  const Bytes unfinished =
      testing::RiffWave({testing::Chunk("fmt ", Format{}.Body()), testing::Chunk("data", Pattern(40000, 1), 50000)});
  testing::WriteFile(dir / "a.wav", unfinished);

  // valgrind keeps descriptor 2 for its own messages, and refuses it to
  // the program when it is closed.
  const bool wrapped = std::getenv("TANDREL_WRAPPER") != nullptr;
  Outcome o =
      Finish(Start(dir, {"list.txt", "out.wav"}, {.closed = wrapped ? std::vector{0, 1} : std::vector{0, 1, 2}}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), waves.joined);

  std::filesystem::remove(dir / "out.wav");
  o = Finish(Start(dir, {"list.txt", "/dev/stdout"}, {.closed = {0, 1}}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "Warning: a.wav: data chunk declares 50000 bytes, 40000 present; using 40000\n"
            "Concatting file b.wav: ok.\n");
  EXPECT_EQ(testing::ReadFile(dir / "a.wav"), unfinished);
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt"}));
}

// Pipes, sockets and devices are no waves; opening a pipe must not wait for
// a writer.
TEST(Cli, PipesSocketsAndDevicesAreRefusedAsInputs) {
  ScratchDir dir;
  const TwoWaves waves;
  waves.WriteTo(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket.wav";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(listening);

  testing::WriteText(dir / "list.txt", "t\na.wav\npipe.wav\nsocket.wav\n/dev/null\nb.wav\n");
  Outcome o = FinishWithin(Start(dir, {"list.txt", "out.wav"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Concatting file pipe.wav: error: Not a regular file\n"
            "Concatting file socket.wav: error: Not a regular file\n"
            "Concatting file /dev/null: error: Not a regular file\n"
            "Concatting file b.wav: ok.\n");
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), waves.joined);

  testing::WriteText(dir / "list.txt", "t\npipe.wav\nb.wav\n");
  o = FinishWithin(Start(dir, {"list.txt", "out.wav"}));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Can't load pipe.wav: Not a regular file\n");
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), waves.joined);
}

// An output name as long as the folder takes: the temporary file's name
// is fitted to the same limit.
TEST(Cli, OutputNameAtTheFileNameLimit) {
  const TwoWaves waves;
  for (std::size_t length : {236U, 255U}) {
    ScratchDir dir;
    waves.WriteTo(dir);
    const std::string name = std::string(length - 4, 'n') + ".wav";
    const Outcome o = Tandrel(dir, {"list.txt", name});
    EXPECT_EQ(o.status, 0) << length << ": " << o.err;
    EXPECT_EQ(testing::ReadFile(dir / name), waves.joined) << length;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", name})) << length;
  }
}

// A file the user may not write is refused before the playlist's first
// wave is even loaded (here it is missing), as cp refuses it, although the
// folder would let Tandrel replace it. Run as nobody, since root may write
// anything.
TEST(Cli, OutputTheUserMayNotWriteIsRefused) {
  const struct {
    const char* name;
    std::filesystem::perms folder;
    std::filesystem::perms output;
  } cases[] = {
      {"read-only file", std::filesystem::perms::all, std::filesystem::perms(0444)},
      {"another user's file in a shared folder", std::filesystem::perms::all | std::filesystem::perms::sticky_bit,
       std::filesystem::perms(0644)},
  };
  Launch launch;
  if (::geteuid() == 0) launch.before = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const auto& c : cases) {
    ScratchDir dir;
    testing::WriteText(dir / "list.txt", "t\nmissing.wav\n");
    testing::WriteText(dir / "out.wav", "old output");
    std::filesystem::permissions(dir / "out.wav", c.output);
    std::filesystem::permissions(dir.path(), c.folder);
    const Outcome o = Finish(Start(dir, {"list.txt", "out.wav"}, launch));
    EXPECT_EQ(o.status, 2) << c.name;
    EXPECT_EQ(o.err, "Can't write out.wav: " + std::string(std::strerror(EACCES)) + "\n") << c.name;
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::ToBytes("old output")) << c.name;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"list.txt", "out.wav"})) << c.name;
  }
}

// A symbolic link to a file that does not exist yet: the file is created
// where the link points, and the link kept, as open() would do.
TEST(Cli, DanglingLinkAsTheOutputCreatesItsTarget) {
  const TwoWaves waves;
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
    waves.WriteTo(dir);
    std::filesystem::create_directory(dir / "made");
    for (auto [link, to] : c.links) {
      if (to.starts_with("ABS/")) to = dir / to.substr(4);
      std::filesystem::create_symlink(to, dir / link);
    }
    const Outcome o = Tandrel(dir, {"list.txt", "out.wav"});
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.wav")) << c.name;
    if (c.created.empty()) {
      EXPECT_EQ(o.status, 2) << c.name;
      EXPECT_EQ(o.err, "Can't write out.wav: " + std::string(std::strerror(ENOENT)) + "\n") << c.name;
    } else {
      EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
      EXPECT_EQ(testing::ReadFile(dir / c.created), waves.joined) << c.name;
    }
  }
}
// A file that replaces another is synced before it takes the old one's
// place, and the folder after, so that a crash cannot leave an empty file
// where the old content was; a new output is not synced. What the run asks
// of the system is watched with strace.
TEST(Cli, ReplacedOutputIsSyncedNewOutputIsNot) {
  if (std::getenv("TANDREL_WRAPPER") != nullptr) GTEST_SKIP() << "strace does not trace through the wrapper";
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is missing in CI";
    GTEST_SKIP() << "needs strace";
  }
  const TwoWaves waves;
  for (const bool replacing : {true, false}) {
    ScratchDir dir;
    waves.WriteTo(dir);
    if (replacing) testing::WriteText(dir / "out.wav", "old output");
    const std::string log = Streams() / "trace";
    // The leak checker of a sanitized build cannot run under strace.
    const Launch traced = {.before = {"env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "strace", "-f", "-y", "-e",
                                      "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", log}};
    const Outcome o = Finish(Start(dir, {"list.txt", "out.wav"}, traced));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), waves.joined);
    // Each line: pid, spaces, call(descriptor<path>, ...) = result.
    std::vector<std::string> calls;
    std::vector<std::string> paths;
    std::istringstream lines(TextOf(testing::ReadFile(log)));
    for (std::string line; std::getline(lines, line);) {
      const auto name = line.find_first_not_of("0123456789 "), open = line.find('(');
      if (open == std::string::npos || line.find("+++") != std::string::npos) continue;
      std::string call = line.substr(name, open - name);
      calls.push_back(call.starts_with("rename") ? "rename" : call);
      const auto from = line.find('<'), to = line.find('>');
      paths.push_back(from < to && to != std::string::npos ? line.substr(from + 1, to - from - 1) : "");
    }
    if (replacing) {
      ASSERT_EQ(calls, (std::vector<std::string>{"fsync", "rename", "fsync"}));
      EXPECT_TRUE(paths[0].starts_with(dir.path().string() + "/")) << paths[0];  // the new file
      EXPECT_EQ(paths[2], dir.path().string());                                  // its folder
    } else {
      EXPECT_EQ(calls, std::vector<std::string>{"rename"});
    }
  }
}
// Memory does not grow with the entries' paths: 20,000 entries whose paths
// are 2,997 bytes long (60 MB of playlist) are joined in a few MiB, where
// keeping each path would take over 100 MiB.
TEST(Cli, MemoryDoesNotGrowWithThePaths) {
  if (std::getenv("TANDREL_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper's own memory would count";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine would count";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine would count";
#endif
#endif
  ScratchDir dir;
  testing::WriteFile(dir / "w.wav", testing::CanonicalWave(Format{}, Pattern(4, 1)));
  std::string path;
  for (int i = 0; i < 1496; ++i) path += "./";
  path += "w.wav";
  {
    // Written line by line: the child is started from this process, whose
    // peak its own counts, so this process must not hold the playlist.
    std::ofstream playlist(dir / "list.txt", std::ios::binary);
    playlist << "title\n";
    for (int i = 0; i < 20000; ++i) playlist << path << '\n';
  }
  long ownKiB = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) ownKiB = std::stol(line.substr(6));
  }
  const pid_t pid = Start(dir, {"list.txt", "out.wav"});
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << TextOf(testing::ReadFile(Streams() / "err"));
  EXPECT_EQ(testing::ReadFile(dir / "out.wav").size(), 44U + 4U * 20000U);
  EXPECT_LT(usage.ru_maxrss - ownKiB, 24 * 1024) << "peak resident memory in KiB, beyond " << ownKiB;
}
#endif

}  // namespace
}  // namespace tandrel
