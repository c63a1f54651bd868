// The built tandrel, run as a user runs it: in a folder of its own, with
// relative paths, checked by its standard output, standard error, exit
// status and the bytes it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "test_support.h"

extern char** environ;

namespace tandrel {
namespace {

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

// Runs tandrel with `args` in `dir`; its output streams go to files outside
// `dir`, so they never show in its listing.
Outcome Tandrel(const ScratchDir& dir, const std::vector<std::string>& args) {
  static ScratchDir streams;
  std::vector<std::string> all = {TANDREL_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (streams / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (streams / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot run tandrel: ") + std::strerror(spawned));
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, TextOf(testing::ReadFile(streams / "out")), TextOf(testing::ReadFile(streams / "err"))};
}

TEST(Cli, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  ScratchDir dir;
  testing::WriteText(dir / "list.txt", "t\na.wav\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"list.txt"}, {"list.txt", "out.wav", "x"}}) {
    const Outcome o = Tandrel(dir, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Usage: Tandrel.exe playlist.txt outfile.wav\n");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"list.txt"});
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

  Outcome o = Tandrel(dir, {"list.txt", "/dev/full"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Can't write /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");

  o = Tandrel(dir, {"list.txt", "out.wav"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "Can't write out.wav: " + std::string(std::strerror(EISDIR)) + "\n");
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "list.txt", "out.wav"}));
  EXPECT_EQ(testing::ReadFile(dir / "out.wav/keep"), testing::ToBytes("kept"));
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
  EXPECT_EQ(o.out, "Concatting file song.wav: ok.\nConcatting file outro.wav: ok.\n");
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
  EXPECT_EQ(o.out, "Concatting file gone.wav: error: " + std::string(std::strerror(ENOENT)) +
                       "\nConcatting file b.wav: ok.\n");
  Bytes all = a;
  testing::Append(all, b);
  EXPECT_EQ(testing::ReadFile(dir / "out.wav"), testing::CanonicalWave(Format{}, all));
}

}  // namespace
}  // namespace tandrel
