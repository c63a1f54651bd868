// The command line: every option alone and combined, with the status and
// what each stream receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "process_support.h"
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
  // Operands that do not fit: what is expected, and where to read more.
  const std::string hint = problem("expected PLAYLIST OUTPUT, or -o OUTPUT WAVE...; see tandrel --help");
  const std::string okB = "Concatting file {b}: ok.\n";
  const std::string noSuchFile = testing::ErrorText(testing::kErrors.missingFile);
  const std::string missing = testing::ErrorText(testing::kErrors.missingFile);
  const std::string goneLine = "Concatting file {gone}: error: " + missing + "\n";
  return {
      // Operands that do not fit: the usage line, as always, and a hint.
      {"NoOperands", {}, 1, kUsage, hint},
      {"OneOperand", {"{list}"}, 1, kUsage, hint},
      {"ThreeOperands", {"{list}", "{out}", "{more}"}, 1, kUsage, hint},
      {"WavesWithoutOutputOption", {"{a}", "{b}", "{out}"}, 1, kUsage, hint},
      {"MarkersWithOneOperand", {"--markers", "{list}"}, 1, kUsage, hint},
      {"DoubleDashThenOne", {"--", "{list}"}, 1, kUsage, hint},
      {"SecondDoubleDashIsAnOperand", {"--", "--", "{list}", "{out}"}, 1, kUsage, hint},
      {"CueSheetWithOneOperand", {"--cue-sheet", "{cue}", "{list}"}, 1, kUsage, hint},
      {"OutputWithoutWaves", {"-o", "{out}"}, 1, kUsage, hint},
      {"OutputWithAPlaylist", {"-o", "{out}", "{list}"}, 1, kUsage, hint},
      {"OutputWithAnM3uPlaylist", {"-o", "{out}", "{a}", "radio.M3U8"}, 1, kUsage, hint},
      {"OutputWithStandardInput", {"--output", "{out}", "{a}", "-"}, 1, kUsage, hint},
      // An empty file name: the usage line alone.
      // An empty name is refused as any file of the run that cannot be
      // written, before anything is read.
      {"EmptyCueSheet", {"--cue-sheet=", "{list}", "{out}"}, 2, "", "Can't write : " + noSuchFile + "\n"},
      {"EmptyCueSheetApart", {"--cue-sheet", "", "{list}", "{out}"}, 2, "", "Can't write : " + noSuchFile + "\n"},
      {"EmptyOutput", {"-o", "", "{a}"}, 2, "", "Can't write : " + noSuchFile + "\n"},
      // An option after the first operand, unless "--" came before it, is
      // named: it was meant as one.
      {"FlagAfterTheWaves", {"-o", "{out}", "{a}", "-m"}, 1, kUsage, problem("option -m must come before the waves")},
      {"FlagBetweenTheWaves", {"-o", "{out}", "{a}", "--strict", "{b}"}, 1, kUsage,
       problem("option --strict must come before the waves")},
      {"BundleAfterTheWaves", {"-o", "{out}", "{a}", "-qm"}, 1, kUsage, problem("option -q must come before the waves")},
      {"ValueAfterTheWaves", {"-o", "{out}", "{a}", "-c{cue}"}, 1, kUsage,
       problem("option -c must come before the waves")},
      {"LongValueAfterTheWaves", {"-o", "{out}", "{a}", "--index={out}.csv"}, 1, kUsage,
       problem("option --index must come before the waves")},
      {"OptionAfterThePlaylist", {"{list}", "{out}", "--cue-sheet", "{cue}"}, 1, kUsage,
       problem("option --cue-sheet must come before the playlist")},
      {"OutputOptionAfterThePlaylist", {"{list}", "-o", "{out}"}, 1, kUsage,
       problem("option -o must come before the playlist")},
      {"OptionAsTheOutput", {"{list}", "--sync"}, 1, kUsage, problem("option --sync must come before the playlist")},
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
      // Among the waves, only what spells an option of Tandrel's is one; after
      // "--", nothing is.
      {"DashedNamesThatSpellNoOption", {"-o", "{out}", "{a}", "-x", "-mx", "{b}"}, 0,
       "Concatting file -x: error: " + missing + "\nConcatting file -mx: error: " + missing + "\n" + okB, "",
       {"a.wav", "b.wav"}},
      {"OptionAfterDoubleDashAmongWaves", {"-o", "{out}", "{a}", "--", "-m", "{b}"}, 0,
       "Concatting file --: error: " + missing + "\nConcatting file -m: error: " + missing + "\n" + okB, "",
       {"a.wav", "b.wav"}},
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
      {"Sync", {"--sync", "{list}", "{out}"}, 0, okB, "", {"a.wav", "b.wav"}},
      {"ValueForSync", {"--sync=1", "{list}", "{out}"}, 1, kUsage, problem("option '--sync' doesn't allow an argument")},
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
                             "\n      --fill-gaps ", "\n      --index FILE ", "\n      --sync ", "\n  -h, --help ",
                             "\n  -V, --version ", "\n  -- ", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "M3U"}) {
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

// --sync is read into the command line, which asks the outputs for it.
TEST(Options, SyncIsRead) {
  EXPECT_TRUE(ParseCommandLine({"tandrel", "--sync", "list.txt", "out.wav"}).sync);
  EXPECT_TRUE(ParseCommandLine({"tandrel", "-m", "--sync", "-o", "out.wav", "a.wav"}).sync);
  EXPECT_FALSE(ParseCommandLine({"tandrel", "list.txt", "out.wav"}).sync);
}

// The text of a file of the source tree.
std::string SourceFile(const std::string& name) {
  return testing::TextOf(testing::ReadFile(std::string(TANDREL_SOURCE_DIR) + "/" + name));
}

// The lines of `text`.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// What a completion offers after an option whose value names such a file:
// the endings of the names it matches.
std::vector<std::string> EndingsOf(OptionSpec::Value kind) {
  switch (kind) {
    case OptionSpec::Value::kNone: return {};
    case OptionSpec::Value::kWaveOutput: return {"wav"};
    case OptionSpec::Value::kCueSheet: return {"cue"};
    case OptionSpec::Value::kIndexFile: return {"csv", "jsonl"};
    case OptionSpec::Value::kChaptersFile: return {"json", "txt", "ffmeta"};
  }
  return {};
}

// The option table is the one list of options: --help gives each with its
// letter and value, and the bash and zsh completions and the manual page's
// OPTIONS section know each one, and what the completions offer after one
// that takes a file.
TEST(Options, HelpCompletionsAndManualPageFollowTheTable) {
  const std::string help = HelpText();
  const std::string bash = SourceFile("completions/tandrel.bash");
  const std::string zsh = SourceFile("completions/_tandrel");
  const std::string man = SourceFile("man/tandrel.1");
  const auto optionsAt = man.find("\n.SH OPTIONS\n");
  ASSERT_NE(optionsAt, std::string::npos);
  const std::string manOptions = man.substr(optionsAt, man.find("\n.SH ", optionsAt + 1) - optionsAt);
  // The bash completion's list of options, word by word.
  std::set<std::string> bashWords;
  for (const std::string& line : LinesOf(bash)) {
    if (const auto at = line.find("local options='"); at != std::string::npos) {
      std::istringstream words(line.substr(at + 15, line.rfind('\'') - at - 15));
      for (std::string word; words >> word;) bashWords.insert(word);
    }
  }
  std::set<std::string> tableWords = {"--"};
  // The header lines of the manual page's entries (after .TP).
  std::vector<std::string> manHeads;
  const std::vector<std::string> manLines = LinesOf(manOptions);
  for (std::size_t i = 0; i + 1 < manLines.size(); ++i) {
    if (manLines[i] == ".TP") manHeads.push_back(manLines[i + 1]);
  }
  auto escaped = [](std::string_view text) {  // a roff word: each - as \-
    std::string out;
    for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (const OptionSpec& option : tandrel::Options()) {
    const std::string name = std::string("--").append(option.name);
    const std::string letter = option.letter != 0 ? std::string("-") + option.letter : std::string();
    SCOPED_TRACE(name);
    tableWords.insert(name);
    if (!letter.empty()) tableWords.insert(letter);
    // --help: one entry, its names and value, then the first line of its help.
    std::string entry = (letter.empty() ? std::string("      ") : "  " + letter + ", ") + name;
    if (!option.value.empty()) entry.append(" ").append(option.value);
    const std::string firstLine(option.help.substr(0, option.help.find('\n')));
    const auto entryAt = help.find("\n" + entry + " ");
    ASSERT_NE(entryAt, std::string::npos) << help;
    const auto helpAt = help.find_first_not_of(' ', entryAt + 1 + entry.size());
    EXPECT_EQ(help.substr(helpAt, firstLine.size() + 1), firstLine + "\n");
    // zsh: its argument line, which offers the files its value names.
    const std::string zshSpec = letter.empty() ? "'" + name + "[" : "{" + letter + "," + name + "}'[";
    const auto zshAt = zsh.find(zshSpec);
    EXPECT_NE(zshAt, std::string::npos) << zshSpec;
    const std::string zshLine = zshAt == std::string::npos ? "" : zsh.substr(zshAt, zsh.find('\n', zshAt) - zshAt);
    // bash: the case that completes after it.
    std::string bashCase;
    const std::vector<std::string> bashLines = LinesOf(bash);
    for (std::size_t i = 0; i + 1 < bashLines.size(); ++i) {
      const std::string& line = bashLines[i];
      if (line.ends_with(" " + name + ")")) bashCase = bashLines[i + 1];
    }
    for (const std::string& ending : EndingsOf(option.kind)) {
      EXPECT_NE(zshLine.find(ending), std::string::npos) << zshLine << ": no " << ending;
      EXPECT_NE(bashCase.find(ending), std::string::npos) << "bash, after " << name << ": no " << ending;
    }
    if (option.kind == OptionSpec::Value::kNone) {
      EXPECT_EQ(bashCase, "") << "bash completes a file after " << name;
    }
    // The manual page: an entry whose header names it.
    EXPECT_TRUE(std::any_of(manHeads.begin(), manHeads.end(), [&](const std::string& head) {
      return head.find(escaped(name)) != std::string::npos &&
             (letter.empty() || head.find(escaped(letter) + " \", \"") != std::string::npos);
    })) << "the manual page's OPTIONS section has no entry for " << name;
  }
  EXPECT_EQ(bashWords, tableWords);
}

}  // namespace
}  // namespace tandrel
