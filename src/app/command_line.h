// The command line: options, then the playlist and the output, or the
// output as an option and the waves.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// What a command line asks for.
struct CommandLine {
  enum class Action {
    kJoin,     // join the waves `playlist` names, or `waves`, into `output`
    kHelp,     // --help, -h
    kVersion,  // --version, -V
    kUsage,    // a wrong option, a missing option value, or operands that do not fit
  };
  Action action = Action::kUsage;
  // For kUsage: what was wrong with an option, as getopt words it; empty for
  // operands that do not fit.
  std::string problem;
  // The playlist ("-" for standard input), or nothing when the waves are
  // operands.
  std::optional<std::string> playlist;
  // The waves to join, in order, when they are operands (-o OUTPUT WAVE...).
  std::vector<std::string> waves;
  // The output ("-" for standard output).
  std::string output;
  bool markers = false;                 // --markers, -m
  std::optional<std::string> cueSheet;  // --cue-sheet FILE, -c FILE
  std::optional<std::string> index;     // --index FILE (.csv or .jsonl)
  bool quiet = false;                   // --quiet, -q
  bool keepMetadata = false;            // --keep-metadata (--fill-gaps too)
  bool fillGaps = false;                // --fill-gaps
  bool strict = false;                  // --strict
  bool sync = false;                    // --sync
};

// Reads `args` (the program name first). Options come before the operands:
// long ones ("--markers", "--cue-sheet FILE" or "--cue-sheet=FILE"), short
// ones that may be bundled ("-mq", "-c FILE" or "-cFILE"), and "--" ends
// them; "-" alone is an operand. The first of --help, --version or a wrong
// option decides. Otherwise, without -o, exactly two operands make a join of
// a playlist; with -o, one wave operand or more (none of them "-" or named
// like a playlist: .txt, .m3u, .m3u8). Throws nothing.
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
