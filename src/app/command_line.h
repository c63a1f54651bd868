// The command line: options, then the playlist and the output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// What a command line asks for.
struct CommandLine {
  enum class Action {
    kJoin,     // join `playlist` into `output`
    kHelp,     // --help
    kVersion,  // --version
    kUsage,    // an unknown option, a missing option value, or not two operands
  };
  Action action = Action::kUsage;
  std::string playlist;
  std::string output;
  bool markers = false;                 // --markers
  std::optional<std::string> cueSheet;  // --cue-sheet FILE
};

// Reads `args` (the program name first): arguments that start with "--"
// before the first operand are options, and "--" ends them. The first of
// --help, --version or a wrong option decides; otherwise exactly two operands
// make a join. Throws nothing.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The line a wrong command line prints on standard output, LF included.
extern const char* const kUsageLine;
// The line that follows it on standard error, LF included.
extern const char* const kTryHelpLine;
// What --help prints, LF included.
std::string HelpText();
// What --version prints, LF included.
std::string VersionText();

}  // namespace tandrel
