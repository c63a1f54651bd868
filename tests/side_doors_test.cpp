// The side doors of a run: the files written beside the output, standard
// output, links, paths near the system's limits, and a report nobody can
// read. Nothing the run was given may be lost through them.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/run.h"
#include "output_doubles.h"
#include "test_support.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Format;
using testing::Pattern;
using testing::PrintTo;
using testing::ScratchDir;

namespace fs = std::filesystem;

// A folder with a.wav, b.wav and list.txt (a title, a.wav, then b.wav).
class Scene {
 public:
  Scene() {
    testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
    testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
    testing::WriteText(dir / "list.txt", "title\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n");
  }
  std::string Path(const std::string& name) const { return dir / name; }
  Bytes Joined() const {
    Bytes all = a;
    testing::Append(all, b);
    return testing::CanonicalWave(Format{}, all);
  }

  ScratchDir dir;
  // Whole CD sectors (588 frames): no cue sheet warns of a track inside one.
  const Bytes a = Pattern(588 * 4, 1), b = Pattern(588 * 4, 2);
};

#ifndef _WIN32
std::string Text(const std::string& path) {
  const Bytes bytes = testing::ReadFile(path);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A cue sheet (or any file written beside the output) is never the output,
// the playlist or an input, wherever links lead; paths that only look alike
// are not refused.
struct SideDoorCase {
  const char* name;
  // Makes links and folders in the scene's folder.
  std::function<void(const Scene&)> setUp;
  const char* cueSheet;  // names in the scene's folder
  const char* output;
  // The refusal after "Can't write <cue sheet>: ", or empty: the run saves.
  const char* refusal;
  // For a refused cue sheet, whether it was refused only once the entries
  // were read (it is an input): nothing is saved either way.
  bool read;
  // The input the cue sheet is, as the playlist names it.
  const char* input = nullptr;
};

class SideDoor : public ::testing::TestWithParam<SideDoorCase> {};

TEST_P(SideDoor, NothingIsLost) {
  const SideDoorCase& c = GetParam();
  Scene scene;
  if (c.setUp) c.setUp(scene);
  const Bytes listBefore = testing::ReadFile(scene.Path("list.txt"));
  const std::optional<Bytes> outputBefore =
      fs::exists(scene.Path(c.output)) ? std::optional(testing::ReadFile(scene.Path(c.output))) : std::nullopt;
  const testing::RunResult r = testing::RunInProcess({"tandrel", "--cue-sheet", scene.Path(c.cueSheet), scene.Path("list.txt"),
                            scene.Path(c.output)});
  // The inputs and the playlist are never touched.
  EXPECT_EQ(testing::ReadFile(scene.Path("a.wav")), testing::CanonicalWave(Format{}, scene.a));
  EXPECT_EQ(testing::ReadFile(scene.Path("b.wav")), testing::CanonicalWave(Format{}, scene.b));
  EXPECT_EQ(testing::ReadFile(scene.Path("list.txt")), listBefore);
  if (std::string(c.refusal).empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testing::ReadFile(scene.Path(c.output)), scene.Joined());
    EXPECT_TRUE(Text(scene.Path(c.cueSheet)).starts_with("FILE ")) << "the cue sheet was not written";
    return;
  }
  EXPECT_EQ(r.status, 2);
  const std::string input = c.input != nullptr ? " (" + scene.Path(c.input) + ")" : "";
  EXPECT_EQ(r.err, "Can't write " + scene.Path(c.cueSheet) + ": " + c.refusal + input + "\n");
  if (outputBefore) {
    EXPECT_EQ(testing::ReadFile(scene.Path(c.output)), *outputBefore) << "saved without its cue sheet";
  } else {
    EXPECT_FALSE(fs::exists(scene.Path(c.output))) << "saved without its cue sheet";
  }
  EXPECT_EQ(r.out, c.read ? "Concatting file " + scene.Path("b.wav") + ": ok.\n" : "") << "refused only after reading";
}

void Link(const Scene& scene, const char* target, const char* name) {
  fs::create_directory_symlink(target, scene.Path(name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideDoor,
    ::testing::Values(
        SideDoorCase{"LinkToTheOutput",
                     [](const Scene& s) {
                       testing::WriteText(s.Path("out.wav"), "older");
                       fs::create_symlink("out.wav", s.Path("cue.cue"));
                     },
                     "cue.cue", "out.wav", "it is the output", false},
        SideDoorCase{"LinkToTheOutputNotThereYet",
                     [](const Scene& s) { fs::create_symlink("out.wav", s.Path("cue.cue")); }, "cue.cue", "out.wav",
                     "it is the output", false},
        SideDoorCase{"OutputLinkedToTheSheetsName",
                     [](const Scene& s) { fs::create_symlink("y.wav", s.Path("o2.wav")); }, "y.wav", "o2.wav",
                     "it is the output", false},
        SideDoorCase{"FolderLinkedToItsOwnFolder", [](const Scene& s) { Link(s, ".", "sub"); }, "sub/new.wav",
                     "new.wav", "it is the output", false},
        SideDoorCase{"DotDotAfterALinkIsAnotherFolder",
                     [](const Scene& s) {
                       fs::create_directories(s.Path("far/deep"));
                       Link(s, "far/deep", "lnk");
                     },
                     "lnk/../o3.wav", "o3.wav", "", false},
        SideDoorCase{"TheFirstWave", nullptr, "a.wav", "out.wav", "it is an input", true, "a.wav"},
        SideDoorCase{"AnEntry", nullptr, "b.wav", "out.wav", "it is an input", true, "b.wav"},
        SideDoorCase{"LinkToAnEntry", [](const Scene& s) { fs::create_symlink("b.wav", s.Path("cue.cue")); },
                     "cue.cue", "out.wav", "it is an input", true, "b.wav"},
        SideDoorCase{"ThePlaylist", nullptr, "list.txt", "out.wav", "it is the playlist", false},
        SideDoorCase{"LinkToThePlaylist", [](const Scene& s) { fs::create_symlink("list.txt", s.Path("cue.cue")); },
                     "cue.cue", "out.wav", "it is the playlist", false}),
    testing::CaseName());

// ".." after a link to a folder leads up from where the link leads, for the
// system and so for the cue sheet's FILE line.
TEST(SideDoor, CueSheetNamesTheOutputWhereTheSystemPutsIt) {
  Scene scene;
  fs::create_directories(scene.Path("far/deep"));
  Link(scene, "far/deep", "lnk");
  const testing::RunResult r = testing::RunInProcess({"tandrel", "--cue-sheet", scene.Path("o.cue"), scene.Path("list.txt"),
                            scene.Path("lnk/../o.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::ReadFile(scene.Path("far/o.wav")), scene.Joined());
  EXPECT_TRUE(Text(scene.Path("o.cue")).starts_with("FILE \"far/o.wav\" WAVE\n")) << Text(scene.Path("o.cue"));
}

// Standard output that is one of the inputs (appended to, or opened for
// writing over it) would destroy that input: the run ends before anything
// is written to it.
TEST(SideDoor, StandardOutputThatIsAnInputIsNeverWritten) {
  for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
    for (const char* input : {"a.wav", "b.wav"}) {
      Scene scene;
      const int saved = ::dup(STDOUT_FILENO);
      ASSERT_GE(saved, 0);
      const int redirected = ::open(scene.Path(input).c_str(), flags);
      ASSERT_GE(redirected, 0);
      ASSERT_EQ(::dup2(redirected, STDOUT_FILENO), STDOUT_FILENO);
      ::close(redirected);
      const testing::RunResult r = testing::RunInProcess({"tandrel", scene.Path("list.txt"), "/dev/stdout"});
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "Can't write /dev/stdout: it is an input (" + scene.Path(input) + ")\n");
      EXPECT_EQ(testing::ReadFile(scene.Path("a.wav")), testing::CanonicalWave(Format{}, scene.a));
      EXPECT_EQ(testing::ReadFile(scene.Path("b.wav")), testing::CanonicalWave(Format{}, scene.b));
    }
  }
}

// An output path within a few bytes of the system's path limit is written:
// the temporary file beside it is named through its folder, not by a path
// that would pass the limit.
TEST(SideDoor, OutputPathNearThePathLimit) {
  Scene scene;
  std::string folder = scene.dir.path().string();
  const std::string level(200, 'd');
  // Folders until the name left to fill the limit is at most 220 bytes.
  while (folder.size() + 1 + level.size() + 20 <= PATH_MAX - 2) {
    folder += "/" + level;
    ASSERT_TRUE(fs::create_directory(folder));
  }
  const std::string output = folder + "/" + std::string(PATH_MAX - 2 - folder.size(), 'o');
  ASSERT_EQ(output.size(), static_cast<std::size_t>(PATH_MAX - 1));
  const testing::RunResult r = testing::RunInProcess({"tandrel", scene.Path("list.txt"), output});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::ReadFile(output), scene.Joined());
  EXPECT_EQ(fs::directory_iterator(folder)->path().string(), output) << "something left beside the output";
}
#endif

// What a run waits for before its output takes the place of what is there:
// the output is synced, and its folder after the move, only where the file
// replaced is one of the inputs, whose samples then live on nowhere else,
// or with --sync; a replaced file's writing is only started, and a new
// file's left to the system.
struct DurabilityCase {
  const char* name;
  // {name} stands for the scene's file `name`.
  std::vector<std::string> args;
  // Makes what the output replaces.
  std::function<void(const Scene&)> setUp;
  // The file that holds the join at the end.
  const char* joined;
  int syncs;  // Sync() and SyncFolder() each
  int started;
};

class Durability : public ::testing::TestWithParam<DurabilityCase> {};

TEST_P(Durability, WaitsOnlyWhereTheReplacedFileIsAnInput) {
  const DurabilityCase& c = GetParam();
  Scene scene;
  if (c.setUp) c.setUp(scene);
  std::vector<std::string> args = {"tandrel"};
  for (const std::string& arg : c.args) {
    args.push_back(arg.starts_with("{") ? scene.Path(arg.substr(1, arg.size() - 2)) : arg);
  }
  testing::FaultPlan counted(testing::Operation::kSync, 0, 0);
  std::ostringstream out, err;
  const int status = tandrel::Run(args, out, err, RunContext{.openOutput = counted.Opener()});
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(testing::ReadFile(scene.Path(c.joined)), scene.Joined());
  EXPECT_EQ(counted.Calls(testing::Operation::kSync), c.syncs);
  EXPECT_EQ(counted.Calls(testing::Operation::kSyncFolder), c.syncs);
  EXPECT_EQ(counted.Calls(testing::Operation::kStartSync), c.started);
  EXPECT_EQ(counted.Calls(testing::Operation::kPutInPlace), 1);
}

void Older(const Scene& scene) { testing::WriteText(scene.Path("out.wav"), "older"); }

std::vector<DurabilityCase> DurabilityCases() {
  std::vector<DurabilityCase> cases = {
      {"NewOutput", {"{list.txt}", "{out.wav}"}, nullptr, "out.wav", 0, 0},
      {"ReplacedOutput", {"{list.txt}", "{out.wav}"}, Older, "out.wav", 0, 1},
      {"OutputThatIsTheFirstWave", {"-o", "{a.wav}", "{a.wav}", "{b.wav}"}, nullptr, "a.wav", 1, 0},
      // A playlist may name its output after the first wave (-o skips such an
      // operand as the output itself).
      {"OutputThatIsALaterWave", {"{list.txt}", "{b.wav}"}, nullptr, "b.wav", 1, 0},
      {"SyncedNewOutput", {"--sync", "{list.txt}", "{out.wav}"}, nullptr, "out.wav", 1, 0},
      {"SyncedReplacedOutput", {"--sync", "{list.txt}", "{out.wav}"}, Older, "out.wav", 1, 0},
  };
#ifndef _WIN32
  cases.push_back({"OutputLinkedToAWave",
                   {"{list.txt}", "{out.wav}"},
                   [](const Scene& s) { fs::create_symlink("b.wav", s.Path("out.wav")); },
                   "b.wav",
                   1,
                   0});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Durability, ::testing::ValuesIn(DurabilityCases()), testing::CaseName());

// A stream that takes nothing, as standard output on a full disk: at once,
// or, holding what it is given as a file's stream does, when it is flushed.
class FullDisk : public std::streambuf {
 public:
  explicit FullDisk(bool holds) : holds_(holds) {}

 protected:
  int_type overflow(int_type c) override {
    if (holds_) return traits_type::not_eof(c);
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    if (holds_) return n;
    errno = ENOSPC;
    return 0;
  }
  int sync() override {
    errno = ENOSPC;
    return -1;
  }

 private:
  bool holds_;
};

// Report lines that cannot be written are no clean run: the output is saved,
// and the run ends with status 2 and says why, whether the lines go out one
// by one or in blocks, and whether the disk refuses them at once or when
// they are flushed.
TEST(SideDoor, LostReportEndsWithStatusTwo) {
  for (const bool inBlocks : {false, true}) {
    for (const bool holds : {false, true}) {
      SCOPED_TRACE(std::string(inBlocks ? "in blocks" : "line by line") + (holds ? ", refused when flushed" : ""));
      Scene scene;
      FullDisk full(holds);
      std::ostream out(&full);
      std::ostringstream err;
      const int status = tandrel::Run({"tandrel", scene.Path("list.txt"), scene.Path("out.wav")}, out, err,
                                      {.reportInBlocks = inBlocks});
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err.str(), "Can't write the report to standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
      EXPECT_EQ(testing::ReadFile(scene.Path("out.wav")), scene.Joined());
    }
  }
}

}  // namespace
}  // namespace tandrel
