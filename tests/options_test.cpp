// The command line: every option alone and combined, with the status and
// what each stream receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "test_support.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Format;
using testing::Pattern;
using testing::PrintTo;
using testing::ScratchDir;

const std::string kUsage = "Usage: Tandrel.exe playlist.txt outfile.wav\n";
const std::string kTryHelp = "Try 'tandrel --help' for more information.\n";

using Streams = testing::RunResult;
constexpr auto RunArgs = testing::RunInProcess;

// In a case, {a} and {b} stand for two waves in a scratch folder, {gone}
// for a missing one, {list} for a playlist of a then b, {bad} for one of a,
// gone and b, {out} and {cue} for the output and the cue sheet.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  // What standard output and standard error receive, with the same names.
  std::string out;
  std::string err;
  // For a join: the waves the output holds, in order.
  std::vector<std::string> joined = {};
  bool markers = false;
  bool cueSheet = false;
};

std::vector<OptionCase> Cases() {
  const std::string wrong = kTryHelp;
  auto problem = [](const std::string& text) { return "tandrel: " + text + "\n" + kTryHelp; };
  const std::string okB = "Concatting file {b}: ok.\n";
  const std::string goneLine = "Concatting file {gone}: error: " + testing::ErrorText(testing::kErrors.missingFile) + "\n";
  return {
      // Operands that do not fit: the usage line, as always.
      {"NoOperands", {}, 1, kUsage, wrong},
      {"OneOperand", {"{list}"}, 1, kUsage, wrong},
      {"ThreeOperands", {"{list}", "{out}", "{more}"}, 1, kUsage, wrong},
      {"OptionsEndAtTheFirstOperand", {"{list}", "{out}", "--cue-sheet", "{cue}"}, 1, kUsage, wrong},
      {"MarkersWithOneOperand", {"--markers", "{list}"}, 1, kUsage, wrong},
      {"DoubleDashThenOne", {"--", "{list}"}, 1, kUsage, wrong},
      {"SecondDoubleDashIsAnOperand", {"--", "--", "{list}", "{out}"}, 1, kUsage, wrong},
      {"CueSheetWithOneOperand", {"--cue-sheet", "{cue}", "{list}"}, 1, kUsage, wrong},
      {"EmptyCueSheet", {"--cue-sheet=", "{list}", "{out}"}, 1, kUsage, wrong},
      {"EmptyCueSheetApart", {"--cue-sheet", "", "{list}", "{out}"}, 1, kUsage, wrong},
      {"OutputWithoutWaves", {"-o", "{out}"}, 1, kUsage, wrong},
      {"OutputWithAPlaylist", {"-o", "{out}", "{list}"}, 1, kUsage, wrong},
      {"OutputWithStandardInput", {"--output", "{out}", "{a}", "-"}, 1, kUsage, wrong},
      {"EmptyOutput", {"-o", "", "{a}"}, 1, kUsage, wrong},
      // Wrong options: what was wrong, as getopt says it, then the usage.
      {"UnknownLong", {"--bogus", "{list}", "{out}"}, 1, kUsage, problem("unrecognized option '--bogus'")},
      {"UnknownLongWithValue", {"--bogus=1", "{list}", "{out}"}, 1, kUsage, problem("unrecognized option '--bogus=1'")},
      {"ValueForAFlag", {"--markers=yes", "{list}", "{out}"}, 1, kUsage,
       problem("option '--markers' doesn't allow an argument")},
      {"ValueForHelp", {"--help=me", "{list}", "{out}"}, 1, kUsage, problem("option '--help' doesn't allow an argument")},
      {"ValueForStrict", {"--strict=1", "{list}", "{out}"}, 1, kUsage,
       problem("option '--strict' doesn't allow an argument")},
      {"CueSheetWithoutFile", {"--cue-sheet"}, 1, kUsage, problem("option '--cue-sheet' requires an argument")},
      {"OutputWithoutFile", {"--output"}, 1, kUsage, problem("option '--output' requires an argument")},
      {"ShortWithoutFile", {"-c"}, 1, kUsage, problem("option requires an argument -- 'c'")},
      {"ShortOutputWithoutFile", {"-mo"}, 1, kUsage, problem("option requires an argument -- 'o'")},
      {"UnknownShort", {"-x", "{list}", "{out}"}, 1, kUsage, problem("invalid option -- 'x'")},
      {"UnknownShortInABundle", {"-mqx", "{list}", "{out}"}, 1, kUsage, problem("invalid option -- 'x'")},
      {"WrongBeforeHelp", {"--bogus", "--help"}, 1, kUsage, problem("unrecognized option '--bogus'")},
      // Joins.
      {"Playlist", {"{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}},
      {"PlaylistAfterDoubleDash", {"--", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}},
      {"Markers", {"--markers", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}, true},
      {"MarkersShort", {"-m", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}, true},
      {"CueSheet", {"--cue-sheet", "{cue}", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}, false, true},
      {"CueSheetJoined", {"--cue-sheet={cue}", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}, false, true},
      {"CueSheetShort", {"-c", "{cue}", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}, false, true},
      {"CueSheetShortJoined", {"-c{cue}", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}, false, true},
      {"Bundled", {"-mqc", "{cue}", "{list}", "{out}"}, 0, "", "", {"a.wav", "b.wav"}, true, true},
      {"Waves", {"-o", "{out}", "{a}", "{b}", "{a}"}, 0, okB + "Concatting file {a}: ok.\n", "",
       {"a.wav", "b.wav", "a.wav"}},
      {"OneWave", {"-o", "{out}", "{b}"}, 0, "", "", {"b.wav"}},
      {"WavesLong", {"--output", "{out}", "{a}", "{b}"}, 0, okB, "", {"a.wav", "b.wav"}},
      {"WavesLongJoined", {"--output={out}", "-m", "{a}", "{b}"}, 0, okB, "", {"a.wav", "b.wav"}, true},
      {"WavesWithAMissingOne", {"-o", "{out}", "{a}", "{gone}", "{b}"}, 0, goneLine + okB, "", {"a.wav", "b.wav"}},
      {"Quiet", {"--quiet", "{bad}", "{out}"}, 0, "", goneLine, {"a.wav", "b.wav"}},
      {"QuietShort", {"-q", "-o", "{out}", "{a}", "{gone}", "{b}"}, 0, "", goneLine, {"a.wav", "b.wav"}},
      {"Strict", {"--strict", "{bad}", "{out}"}, 3, goneLine + okB, "", {"a.wav", "b.wav"}},
      {"StrictQuiet", {"--strict", "-q", "{bad}", "{out}"}, 3, "", goneLine, {"a.wav", "b.wav"}},
      {"StrictWithNothingSkipped", {"--strict", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}},
      // Waves without metadata: nothing to keep, the same output.
      {"KeepMetadata", {"--keep-metadata", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}},
      {"FillGaps", {"--fill-gaps", "-m", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}, true},
      {"ValueForFillGaps", {"--fill-gaps=1", "{list}", "{out}"}, 1, kUsage,
       problem("option '--fill-gaps' doesn't allow an argument")},
  };
}

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, StatusAndStreams) {
  const OptionCase& c = GetParam();
  ScratchDir dir;
  // Whole CD sectors (588 frames), so that no cue sheet warns of a track
  // inside one.
  const Bytes a = Pattern(588 * 4, 1), b = Pattern(588 * 4 * 2, 2);
  testing::WriteFile(dir / "a.wav", testing::CanonicalWave(Format{}, a));
  testing::WriteFile(dir / "b.wav", testing::CanonicalWave(Format{}, b));
  testing::WriteText(dir / "list.txt", "title\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n");
  testing::WriteText(dir / "bad.txt", "title\n" + (dir / "a.wav") + "\n" + (dir / "gone.wav") + "\n" + (dir / "b.wav") + "\n");
  // {name} stands for the path of name in the folder, in the arguments and
  // in what the streams receive.
  auto pathOf = [&](std::string text) {
    for (const auto& [token, name] : std::vector<std::pair<std::string, std::string>>{
             {"{a}", "a.wav"}, {"{b}", "b.wav"}, {"{gone}", "gone.wav"}, {"{list}", "list.txt"}, {"{bad}", "bad.txt"},
             {"{more}", "more.wav"}, {"{out}", "out.wav"}, {"{cue}", "out.cue"}}) {
      for (std::size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += (dir / name).size()) {
        text.replace(at, token.size(), dir / name);
      }
    }
    return text;
  };
  std::vector<std::string> args = {"tandrel"};
  for (const std::string& arg : c.args) args.push_back(pathOf(arg));
  const Streams r = RunArgs(args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, pathOf(c.out));
  EXPECT_EQ(r.err, pathOf(c.err));
  if (c.joined.empty()) {
    // A wrong command line touches no file.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cue"));
    return;
  }
  Bytes samples;
  for (const std::string& wave : c.joined) testing::Append(samples, wave == "a.wav" ? a : b);
  const Bytes out = testing::ReadFile(dir / "out.wav");
  EXPECT_EQ(testing::DataChunkOf(out), samples);
  EXPECT_EQ(out.size() > 44 + samples.size(), c.markers) << "markers";
  EXPECT_EQ(std::filesystem::exists(dir / "out.cue"), c.cueSheet) << "cue sheet";
}

INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(Cases()), testing::CaseName());

// --help and --version print on standard output and touch no file; the first
// of them, or of a wrong option, decides.
TEST(Options, HelpAndVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tandrel", "--help"}, {"tandrel", "-h"}, {"tandrel", "--help", "list.txt", "out.wav"},
           {"tandrel", "--markers", "--help", "x"}, {"tandrel", "--help", "--bogus"}, {"tandrel", "-mh"},
           {"tandrel", "-hx"}}) {
    const Streams r = RunArgs(args);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("Usage: tandrel [OPTION]... PLAYLIST OUTPUT\n"
                                  "  or:  tandrel [OPTION]... -o OUTPUT WAVE...\n"))
        << r.out;
    // One line for each option and each exit status.
    for (const char* line : {"\n  -o, --output OUTPUT ", "\n  -m, --markers ", "\n  -c, --cue-sheet FILE ",
                             "\n  -q, --quiet ", "\n      --strict ", "\n      --keep-metadata ",
                             "\n      --fill-gaps ", "\n      --index FILE ", "\n  -h, --help ", "\n  -V, --version ",
                             "\n  -- ", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 "}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
  }
  const std::string version = "tandrel " TANDREL_VERSION "\n";
  EXPECT_TRUE(std::regex_match(version, std::regex("tandrel [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tandrel", "--version"}, {"tandrel", "-V"}, {"tandrel", "--version", "--help"}, {"tandrel", "-Vh"}}) {
    const Streams r = RunArgs(args);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_EQ(r.out, version);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tandrel
