#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/entry_index.h"
#include "app/playlist.h"

namespace tandrel {

const char* const kUsageLine = "Usage: Tandrel.exe playlist.txt outfile.wav\n";
const char* const kTryHelpLine = "Try 'tandrel --help' for more information.\n";
const char* const kOperandsHint = "expected PLAYLIST OUTPUT, or -o OUTPUT WAVE...; see tandrel --help";

namespace {

using Id = OptionSpec::Id;
using Value = OptionSpec::Value;

constexpr std::array kOptions = {
    OptionSpec{Id::kOutput, "output", 'o', "OUTPUT", Value::kWaveOutput, "join the WAVEs given as operands into OUTPUT"},
    OptionSpec{Id::kMarkers, "markers", 'm', "", Value::kNone,
               "mark where every wave begins in OUTPUT (cue points, labels)"},
    OptionSpec{Id::kCueSheet, "cue-sheet", 'c', "FILE", Value::kCueSheet,
               "also write a cue sheet to FILE with one track per wave"},
    OptionSpec{Id::kIndex, "index", 0, "FILE", Value::kIndexFile,
               "also write where every entry landed to FILE, as CSV\n(FILE.csv) or JSON Lines (FILE.jsonl)"},
    OptionSpec{Id::kChapters, "chapters", 0, "FILE", Value::kChaptersFile,
               "also write the chapters to FILE, as Podcasting 2.0 JSON\n"
               "(FILE.json) or as an ffmetadata file (FILE.txt, .ffmeta)"},
    OptionSpec{Id::kKeepMetadata, "keep-metadata", 0, "", Value::kNone,
               "keep the first wave's bext, iXML and INFO chunks, and every\n"
               "wave's cue points; warn where time references do not follow"},
    OptionSpec{Id::kFillGaps, "fill-gaps", 0, "", Value::kNone,
               "also fill a gap between time references with silence"},
    OptionSpec{Id::kCd, "cd", 0, "", Value::kNone,
               "join CD audio only, each wave ending on a CD sector with\nsilence, for a disc burned from the cue sheet"},
    OptionSpec{Id::kQuiet, "quiet", 'q', "", Value::kNone,
               "print no ok. lines; a skipped entry's line goes to\nstandard error"},
    OptionSpec{Id::kStrict, "strict", 0, "", Value::kNone,
               "end with status 3 when the output is not all that was\n"
               "listed: an entry skipped, a wave read as the title, a\n"
               "time reference not followed, the output among the\n"
               "entries"},
    OptionSpec{Id::kSync, "sync", 0, "", Value::kNone,
               "wait until the output is on the disk before putting it\nin place"},
    OptionSpec{Id::kHelp, "help", 'h', "", Value::kNone, "print this help and exit"},
    OptionSpec{Id::kVersion, "version", 'V', "", Value::kNone, "print the version and exit"},
};

const OptionSpec* ByName(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const OptionSpec* ByLetter(char letter) {
  for (const OptionSpec& option : kOptions) {
    if (option.letter != 0 && option.letter == letter) return &option;
  }
  return nullptr;
}

// The option `arg` spells, as the user would name it ("--index", "-m"),
// when it spells one: a long name of the table, with or without its value,
// or short letters of the table, every one a flag up to one that takes the
// rest as its value.
std::optional<std::string> SpelledOption(std::string_view arg) {
  if (arg.starts_with("--")) {
    const std::string_view name = arg.substr(0, arg.find('='));
    if (ByName(name.substr(2)) != nullptr) return std::string(name);
    return std::nullopt;
  }
  if (!arg.starts_with("-") || arg.size() < 2) return std::nullopt;
  for (std::size_t at = 1; at < arg.size(); ++at) {
    const OptionSpec* option = ByLetter(arg[at]);
    if (option == nullptr) return std::nullopt;
    if (!option->value.empty()) break;
  }
  return std::string(arg.substr(0, 2));
}

CommandLine Only(CommandLine::Action action) {
  CommandLine command;
  command.action = action;
  return command;
}

CommandLine Wrong(std::string problem) {
  CommandLine command;
  command.problem = std::move(problem);
  return command;
}

}  // namespace

std::span<const OptionSpec> Options() { return kOptions; }

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  std::optional<std::string> output;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  // Sets what `option` asks for; returns the action that ends the reading
  // of options (help, version), if it is one.
  auto take = [&](const OptionSpec& option, std::string value) -> std::optional<CommandLine::Action> {
    switch (option.id) {
      case Id::kOutput: output = std::move(value); break;
      case Id::kMarkers: command.markers = true; break;
      case Id::kCueSheet: command.cueSheet = std::move(value); break;
      case Id::kIndex: command.index = std::move(value); break;
      case Id::kChapters: command.chapters = std::move(value); break;
      case Id::kCd: command.cd = true; break;
      case Id::kKeepMetadata: command.keepMetadata = true; break;
      // Filling gaps follows the time references the metadata holds.
      case Id::kFillGaps: command.fillGaps = command.keepMetadata = true; break;
      case Id::kQuiet: command.quiet = true; break;
      case Id::kStrict: command.strict = true; break;
      case Id::kSync: command.sync = true; break;
      case Id::kHelp: return CommandLine::Action::kHelp;
      case Id::kVersion: return CommandLine::Action::kVersion;
    }
    return std::nullopt;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || !operands.empty() || !arg.starts_with("-") || arg == "-") {
      // An option among the waves was meant as one; a wave really named so
      // follows "--".
      if (!optionsEnded && !operands.empty()) {
        if (arg == "--") {
          optionsEnded = true;
        } else if (const auto option = SpelledOption(arg)) {
          return Wrong("option " + *option + " must come before the " + (output ? "waves" : "playlist"));
        }
      }
      operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg.starts_with("--")) {
      const std::string_view name = arg.substr(0, arg.find('='));
      const bool hasValue = name.size() < arg.size();
      const std::string_view value = hasValue ? arg.substr(name.size() + 1) : std::string_view();
      const OptionSpec* option = ByName(name.substr(2));
      if (option == nullptr) return Wrong("unrecognized option '" + std::string(arg) + "'");
      std::optional<CommandLine::Action> ends;
      if (option->value.empty()) {
        if (hasValue) return Wrong("option '" + std::string(name) + "' doesn't allow an argument");
        ends = take(*option, {});
      } else if (hasValue) {
        ends = take(*option, std::string(value));
      } else if (++i == args.size()) {
        return Wrong("option '" + std::string(name) + "' requires an argument");
      } else {
        ends = take(*option, args[i]);
      }
      if (ends) return Only(*ends);
    } else {
      // Short options, bundled: -mq, -c FILE, -cFILE.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const char letter = arg[at];
        const OptionSpec* option = ByLetter(letter);
        if (option == nullptr) return Wrong(std::string("invalid option -- '") + letter + "'");
        std::optional<CommandLine::Action> ends;
        if (option->value.empty()) {
          ends = take(*option, {});
        } else if (at + 1 < arg.size()) {
          ends = take(*option, std::string(arg.substr(at + 1)));
        } else if (++i == args.size()) {
          return Wrong(std::string("option requires an argument -- '") + letter + "'");
        } else {
          ends = take(*option, args[i]);
        }
        if (ends) return Only(*ends);
        if (!option->value.empty()) break;
      }
    }
  }
  // A filled gap would move the waves after it off their CD sectors.
  if (command.cd && command.fillGaps) return Wrong("options '--cd' and '--fill-gaps' cannot go together");
  if (output) {
    if (operands.empty()) return Wrong(kOperandsHint);
    for (const std::string& wave : operands) {
      if (wave == "-" || NamedLikeAPlaylist(wave)) return Wrong(kOperandsHint);
    }
    command.output = *output;
    command.waves = std::move(operands);
  } else {
    if (operands.size() != 2) return Wrong(kOperandsHint);
    command.playlist = operands[0];
    command.output = operands[1];
  }
  command.action = CommandLine::Action::kJoin;
  return command;
}

std::string HelpText() {
  std::string text =
      "Usage: tandrel [OPTION]... PLAYLIST OUTPUT\n"
      "  or:  tandrel [OPTION]... -o OUTPUT WAVE...\n"
      "Join wave files, end to end, into the wave file OUTPUT: the waves PLAYLIST\n"
      "names, or the WAVEs given.\n"
      "\n"
      "PLAYLIST holds one path per line: line 1 is a title (unless it is the only\n"
      "line), line 2 names the first wave, and every further line is an entry,\n"
      "reported on standard output as it joins or is skipped. Blank lines are skipped.\n"
      "An M3U playlist (named .m3u or .m3u8, or starting with #EXTM3U) has no title\n"
      "line: every line that does not start with # names a wave, found from the\n"
      "playlist's folder.\n"
      "A PLAYLIST of - is standard input; an OUTPUT of - is standard output (a file\n"
      "named - is ./-).\n"
      "\n"
      "Options:\n";
  // Each option's names, then its help from column 24, further lines under it.
  constexpr std::size_t kHelpColumn = 24;
  for (const OptionSpec& option : kOptions) {
    std::string names = "  ";
    if (option.letter != 0) {
      names += '-';
      names += option.letter;
      names += ", ";
    } else {
      names += "    ";
    }
    names += "--";
    names += option.name;
    if (!option.value.empty()) {
      names += ' ';
      names += option.value;
    }
    names.resize(std::max(names.size() + 2, kHelpColumn), ' ');
    text += names;
    for (const char c : option.help) {
      text += c;
      if (c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  text +=
      "  --                    end the options (before an operand that starts with -)\n"
      "\n"
      "Exit status:\n"
      "  0  the output was saved (even if some entries were skipped)\n"
      "  1  a wrong option, or operands that do not fit\n"
      "  2  the run could not produce the output; the message is on standard error\n"
      "  3  with --strict: the output was saved, but it is not all that was listed\n";
  return text;
}

std::string VersionText() { return std::string("tandrel ") + TANDREL_VERSION + "\n"; }

}  // namespace tandrel
