#include "app/command_line.h"

#include <string_view>

namespace tandrel {

const char* const kUsageLine = "Usage: Tandrel.exe playlist.txt outfile.wav\n";
const char* const kTryHelpLine = "Try 'tandrel --help' for more information.\n";

namespace {
CommandLine Only(CommandLine::Action action) {
  CommandLine command;
  command.action = action;
  return command;
}
}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || !operands.empty() || !arg.starts_with("--")) {
      operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      return Only(CommandLine::Action::kHelp);
    } else if (arg == "--version") {
      return Only(CommandLine::Action::kVersion);
    } else if (arg == "--markers") {
      command.markers = true;
    } else if (arg == "--cue-sheet") {
      if (++i == args.size()) return {};
      command.cueSheet = args[i];
    } else if (arg.starts_with("--cue-sheet=")) {
      command.cueSheet = std::string(arg.substr(std::string_view("--cue-sheet=").size()));
    } else {
      return {};
    }
  }
  if (operands.size() != 2) return {};
  // An empty name is no file a cue sheet can be written to.
  if (command.cueSheet && command.cueSheet->empty()) return {};
  command.action = CommandLine::Action::kJoin;
  command.playlist = operands[0];
  command.output = operands[1];
  return command;
}

std::string HelpText() {
  return "Usage: tandrel [OPTION]... PLAYLIST OUTPUT\n"
         "Join the wave files PLAYLIST names, end to end, into the wave file OUTPUT.\n"
         "\n"
         "PLAYLIST holds one path per line: line 1 is a title (unless it is the only\n"
         "line), line 2 names the first wave, and every further line is an entry,\n"
         "reported on standard output as it joins or is skipped. Blank lines are skipped.\n"
         "\n"
         "Options:\n"
         "  --markers         mark where every wave begins in OUTPUT (cue points, labels)\n"
         "  --cue-sheet FILE  also write a cue sheet to FILE with one track per wave\n"
         "  --help            print this help and exit\n"
         "  --version         print the version and exit\n"
         "  --                end the options (before a PLAYLIST that starts with --)\n"
         "\n"
         "Exit status:\n"
         "  0  the output was saved (even if some entries were skipped)\n"
         "  1  an unknown option or a wrong number of operands\n"
         "  2  the run could not produce the output; the message is on standard error\n";
}

std::string VersionText() { return std::string("tandrel ") + TANDREL_VERSION + "\n"; }

}  // namespace tandrel
