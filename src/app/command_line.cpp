/*
 * Parses the argument vector into a CommandLine and holds the usage, help and version texts.
 * ParseCommandLine walks the arguments once. Options are read until the first operand or "--":
 * long ones are matched by whole name with an optional "=value", and short ones are read letter by
 * letter within a bundle, with valued options stored through the take lambda. After the walk,
 * checks on empty names, the index format and the operand shapes decide between a join and a usage
 * result. The default CommandLine already is that usage result: action kUsage with an empty
 * problem.
 */
#include "app/command_line.h"

#include <string_view>

#include "app/entry_index.h"

namespace tandrel {

const char* const kUsageLine = "Usage: Tandrel.exe playlist.txt outfile.wav\n";
const char* const kTryHelpLine = "Try 'tandrel --help' for more information.\n";

namespace {

// A result asking only for help or the version, with every other field at its default, so flags
// set earlier are dropped.
CommandLine Only(CommandLine::Action action) {
  CommandLine command;
  command.action = action;
  return command;
}

// A usage result carrying the getopt-style message; action stays kUsage by default.
CommandLine Wrong(std::string problem) {
  CommandLine command;
  command.problem = std::move(problem);
  return command;
}

// Whether `name` reads as a playlist rather than a wave.
bool NamedLikeAPlaylist(std::string_view name) {
  // Case is ignored, so "LIST.M3U" counts too.
  return EndsWithIgnoringCase(name, ".txt") || EndsWithIgnoringCase(name, ".m3u") ||
         EndsWithIgnoringCase(name, ".m3u8");
}

// The options that take a value, by their long names.
enum class Valued { kNone, kCueSheet, kOutput, kIndex };

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  std::optional<std::string> output;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  // Stores an option's value in its field; an option given twice keeps the last value.
  auto take = [&](Valued option, std::string value) {
    if (option == Valued::kCueSheet) command.cueSheet = std::move(value);
    if (option == Valued::kOutput) output = std::move(value);
    if (option == Valued::kIndex) command.index = std::move(value);
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Once an operand has been seen, every later argument is an operand even if it starts with
    // '-', so options must come first. A lone "-" is always an operand.
    if (optionsEnded || !operands.empty() || !arg.starts_with("-") || arg == "-") {
      operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg.starts_with("--")) {
      // Splits at the first '=': "--index=a=b.csv" gives the name "--index" and the value
      // "a=b.csv". hasValue tells "--output=" (an empty value) apart from "--output" (none).
      const std::string_view name = arg.substr(0, arg.find('='));
      const bool hasValue = name.size() < arg.size();
      const std::string_view value = hasValue ? arg.substr(name.size() + 1) : std::string_view();
      Valued valued = Valued::kNone;
      if (name == "--cue-sheet") {
        valued = Valued::kCueSheet;
      } else if (name == "--output") {
        valued = Valued::kOutput;
      } else if (name == "--index") {
        valued = Valued::kIndex;
      } else if (name != "--help" && name != "--version" && name != "--markers" && name != "--quiet" &&
                 name != "--strict" && name != "--keep-metadata" && name != "--fill-gaps" && name != "--sync") {
        // Long names must match exactly; an unknown one fails here, before any value is looked at.
        return Wrong("unrecognized option '" + std::string(arg) + "'");
      }
      if (valued == Valued::kNone) {
        if (hasValue) return Wrong("option '" + std::string(name) + "' doesn't allow an argument");
        // --help or --version ends the parse at once, so later arguments, even wrong ones, are
        // never checked.
        if (name == "--help") return Only(CommandLine::Action::kHelp);
        if (name == "--version") return Only(CommandLine::Action::kVersion);
        if (name == "--markers") command.markers = true;
        if (name == "--quiet") command.quiet = true;
        if (name == "--strict") command.strict = true;
        if (name == "--sync") command.sync = true;
        if (name == "--keep-metadata") command.keepMetadata = true;
        // Filling gaps follows the time references the metadata holds.
        if (name == "--fill-gaps") command.fillGaps = command.keepMetadata = true;
      } else if (hasValue) {
        take(valued, std::string(value));
      } else if (++i == args.size()) {
        return Wrong("option '" + std::string(name) + "' requires an argument");
      } else {
        take(valued, args[i]);
      }
    } else {
      // Short options, bundled: -mq, -c FILE, -cFILE.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const char letter = arg[at];
        Valued valued = Valued::kNone;
        if (letter == 'h') return Only(CommandLine::Action::kHelp);
        if (letter == 'V') return Only(CommandLine::Action::kVersion);
        if (letter == 'm') {
          command.markers = true;
        } else if (letter == 'q') {
          command.quiet = true;
        } else if (letter == 'c') {
          valued = Valued::kCueSheet;
        } else if (letter == 'o') {
          valued = Valued::kOutput;
        } else {
          return Wrong(std::string("invalid option -- '") + letter + "'");
        }
        if (valued == Valued::kNone) continue;
        if (at + 1 < arg.size()) {
          take(valued, std::string(arg.substr(at + 1)));
        } else if (++i == args.size()) {
          return Wrong(std::string("option requires an argument -- '") + letter + "'");
        } else {
          take(valued, args[i]);
        }
        break;
      }
    }
  }
  // An empty name is no file a cue sheet or an output can be written to.
  if ((command.cueSheet && command.cueSheet->empty()) || (output && output->empty())) return {};
  // The index's format follows its name.
  if (command.index && !EntryIndex::FormatOf(*command.index)) {
    return Wrong("option '--index' takes a .csv or a .jsonl file, not '" + *command.index + "'");
  }
  if (output) {
    // With -o, every operand is a wave. A "-" or a playlist-like name among them, as in "-o
    // out.wav list.txt", turns the whole line into usage.
    if (operands.empty()) return {};
    for (const std::string& wave : operands) {
      if (wave == "-" || NamedLikeAPlaylist(wave)) return {};
    }
    command.output = *output;
    command.waves = std::move(operands);
  } else {
    // Without -o there must be exactly a playlist and an output; one operand or three give usage.
    if (operands.size() != 2) return {};
    command.playlist = operands[0];
    command.output = operands[1];
  }
  // Only here does action become kJoin; every earlier return leaves kUsage, kHelp or kVersion.
  command.action = CommandLine::Action::kJoin;
  return command;
}

std::string HelpText() {
  return "Usage: tandrel [OPTION]... PLAYLIST OUTPUT\n"
         "  or:  tandrel [OPTION]... -o OUTPUT WAVE...\n"
         "Join wave files, end to end, into the wave file OUTPUT: the waves PLAYLIST\n"
         "names, or the WAVEs given.\n"
         "\n"
         "PLAYLIST holds one path per line: line 1 is a title (unless it is the only\n"
         "line), line 2 names the first wave, and every further line is an entry,\n"
         "reported on standard output as it joins or is skipped. Blank lines are skipped.\n"
         "A PLAYLIST of - is standard input; an OUTPUT of - is standard output (a file\n"
         "named - is ./-).\n"
         "\n"
         "Options:\n"
         "  -o, --output OUTPUT   join the WAVEs given as operands into OUTPUT\n"
         "  -m, --markers         mark where every wave begins in OUTPUT (cue points, labels)\n"
         "  -c, --cue-sheet FILE  also write a cue sheet to FILE with one track per wave\n"
         "      --index FILE      also write where every entry landed to FILE, as CSV\n"
         "                        (FILE.csv) or JSON Lines (FILE.jsonl)\n"
         "      --keep-metadata   keep the first wave's bext, iXML and INFO chunks, and every\n"
         "                        wave's cue points; warn where time references do not follow\n"
         "      --fill-gaps       also fill a gap between time references with silence\n"
         "  -q, --quiet           print no ok. lines; a skipped entry's line goes to\n"
         "                        standard error\n"
         "      --strict          end with status 3 when any entry was skipped\n"
         "  -h, --help            print this help and exit\n"
         "  -V, --version         print the version and exit\n"
         "  --                    end the options (before an operand that starts with -)\n"
         "\n"
         "Exit status:\n"
         "  0  the output was saved (even if some entries were skipped)\n"
         "  1  a wrong option or a wrong number of operands\n"
         "  2  the run could not produce the output; the message is on standard error\n"
         "  3  with --strict: the output was saved, but some entries were skipped\n";
}

std::string VersionText() { return std::string("tandrel ") + TANDREL_VERSION + "\n"; }

}  // namespace tandrel
