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

#include "test_support.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tandrel {
namespace {

using testing::AsWritten;
using testing::Bytes;
using testing::Format;
using testing::Pattern;
using testing::ScratchDir;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string TextOf(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The folder where a run's output streams go: outside the run's own folder,
// so they never show in its listing.
const ScratchDir& Streams() {
  static ScratchDir streams;
  return streams;
}

std::string StandardOutputSoFar() { return TextOf(testing::ReadFile(Streams() / "out")); }

#ifdef _WIN32
using Child = HANDLE;

// Starts tandrel with `args` in `dir`.
Child Start(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::string commandLine = "Tandrel.exe";
  for (const std::string& arg : args) commandLine += " \"" + arg + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
    return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open("NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = open(Streams() / "out", GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = open(Streams() / "err", GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessA(TANDREL_BINARY, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        dir.path().string().c_str(), &startup, &process) != 0;
  const DWORD code = ::GetLastError();
  ::CloseHandle(startup.hStdInput);
  ::CloseHandle(startup.hStdOutput);
  ::CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot run tandrel: " + testing::ErrorText(static_cast<int>(code)));
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

Outcome Finish(Child child) {
  ::WaitForSingleObject(child, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(child, &status);
  ::CloseHandle(child);
  return {static_cast<int>(status), StandardOutputSoFar(), TextOf(testing::ReadFile(Streams() / "err"))};
}
#else
using Child = pid_t;

// Starts tandrel with `args` in `dir`, its standard error on `errPath` when
// given. TANDREL_WRAPPER, when set, is a command that runs it (valgrind,
// say), split at spaces.
Child Start(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& errPath = {}) {
  std::vector<std::string> all;
  if (const char* wrapper = std::getenv("TANDREL_WRAPPER"); wrapper != nullptr) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) all.push_back(word);
  }
  all.push_back(TANDREL_BINARY);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (Streams() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string err = errPath.empty() ? Streams() / "err" : errPath;
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot run tandrel: ") + std::strerror(spawned));
  return pid;
}

Outcome Finish(Child pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, StandardOutputSoFar(), TextOf(testing::ReadFile(Streams() / "err"))};
}
#endif

Outcome Tandrel(const ScratchDir& dir, const std::vector<std::string>& args) { return Finish(Start(dir, args)); }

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
    EXPECT_EQ(testing::ReadFile(dir / c.output), testing::CanonicalWave(Format{}, joined)) << c.output;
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
// wave that is only copied at the end (a lone wave with a fact chunk, whose
// header cannot be written ahead) is checked for changes first.
TEST(Cli, InputsChangedDuringTheRun) {
  const Bytes a = Pattern(4000, 1), b = Pattern(2000, 2);
  const Format adpcm{.tag = 0x11, .channels = 1, .rate = 8000, .bits = 4, .extra = Pattern(2, 3)};
  Bytes fact;
  testing::Put32(fact, 4000);
  const Bytes lone = testing::RiffWave(
      {testing::Chunk("fmt ", adpcm.Body()), testing::Chunk("fact", fact), testing::Chunk("data", Pattern(1024, 4))});
  auto outputStarted = [](const ScratchDir& d) {
    for (const std::string& name : d.Listing()) {
      if (name.starts_with(".out.wav.")) return true;
    }
    return false;
  };
  auto entryReported = [](const ScratchDir&) { return StandardOutputSoFar() == "Concatting file b.wav: ok.\n"; };
  Bytes joined = a;
  testing::Append(joined, b);
  const struct {
    const char* name;
    std::string playlist;
    std::function<bool(const ScratchDir&)> ready;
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
       [](const ScratchDir& d) { std::filesystem::remove(d / "lone.wav"); }, 2, "",
       "Can't write out.wav: lone.wav was changed or removed during the run\n", testing::ToBytes("old output")},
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
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!c.ready(dir) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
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
    const pid_t pid = Start(dir, {"list.txt", "out.wav"}, errPath);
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
  ScratchDir small;
  if (::mount("tandrel-test", small.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs in CI: " << std::strerror(errno);
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); /dev/full covers a full disk";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small.path().string()};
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
#endif

}  // namespace
}  // namespace tandrel
