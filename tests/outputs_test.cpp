// Every file a run writes, as a shell hands them over: side files that are
// standard output, pipes or devices, standard output that is the playlist
// or appended to, folders that are missing, and files that fail on the way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/run.h"
#include "output_doubles.h"
#include "process_support.h"
#include "test_support.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Format;
using testing::Pattern;
using testing::ScratchDir;
using testing::TextOf;

namespace fs = std::filesystem;

// a.wav (21,168 sample bytes), b.wav (599,760), and list.txt naming both
// after a title; both whole CD sectors, so that no cue sheet warns.
struct Scene {
  Scene() {
    testing::WriteFile(dir / "a.wav", a);
    testing::WriteFile(dir / "b.wav", b);
    testing::WriteText(dir / "list.txt", "t\na.wav\nb.wav\n");
  }
  std::string Text(const std::string& name) const { return TextOf(testing::ReadFile(dir / name)); }

  ScratchDir dir;
  const Bytes aSamples = Pattern(2352 * 9, 1), bSamples = Pattern(2352 * 255, 2);
  const Bytes a = testing::CanonicalWave(Format{}, aSamples), b = testing::CanonicalWave(Format{}, bSamples);
  const Bytes joined = [this] {
    Bytes all = aSamples;
    testing::Append(all, bSamples);
    return testing::CanonicalWave(Format{}, all);
  }();
};

#ifndef _WIN32
using testing::Finish;
using testing::Outcome;
using testing::Shell;
using testing::Start;

// What a regular file gets as the side file of `option` for the join of
// list.txt into o.wav.
std::string AsAFileGetsIt(const char* option, const char* name) {
  Scene scene;
  const Outcome o = Finish(Start(scene.dir, {option, name, "list.txt", "o.wav"}));
  EXPECT_EQ(o.status, 0) << o.err;
  return scene.Text(name);
}

// A side file that is standard output, a pipe, a device or a link to one of
// them gets the very text a regular file gets, and the report keeps out of it.
TEST(Outputs, SideFileThatIsNoFileGetsTheTextAFileGets) {
  const std::string index = AsAFileGetsIt("--index", "rows.csv");
  const std::string cueSheet = AsAFileGetsIt("-c", "o.cue");
  ASSERT_TRUE(index.starts_with("path,title,status,")) << index;
  ASSERT_TRUE(cueSheet.starts_with("FILE \"o.wav\" WAVE\n")) << cueSheet;
  const std::string report = "Concatting file b.wav: ok.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shell;      // run before tandrel, in the scene's folder
    const char* read;       // the file that then holds the side file's text
    std::string text;
    bool reportOnErrors = true;  // standard output takes a file of the run
  };
  const Case cases[] = {
      {"index as standard output, by its name", {"--index", "rows.csv"}, "exec > rows.csv", "rows.csv", index},
      {"index as /dev/stdout, no format in its name", {"--index", "/dev/stdout"}, "exec > got", "got", index},
      {"index through a link to /dev/stdout", {"--index", "link.csv"}, "ln -s /dev/stdout link.csv; exec > got",
       "got", index},
      {"index to a FIFO with a reader", {"--index", "f.csv"}, "mkfifo f.csv; cat f.csv > got & true", "got", index,
       false},
      {"cue sheet as standard output", {"-c", "/dev/stdout"}, "exec > got", "got", cueSheet},
      {"index as -", {"--index", "-"}, "exec > got", "got", index},
      // A file a descriptor writes keeps what it held, and takes the text
      // after it.
      {"index through descriptor 3, appended", {"--index", "/dev/fd/3"}, "echo old > got; exec 3>> got", "got",
       "old\n" + index, false},
      {"cue sheet appended to standard error", {"-c", "/dev/stderr"}, "echo log > got; exec 2>> got", "got",
       "log\n" + cueSheet, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"list.txt", "o.wav"});
    const Outcome o = Finish(Start(scene.dir, args, {.before = Shell(c.shell)}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(c.reportOnErrors ? o.err : o.out, report);
    EXPECT_EQ(testing::ReadFile(scene.dir / "o.wav"), scene.joined);
    // The FIFO's reader may still be writing what it read.
    testing::WaitFor([&] { return scene.Text(c.read).size() >= c.text.size(); });
    EXPECT_EQ(scene.Text(c.read), c.text);
  }
  // The null device takes both side files without a word.
  Scene scene;
  const Outcome o = Finish(Start(scene.dir, {"--index", "/dev/null", "-c", "/dev/null", "list.txt", "o.wav"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, report);
  EXPECT_EQ(testing::ReadFile(scene.dir / "o.wav"), scene.joined);
}

// Standard output is one stream however it is named: the wave and a side
// file cannot share it, nor two side files; and whichever way standard
// output reaches the playlist, the wave never overwrites it.
TEST(Outputs, StandardOutputIsComparedByWhatItIs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shell;
    std::string err;
  };
  const Case cases[] = {
      {"index spooled onto the wave", {"--index", "rows.csv", "list.txt", "-"}, "exec > rows.csv",
       "Can't write rows.csv: it is the output\n"},
      {"index as /dev/stdout beside a wave there", {"--index", "/dev/stdout", "list.txt", "-"}, "exec > got",
       "Can't write /dev/stdout: it is the output\n"},
      {"cue sheet and index both standard output", {"-c", "/dev/stdout", "--index", "/dev/fd/1", "list.txt", "o.wav"},
       "exec > got", "Can't write /dev/fd/1: it is the cue sheet\n"},
      {"wave over the playlist", {"list.txt", "-"}, "exec 1<>list.txt", "Can't write -: it is the playlist\n"},
      {"wave appended to the playlist", {"list.txt", "-"}, "exec >> list.txt", "Can't write -: it is the playlist\n"},
      {"wave appended to the playlist read from standard input", {"-", "-"}, "exec < list.txt >> list.txt",
       "Can't write -: it is the playlist\n"},
      {"index over the playlist read from standard input", {"--index", "list.txt", "-", "o.wav"}, "exec < list.txt",
       "Can't write list.txt: it is the playlist\n"},
      // Report lines read back as entries would grow the playlist without end.
      {"report appended to the playlist", {"list.txt", "o.wav"}, "exec >> list.txt",
       "Can't write the report to standard output: it is the playlist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const Bytes list = testing::ReadFile(scene.dir / "list.txt");
    const Outcome o = Finish(Start(scene.dir, c.args, {.before = Shell(c.shell)}));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(testing::ReadFile(scene.dir / "list.txt"), list);
    // Refused before anything was read or written.
    for (const std::string& name : scene.dir.Listing()) {
      if (name != "list.txt" && name != "a.wav" && name != "b.wav") {
        EXPECT_EQ(fs::file_size(scene.dir / name), 0U) << name;
      }
    }
  }
}

// A side file that a reader takes in turn (a FIFO) is written last: until
// its reader comes, no other side file describes an older output.
TEST(Outputs, PipeSideFileWaitsForItsReaderLast) {
  Scene scene;
  testing::WriteText(scene.dir / "idx.csv", "older index");
  ASSERT_EQ(::mkfifo((scene.dir / "f.cue").c_str(), 0600), 0);
  const testing::Child child = Start(scene.dir, {"-q", "-c", "f.cue", "--index", "idx.csv", "list.txt", "o.wav"});
  testing::WaitFor([&] { return scene.Text("idx.csv").starts_with("path,"); });
  EXPECT_TRUE(scene.Text("idx.csv").starts_with("path,")) << "the index waits for the pipe's reader";
  const int reader = ::open((scene.dir / "f.cue").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  const std::string cue = TextOf(testing::ReadAll(reader));
  ::close(reader);
  const Outcome o = testing::FinishWithin(child);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(cue.starts_with("FILE \"o.wav\" WAVE\n")) << cue;
  EXPECT_EQ(testing::ReadFile(scene.dir / "o.wav"), scene.joined);
}

// Where a wave appended to a file begins, its index's offsets count from
// the start of that file, so each row still leads to the entry's samples.
TEST(Outputs, IndexOffsetsCountWhereTheWaveLands) {
  for (const char* shell : {"echo 'previous contents' > app.wav; exec >> app.wav",
                            "printf '0123456789' > app.wav; exec 1<> app.wav; read -n 4 x <&1 || true"}) {
    SCOPED_TRACE(shell);
    Scene scene;
    const Outcome o = Finish(Start(scene.dir, {"--index", "app.csv", "list.txt", "-"}, {.before = Shell(shell)}));
    ASSERT_EQ(o.status, 0) << o.err;
    const Bytes file = testing::ReadFile(scene.dir / "app.wav");
    const std::string csv = scene.Text("app.csv");
    std::vector<std::uint64_t> offsets;
    for (std::size_t at = csv.find('\n'); at != std::string::npos && at + 1 < csv.size(); at = csv.find('\n', at + 1)) {
      const std::string row = csv.substr(at + 1, csv.find('\n', at + 1) - at - 1);
      const std::size_t bytes = row.rfind(','), offset = row.rfind(',', bytes - 1);
      offsets.push_back(std::stoull(row.substr(offset + 1, bytes - offset - 1)));
    }
    ASSERT_EQ(offsets.size(), 2U) << csv;
    const std::uint64_t start = file.size() - scene.joined.size();
    EXPECT_EQ(offsets[0], start + 44);
    EXPECT_EQ(offsets[1], start + 44 + scene.aSamples.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(offsets[1]), file.end()), scene.bSamples);
  }
}

// A file that cannot be made is found before the first entry loads: no
// entry is reported, and nothing is written.
TEST(Outputs, UnwritableFilesEndTheRunBeforeItReads) {
  const std::string noFile = std::strerror(ENOENT);
  const std::string notAFolder = std::strerror(ENOTDIR);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"empty output", {"list.txt", ""}, "Can't write : " + noFile + "\n"},
      {"output in a missing folder", {"list.txt", "nodir/x.wav"}, "Can't write nodir/x.wav: " + noFile + "\n"},
      {"output in a file taken for a folder", {"list.txt", "a.wav/x.wav"},
       "Can't write a.wav/x.wav: " + notAFolder + "\n"},
      {"cue sheet in a missing folder", {"-c", "nodir/x.cue", "list.txt", "o.wav"},
       "Can't write nodir/x.cue: " + noFile + "\n"},
      {"empty index", {"--index=", "list.txt", "o.wav"}, "Can't write : " + noFile + "\n"},
      {"index in a missing folder", {"--index", "nodir/x.csv", "-o", "o.wav", "a.wav", "b.wav"},
       "Can't write nodir/x.csv: " + noFile + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const Outcome o = Finish(Start(scene.dir, c.args));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(scene.dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt"}));
  }
}

// A side file that cannot be written leaves every file of the run as it
// was: no index is left describing an output that was never saved.
TEST(Outputs, FailedSideFileLeavesNoOtherStale) {
  Scene scene;
  testing::WriteText(scene.dir / "o.wav", "older output");
  testing::WriteText(scene.dir / "x.csv", "older index");
  fs::create_directory(scene.dir / "x.cue");
  const Outcome o = Finish(Start(scene.dir, {"-c", "x.cue", "--index", "x.csv", "list.txt", "o.wav"}));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "Can't write x.cue: " + std::string(std::strerror(EISDIR)) + "\n");
  EXPECT_EQ(scene.Text("o.wav") == "older output", true) << "the wave was put in place";
  EXPECT_EQ(scene.Text("x.csv"), "older index");
  EXPECT_EQ(scene.dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", "o.wav", "x.csv", "x.cue"}));
}
#endif

// Each operation of each file a run writes fails in turn: the run ends with
// status 2 and the failed file's name, and no file is left half-written or
// describing another output. A failure before the wave is in place leaves
// everything as it was; once it is, a side file that cannot follow leaves no
// older one behind, and the others follow the wave.
TEST(Outputs, EveryWrittenFileFailsInTurn) {
  using testing::Operation;
  enum State { kOlder, kNew, kGone };
  struct Case {
    const char* name;
    Operation operation;
    const char* file;  // the file whose first call of `operation` fails
    State wave, cueSheet, index;
    bool sync = false;  // --sync: every file reaches the disk before it is in place
  };
  const Case cases[] = {
      {"WaveOpen", Operation::kOpen, "o.wav", kOlder, kOlder, kOlder},
      {"CueSheetOpen", Operation::kOpen, "o.cue", kOlder, kOlder, kOlder},
      {"IndexOpen", Operation::kOpen, "o.csv", kOlder, kOlder, kOlder},
      {"WaveCopy", Operation::kCopy, "o.wav", kOlder, kOlder, kOlder},
      {"WaveHeader", Operation::kWriteAt, "o.wav", kOlder, kOlder, kOlder},
      {"CueSheetWrite", Operation::kWrite, "o.cue", kOlder, kOlder, kOlder},
      {"IndexWrite", Operation::kWrite, "o.csv", kOlder, kOlder, kOlder},
      {"WaveRename", Operation::kPutInPlace, "o.wav", kOlder, kOlder, kOlder},
      {"CueSheetRename", Operation::kPutInPlace, "o.cue", kNew, kGone, kNew},
      {"IndexRename", Operation::kPutInPlace, "o.csv", kNew, kNew, kGone},
      {"WaveSync", Operation::kSync, "o.wav", kOlder, kOlder, kOlder, true},
      {"CueSheetSync", Operation::kSync, "o.cue", kOlder, kOlder, kOlder, true},
      {"IndexSync", Operation::kSync, "o.csv", kOlder, kOlder, kOlder, true},
      {"WaveWritebackStart", Operation::kStartSync, "o.wav", kOlder, kOlder, kOlder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    for (const char* name : {"o.wav", "o.cue", "o.csv"}) testing::WriteText(scene.dir / name, "older");
    // Run in this process, whose folder is not the scene's.
    testing::WriteText(scene.dir / "list.txt", "t\n" + (scene.dir / "a.wav") + "\n" + (scene.dir / "b.wav") + "\n");
    testing::FaultPlan plan(c.operation, 1, EIO, scene.dir / c.file);
    std::ostringstream out, err;
    std::vector<std::string> args = {"tandrel", "-c", scene.dir / "o.cue", "--index", scene.dir / "o.csv"};
    if (c.sync) args.push_back("--sync");
    args.insert(args.end(), {scene.dir / "list.txt", scene.dir / "o.wav"});
    const int status = tandrel::Run(args, out, err, RunContext{.openOutput = plan.Opener()});
    ASSERT_GE(plan.calls(), 1) << "the run made no such call: " << err.str();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.str(), "Can't write " + (scene.dir / c.file) + ": " + testing::ErrorText(EIO) + "\n");
    std::vector<std::string> listing = {"a.wav", "b.wav", "list.txt"};
    const struct {
      const char* name;
      State state;
      std::string start;  // how the new file starts
    } files[] = {{"o.csv", c.index, "path,title,"}, {"o.cue", c.cueSheet, "FILE "}, {"o.wav", c.wave, "RIFF"}};
    for (const auto& file : files) {
      if (file.state == kGone) continue;
      listing.push_back(file.name);
      const std::string text = scene.Text(file.name);
      EXPECT_EQ(file.state == kOlder ? text == "older" : text.starts_with(file.start), true) << file.name << ": " << text;
    }
    // Nothing else beside them: no temporary file left.
    EXPECT_EQ(scene.dir.Listing(), listing);
    if (c.wave == kNew) {
      EXPECT_EQ(testing::ReadFile(scene.dir / "o.wav"), scene.joined);
    }
  }
}

#ifndef _WIN32
// A side file written where it is (a device) that cannot be closed, as a
// delayed write error says, fails the run once the files are in place.
TEST(Outputs, SideFileWrittenWhereItIsFailsToClose) {
  Scene scene;
  testing::WriteText(scene.dir / "list.txt", "t\n" + (scene.dir / "a.wav") + "\n" + (scene.dir / "b.wav") + "\n");
  testing::FaultPlan plan(testing::Operation::kClose, 1, EIO, "/dev/null");
  std::ostringstream out, err;
  const int status = tandrel::Run({"tandrel", "--index", "/dev/null", scene.dir / "list.txt", scene.dir / "o.wav"},
                                  out, err, RunContext{.openOutput = plan.Opener()});
  EXPECT_EQ(plan.calls(), 1);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.str(), "Can't write /dev/null: " + testing::ErrorText(EIO) + "\n");
  EXPECT_EQ(testing::ReadFile(scene.dir / "o.wav"), scene.joined);
}
#endif

}  // namespace
}  // namespace tandrel
