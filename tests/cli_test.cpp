// The built tandrel, run as a user runs it: a process of its own in a folder
// of its own, with relative paths, checked by its standard output, standard
// error, exit status and the bytes it writes. What a run does is tested in
// process by run_test.cpp; here is what only a process shows: its standard
// streams and descriptors, signals, limits, pipes, other users, the calls it
// makes, its memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "os/file_common.h"
#include "process_support.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// What a shell sees of a run: the exit status, and the report, the usage and
// the messages on the standard streams as the platform writes them (on
// Windows in text mode, where a system's text keeps its own line break). The
// join gives every option, so that a run under TANDREL_WRAPPER goes through
// the code of each.
TEST(Cli, ExitStatusAndStandardStreams) {
  // At 100 frames a second, b.wav begins at 61.33 s: 01:01:24 in 75ths.
  const Format slow{.tag = 1, .channels = 1, .rate = 100, .bits = 8};
  const Bytes a = Pattern(6133, 1), b = Pattern(7, 2);
  Bytes joined = a;
  testing::Append(joined, b);
  const struct {
    const char* name;
    std::string playlist;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    bool saved = false;  // out.wav and out.cue written; else the folder left as it was
  } cases[] = {
      {"version", "t\na.wav\n", {"--version"}, 0, "tandrel " TANDREL_VERSION "\n", ""},
      {"wrong command line",
       "t\na.wav\n",
       {"list.txt"},
       1,
       "Usage: Tandrel.exe playlist.txt outfile.wav\n",
       "tandrel: expected PLAYLIST OUTPUT, or -o OUTPUT WAVE...; see tandrel --help\n"
       "Try 'tandrel --help' for more information.\n"},
      {"join",
       "t\na.wav\ngone.wav\nb.wav\n",
       {"--markers", "--cue-sheet", "out.cue", "list.txt", "out.wav"},
       0,
       "Concatting file gone.wav: error: " + testing::ErrorText(testing::kErrors.missingFile) +
           "\nConcatting file b.wav: ok.\n",
       "",
       true},
      {"output not written",
       "t\na.wav\n",
       {"list.txt", "folder"},
       2,
       "",
       "Can't write folder: " + testing::ErrorText(testing::kErrors.folderAsFile) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(slow, a));
    testing::WriteFile(dir / "b.wav", testing::CanonicalWave(slow, b));
    testing::WriteText(dir / "list.txt", c.playlist);
    std::filesystem::create_directory(dir / "folder");
    const auto before = dir.Listing();
    const Outcome o = Tandrel(dir, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, AsWritten(c.out));
    EXPECT_EQ(o.err, AsWritten(c.err));
    if (!c.saved) {
      EXPECT_EQ(dir.Listing(), before);
      continue;
    }
    EXPECT_EQ(testing::DataChunkOf(testing::ReadFile(dir / "out.wav")), joined);
    EXPECT_EQ(TextOf(testing::ReadFile(dir / "out.cue")),
              "FILE \"out.wav\" WAVE\n"
              "  TRACK 01 AUDIO\n    TITLE \"a\"\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"b\"\n    INDEX 01 01:01:24\n");
  }
}

// A Broadcast Wave file of 8-bit mono PCM at 1000 frames a second whose
// time reference (its first frame, counted from midnight) is `reference`.
Bytes TakePart(std::uint64_t reference, const Bytes& samples) {
  Bytes bext(602);  // the fixed fields, version 0
  for (int at = 0; at < 8; ++at) bext[338 + static_cast<std::size_t>(at)] = std::byte((reference >> (8 * at)) & 0xFF);
  const Format format{.tag = 1, .channels = 1, .rate = 1000, .bits = 8};
  return testing::RiffWave(
      {testing::Chunk("fmt ", format.Body()), testing::Chunk("bext", bext), testing::Chunk("data", samples)});
}

// The mistakes a user makes, and what the built program says of each: a
// wave given as the playlist, a playlist that names no wave, an option
// among the waves, a URL, the output among its own inputs, control bytes
// in a path. --strict ends with status 3 whenever the output is not all
// that was listed. Each case runs in a folder that holds a.wav, b.wav,
// out.wav (the last run's output), p1.wav and p2.wav (parts of a take whose
// time references leave 50 frames between them) and the playlists it
// writes.
TEST(Cli, MistakesAreToldAndNothingIsLostSilently) {
  const Bytes a = Pattern(400, 1), b = Pattern(800, 2), old = Pattern(200, 3);
  const Bytes p1 = Pattern(100, 4), p2 = Pattern(60, 5);
  const std::string missing = testing::ErrorText(testing::kErrors.missingFile);
  const std::string usage = "Usage: Tandrel.exe playlist.txt outfile.wav\n";
  const std::string tryHelp = "Try 'tandrel --help' for more information.\n";
  const std::string trap =
      "Warning: ls.txt: line 1 names a wave (a.wav) but is read as the title and skipped; put a title line first, "
      "or use -o OUTPUT WAVE...\n";
  const std::string outputJoined = "Warning: out.wav: it is the output; what it held before this run is joined in\n";
  const std::string gap =
      "Warning: p2.wav: its time reference leaves a gap of 50 frames (0.05 s) after the wave "
      "before it";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> playlists;  // name, text
    std::vector<std::string> args;
    int status;
    std::string out, err;
    // The waves out.wav holds, in order ("gap": 50 frames of silence); none
    // when the folder must be left as it was.
    std::vector<std::string> joined = {};
  };
  std::vector<Case> cases = {
      // A forgotten -o: the first wave is no playlist, and the second is left.
      {"waves without -o",
       {},
       {"a.wav", "b.wav"},
       2,
       "",
       "Can't read playlist a.wav: it is a wave file; to join waves, use tandrel -o OUTPUT WAVE...\n"},
      {"three waves without -o",
       {},
       {"a.wav", "b.wav", "out.wav"},
       1,
       usage,
       "tandrel: expected PLAYLIST OUTPUT, or -o OUTPUT WAVE...; see tandrel --help\n" + tryHelp},
      {"an option after the waves",
       {},
       {"-o", "out.wav", "a.wav", "-m"},
       1,
       usage,
       "tandrel: option -m must come before the waves\n" + tryHelp},
      // Playlists that name no wave; an only line that names one still does.
      {"empty playlist", {{"empty.txt", ""}}, {"empty.txt", "out.wav"}, 2, "", "Playlist empty.txt names no wave\n"},
      {"title only",
       {{"title.txt", "Title only\n"}},
       {"title.txt", "out.wav"},
       2,
       "",
       "Playlist title.txt names no wave\n"},
      {"M3U without a path",
       {{"radio.m3u", "#EXTM3U\n#EXTINF:10,Intro\n"}},
       {"radio.m3u", "out.wav"},
       2,
       "",
       "Playlist radio.m3u names no wave\n"},
      {"only line names a missing wave",
       {{"one.txt", "gone.wav\n"}},
       {"one.txt", "out.wav"},
       2,
       "",
       "Can't load gone.wav: " + missing + "\n"},
      {"only line after a byte order mark",
       {{"bom.txt",
         "\xEF\xBB\xBF"
         "a.wav\n"}},
       {"bom.txt", "out.wav"},
       0,
       "",
       "",
       {"a"}},
      // A URL names no file.
      {"URL entry",
       {{"radio.m3u8", "#EXTM3U\na.wav\nhttp://radio.example/b.wav\nb.wav\n"}},
       {"radio.m3u8", "out.wav"},
       0,
       "Concatting file http://radio.example/b.wav: error: Can't load a URL; Tandrel reads files only\n"
       "Concatting file b.wav: ok.\n",
       "",
       {"a", "b"}},
      {"URL first",
       {{"radio.m3u8", "https://radio.example/a.wav\n"}},
       {"radio.m3u8", "out.wav"},
       2,
       "",
       "Can't load https://radio.example/a.wav: Can't load a URL; Tandrel reads files only\n"},
      // The output among -o's operands: skipped, unless it comes first.
      {"output among the waves",
       {},
       {"-o", "out.wav", "a.wav", "out.wav", "b.wav"},
       0,
       "Concatting file out.wav: error: it is the output\nConcatting file b.wav: ok.\n",
       "",
       {"a", "b"}},
      {"output by another name",
       {},
       {"-o", "out.wav", "a.wav", "./out.wav", "b.wav"},
       0,
       "Concatting file ./out.wav: error: it is the output\nConcatting file b.wav: ok.\n",
       "",
       {"a", "b"}},
      {"output first appends",
       {},
       {"-o", "out.wav", "out.wav", "b.wav"},
       0,
       "Concatting file b.wav: ok.\n",
       "",
       {"old", "b"}},
      // A playlist that names its output joins what it held, with a warning.
      {"playlist names the output",
       {{"list.txt", "t\na.wav\nout.wav\n"}},
       {"list.txt", "out.wav"},
       0,
       "Concatting file out.wav: ok.\n",
       outputJoined,
       {"a", "old"}},
      // --strict: whatever was lost ends with 3; the output is saved all the same.
      {"strict, a wave read as the title",
       {{"ls.txt", "a.wav\nb.wav\n"}},
       {"-q", "--strict", "ls.txt", "out.wav"},
       3,
       "",
       trap,
       {"b"}},
      {"strict, an entry skipped",
       {},
       {"-q", "--strict", "-o", "out.wav", "a.wav", "gone.wav"},
       3,
       "",
       "Concatting file gone.wav: error: " + missing + "\n",
       {"a"}},
      {"strict, the output among the waves",
       {},
       {"-q", "--strict", "-o", "out.wav", "a.wav", "out.wav"},
       3,
       "",
       "Concatting file out.wav: error: it is the output\n",
       {"a"}},
      {"strict, the output first",
       {},
       {"--strict", "-o", "out.wav", "out.wav", "b.wav"},
       0,
       "Concatting file b.wav: ok.\n",
       "",
       {"old", "b"}},
      {"strict, a playlist names the output",
       {{"list.txt", "t\na.wav\nout.wav\n"}},
       {"--strict", "list.txt", "out.wav"},
       3,
       "Concatting file out.wav: ok.\n",
       outputJoined,
       {"a", "old"}},
      {"strict, a time reference not followed",
       {},
       {"--strict", "--keep-metadata", "-o", "out.wav", "p1.wav", "p2.wav"},
       3,
       "Concatting file p2.wav: ok.\n",
       gap + "\n",
       {"p1", "p2"}},
      {"strict, a gap filled",
       {},
       {"--strict", "--fill-gaps", "-o", "out.wav", "p1.wav", "p2.wav"},
       0,
       "Concatting file p2.wav: ok.\n",
       gap + ", filled with silence\n",
       {"p1", "gap", "p2"}},
      {"strict, nothing lost",
       {{"list.txt", "t\na.wav\nb.wav\n"}},
       {"--strict", "list.txt", "out.wav"},
       0,
       "Concatting file b.wav: ok.\n",
       "",
       {"a", "b"}},
  };
#ifndef _WIN32
  // Windows takes no control byte in a file name, and no link from a user.
  const std::vector<Case> posixOnly = {
      {"output through a link",
       {},
       {"-o", "out.wav", "a.wav", "link.wav", "b.wav"},
       0,
       "Concatting file link.wav: error: it is the output\nConcatting file b.wav: ok.\n",
       "",
       {"a", "b"}},
      {"control bytes in an entry",
       {{"list.txt", "t\na.wav\nb\x07\x1B[2J.wav\nb.wav\n"}},
       {"list.txt", "out.wav"},
       0,
       "Concatting file b\\x07\\x1b[2J.wav: error: " + missing + "\nConcatting file b.wav: ok.\n",
       "",
       {"a", "b"}},
      {"control bytes in the first wave",
       {{"bin.txt", "t\nfirst\x01\x02.wav\n"}},
       {"bin.txt", "out.wav"},
       2,
       "",
       "Can't load first\\x01\\x02.wav: " + missing + "\n"},
  };
  cases.insert(cases.end(), posixOnly.begin(), posixOnly.end());
#endif
  const std::map<std::string, Bytes> samples = {{"a", a},   {"b", b},   {"old", old},
                                                {"p1", p1}, {"p2", p2}, {"gap", Bytes(50, std::byte{0x80})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
    testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
    testing::WriteFile(dir / "out.wav", testing::CanonicalWave(Format{}, old));
    testing::WriteFile(dir / "p1.wav", TakePart(3600000, p1));
    testing::WriteFile(dir / "p2.wav", TakePart(3600000 + 100 + 50, p2));
#ifndef _WIN32
    std::filesystem::create_symlink("out.wav", dir / "link.wav");
#endif
    for (const auto& [name, text] : c.playlists) testing::WriteText(dir / name, text);
    const auto before = dir.Listing();
    const Bytes oldOutput = testing::ReadFile(dir / "out.wav");
    const Outcome o = Tandrel(dir, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, AsWritten(c.out));
    EXPECT_EQ(o.err, AsWritten(c.err));
    if (c.joined.empty()) {
      EXPECT_EQ(dir.Listing(), before);
      EXPECT_EQ(testing::ReadFile(dir / "out.wav"), oldOutput);
      EXPECT_EQ(testing::ReadFile(dir / "b.wav"), testing::CanonicalWave(Format{}, b));
      continue;
    }
    Bytes expected;
    for (const std::string& name : c.joined) testing::Append(expected, samples.at(name));
    EXPECT_EQ(testing::DataChunkOf(testing::ReadFile(dir / "out.wav")), expected);
  }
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
  // The lone wave is loaded and waits, its file open, to learn whether
  // another joins (the output's temporary file is made before anything is
  // read, so it tells nothing of that).
  auto outputStarted = [](const ScratchDir& d, pid_t pid) {
    std::error_code failed;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
      if (std::filesystem::read_symlink(fd.path(), failed) == d.path() / "lone.wav") return true;
    }
    return false;
  };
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
// playlist is a pipe that gives its last entry only after a second. That
// entry's name holds a control byte, which the terminal is shown as \x07.
TEST(Cli, ProgressOnlyOnATerminal) {
  for (const bool terminal : {true, false}) {
    ScratchDir dir;
    for (const char* name : {"a.wav", "b.wav", "c\a.wav"}) {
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
      playlist << "c\a.wav\n";
    }
    const Outcome o = Finish(pid);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Concatting file b.wav: ok.\nConcatting file c\\x07.wav: ok.\n");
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
    const std::string last = drawnAndErased("7.8 KiB joined, now c\\x07.wav");
    EXPECT_TRUE(shown == last || shown == drawnAndErased("3.9 KiB joined, now b.wav") + last) << shown;
  }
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
      {"pipe named -", "-", [](int(&ends)[2], const ScratchDir&) { ASSERT_EQ(::pipe(ends), 0); }, {}},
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

// A playlist named - is standard input, whatever it is (a file, a pipe); a
// file really named - is reached as ./-, and an output of ./- is a file.
TEST(Cli, DashAsThePlaylistIsStandardInput) {
  const TwoWaves waves;
  for (const char* input : {"exec < list.txt", "cat list.txt | \"$@\"; exit"}) {
    ScratchDir dir;
    waves.WriteTo(dir);
    const Outcome o = Finish(Start(dir, {"-", "out.wav"}, {.before = Shell(input)}));
    EXPECT_EQ(o.status, 0) << input << ": " << o.err;
    EXPECT_EQ(o.out, "Concatting file b.wav: ok.\n") << input;
    EXPECT_EQ(testing::ReadFile(dir / "out.wav"), waves.joined) << input;
  }
  ScratchDir dir;
  waves.WriteTo(dir);
  std::filesystem::rename(dir / "list.txt", dir / "-");
  const Outcome o = Tandrel(dir, {"./-", "./-.wav"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(testing::ReadFile(dir / "-.wav"), waves.joined);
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

// Puts `path` out of the page cache; false where the file system keeps it
// there (tmpfs), as a read of cached bytes only tells.
bool Evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::byte head[64];
  iovec into{head, sizeof head};
  const bool evicted = ::preadv2(fd, &into, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN;
  ::close(fd);
  return evicted;
}

// The read-ahead's helpers hold descriptors while they ask for a file's
// pages, and while they wait for room in the budget with a file open; a run
// with a descriptor limit it just fits in never loses an entry to them: its
// open that fails for want of one takes theirs back and is tried again.
// Here the run's report of a missing entry waits on a full pipe with no
// input open, while the helpers fill the budget (64 MiB) from cold files and
// one waits with a file open; before that was taken back, the run's next
// open failed in every run ("Too many open files"), and the entries after
// it with it.
TEST(Cli, ReadAheadNeverTakesTheRunsLastDescriptor) {
  // valgrind keeps descriptors of its own above the limit, and stops when a
  // tight limit leaves it none.
  if (std::getenv("TANDREL_WRAPPER") != nullptr) GTEST_SKIP() << "the wrapper needs descriptors of its own";
  ScratchDir dir;
  const Bytes small = testing::CanonicalWave(Format{}, Pattern(4096, 1));
  testing::WriteFile(dir / "s0.wav", small);
  testing::WriteFile(dir / "s1.wav", small);
  std::vector<std::string> cold = {"s0.wav"};
  std::uint64_t samples = 4096 * 41;
  const Bytes block = Pattern(1 << 20, 7);
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t size = i < 4 ? 16 << 20 : 1 << 20;
    cold.push_back("g" + std::to_string(i) + ".wav");
    // Written a block at a time: a buffer of 16 MiB would raise this
    // process's peak memory, which a child started after counts.
    std::ofstream wave(dir / cold.back(), std::ios::binary);
    const Bytes header = testing::OuterWave(
        "RIFF", 36 + size, {testing::Chunk("fmt ", Format{}.Body()), testing::Chunk("data", {}, size)});
    wave.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    for (std::uint32_t left = size; left > 0; left -= static_cast<std::uint32_t>(block.size())) {
      wave.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_TRUE(wave.flush()) << cold.back();
    samples += size;
  }
  if (!Evict(dir / "s0.wav")) GTEST_SKIP() << "the files here cannot leave the page cache";
  std::string list = "t\ns0.wav\nmissing.wav\n";
  std::string report = "Concatting file missing.wav: error: " + testing::ErrorText(testing::kErrors.missingFile) + "\n";
  for (std::size_t i = 1; i < cold.size(); ++i) {
    list += cold[i] + "\n";
    report += "Concatting file " + cold[i] + ": ok.\n";
  }
  for (int i = 0; i < 40; ++i) {
    list += "s1.wav\n";
    report += "Concatting file s1.wav: ok.\n";
  }
  testing::WriteText(dir / "list.txt", list);
  testing::WriteText(dir / "two.txt", "t\ns0.wav\ns1.wav\n");

  // The fewest descriptors a run of two cached waves needs.
  int limit = 4;
  for (; limit < 64; ++limit) {
    const Outcome o =
        Finish(Start(dir, {"two.txt", "out.wav"}, {.before = Shell("ulimit -n " + std::to_string(limit))}));
    if (o.status == 0 && o.out == "Concatting file s1.wav: ok.\n") break;
  }
  ASSERT_LT(limit, 64) << "no descriptor limit lets a run of two waves through";

  // UndefinedBehaviorSanitizer looks at an object's type through a pipe of
  // its own, which a run at its last descriptor cannot open: it would take
  // the exception for the run's "Too many open files" for an object of no
  // type. Its own suppression list says so, for this run alone.
  const std::string suppressions = Streams() / "ubsan-suppressions";
  testing::WriteText(suppressions, "vptr_check:*SystemError*\n");
  const char* const ubsan = std::getenv("UBSAN_OPTIONS");
  const std::string before = ubsan != nullptr ? ubsan : "";
  ::setenv("UBSAN_OPTIONS", (before + (before.empty() ? "" : ":") + "suppressions=" + suppressions).c_str(), 1);
  const struct Restored {
    std::string value;
    bool set;
    ~Restored() { set ? ::setenv("UBSAN_OPTIONS", value.c_str(), 1) : ::unsetenv("UBSAN_OPTIONS"); }
  } restored{before, ubsan != nullptr};

  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (const std::string& name : cold) Evict(dir / name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Full before the run starts: its first report line waits for a reader.
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '#');
    while (::write(ends[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);
    const pid_t pid = Start(dir, {"list.txt", "out.wav"},
                            {.before = Shell("ulimit -n " + std::to_string(limit)), .standardOutput = ends[1]});
    ::close(ends[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out = TextOf(ReadAll(ends[0]));
    ::close(ends[0]);
    const Outcome o = Finish(pid);
    out.erase(0, out.find_first_not_of('#'));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(out, report);
    EXPECT_EQ(std::filesystem::file_size(dir / "out.wav"), 44 + samples);
  }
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

  // A wave sent to standard output that was closed would be lost: the run
  // ends before it reads anything, as cat would fail. (valgrind opens files
  // of its own as it starts, which may take the closed descriptor first.)
  if (wrapped) GTEST_SKIP() << "the wrapper's own files take the closed descriptors";
  std::filesystem::remove(dir / "out.wav");
  for (const char* output : {"/dev/stdout", "-"}) {
    o = Finish(Start(dir, {"list.txt", output}, {.closed = {0, 1}}));
    EXPECT_EQ(o.status, 2) << output;
    EXPECT_EQ(o.err, "Can't write " + std::string(output) + ": " + std::strerror(EBADF) + "\n");
    EXPECT_EQ(testing::ReadFile(dir / "a.wav"), unfinished);
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt"}));
  }
  o = Finish(Start(dir, {"-o", "-", "a.wav", "b.wav"}, {.closed = {1}}));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "Can't write -: " + std::string(std::strerror(EBADF)) + "\n");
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

// A file that replaces one of the inputs (or any output, with --sync) is
// synced before it takes the old one's place, and the folder after, so that
// a crash cannot leave an empty file where the only copy of those samples
// was; a replaced file's writing is only started (by the file system itself
// where it does so for a replacing rename), and a new output is left to the
// system. What the run asks of the system is watched with strace.
TEST(Cli, OutputIsSyncedWhereTheReplacedFileIsAnInput) {
  if (std::getenv("TANDREL_WRAPPER") != nullptr) GTEST_SKIP() << "strace does not trace through the wrapper";
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is missing in CI";
    GTEST_SKIP() << "needs strace";
  }
  const TwoWaves waves;
  // ext4 and btrfs start writing the new file themselves when its rename
  // replaces the old one; elsewhere the run starts it.
  std::vector<std::string> replacedCalls = {"sync_file_range", "rename"};
  if (os::RenameWritesTheFileFirst(Streams().path().string())) replacedCalls = {"rename"};
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool replacing;      // out.wav exists before the run
    const char* joined;  // the file that holds the join at the end
    std::vector<std::string> calls;
  } cases[] = {
      {"new output", {"list.txt", "out.wav"}, false, "out.wav", {"rename"}},
      {"replaced output", {"list.txt", "out.wav"}, true, "out.wav", replacedCalls},
      {"output that is an input", {"-o", "a.wav", "a.wav", "b.wav"}, false, "a.wav", {"fsync", "rename", "fsync"}},
      {"new output with --sync", {"--sync", "list.txt", "out.wav"}, false, "out.wav", {"fsync", "rename", "fsync"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    waves.WriteTo(dir);
    if (c.replacing) testing::WriteText(dir / "out.wav", "old output");
    const std::string log = Streams() / "trace";
    // The leak checker of a sanitized build cannot run under strace.
    const Launch traced = {.before = {"env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "strace", "-f", "-y", "-e",
                                      "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2", "-o", log}};
    const Outcome o = Finish(Start(dir, c.args, traced));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(testing::ReadFile(dir / c.joined), waves.joined);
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
    ASSERT_EQ(calls, c.calls);
    if (calls.size() == 3) {
      EXPECT_TRUE(paths[0].starts_with(dir.path().string() + "/")) << paths[0];  // the new file
      EXPECT_EQ(paths[2], dir.path().string());                                  // its folder
    }
  }
}

// The report goes to a file (or the null device) in blocks, since no one
// reads it line by line there, and to a pipe a line at a time, for whoever
// reads it as it comes; either way every line arrives, in order. The writes
// to standard output are watched with strace.
TEST(Cli, ReportToAFileIsWrittenInBlocks) {
  if (std::getenv("TANDREL_WRAPPER") != nullptr) GTEST_SKIP() << "strace does not trace through the wrapper";
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is missing in CI";
    GTEST_SKIP() << "needs strace";
  }
  ScratchDir dir;
  constexpr unsigned kEntries = 30;
  std::string playlist = "t\n", report;
  for (unsigned i = 0; i < kEntries; ++i) {
    const std::string name = std::to_string(i) + ".wav";
    testing::WriteFile(dir / name, testing::CanonicalWave(Format{}, Pattern(400, i)));
    playlist += name + "\n";
    if (i > 0) report += "Concatting file " + name + ": ok.\n";
  }
  testing::WriteText(dir / "list.txt", playlist);
  for (const bool toPipe : {false, true}) {
    SCOPED_TRACE(toPipe ? "pipe" : "file");
    const std::string log = Streams() / "trace";
    int ends[2] = {-1, -1};
    if (toPipe) {
      ASSERT_EQ(::pipe(ends), 0);
    }
    const pid_t pid = Start(dir, {"list.txt", "out.wav"},
                            {.before = {"env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "strace", "-f", "-e",
                                        "trace=write,writev", "-o", log},
                             .standardOutput = ends[1]});
    if (toPipe) ::close(ends[1]);
    const std::string piped = toPipe ? TextOf(ReadAll(ends[0])) : "";
    if (toPipe) ::close(ends[0]);
    const Outcome o = Finish(pid);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(toPipe ? piped : o.out, report);
    unsigned writes = 0;
    std::istringstream lines(TextOf(testing::ReadFile(log)));
    for (std::string line; std::getline(lines, line);) {
      const auto call = line.find_first_not_of("0123456789 ");
      if (call == std::string::npos) continue;
      if (line.compare(call, 8, "write(1,") == 0 || line.compare(call, 9, "writev(1,") == 0) ++writes;
    }
    if (toPipe) {
      EXPECT_EQ(writes, kEntries - 1);
    } else {
      // One at the end; one more for every tenth of a second the run took,
      // which a busy machine may stretch.
      EXPECT_GE(writes, 1u);
      EXPECT_LT(writes, kEntries / 3);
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
