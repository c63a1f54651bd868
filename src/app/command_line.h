// The command line: options, then the playlist and the output, or the
// output as an option and the waves.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // For kUsage: what was wrong, as getopt words it for an option, or the
  // hint for operands that do not fit (kOperandsHint); empty when nothing
  // more is said (an empty file name).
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
  std::optional<std::string> chapters;  // --chapters FILE (.json, or .txt or .ffmeta)
  bool cd = false;                      // --cd
  bool quiet = false;                   // --quiet, -q
  bool keepMetadata = false;            // --keep-metadata (--fill-gaps too)
  bool fillGaps = false;                // --fill-gaps
  bool strict = false;                  // --strict
  // --sync: the output (and the files beside it) must be on the disk before
  // it is put in place, a new file as well as one that replaces another.
  bool sync = false;
};

// One option of the command line, as the parser, --help, the completions
// and the manual page know it.
struct OptionSpec {
  // What the option sets.
  enum class Id {
    kOutput, kMarkers, kCueSheet, kIndex, kChapters, kKeepMetadata, kFillGaps, kCd, kQuiet, kStrict, kSync, kHelp,
    kVersion
  };
  // What its value names, which decides what a completion offers after it.
  enum class Value { kNone, kWaveOutput, kCueSheet, kIndexFile, kChaptersFile };

  Id id;
  std::string_view name;    // the long name, without its dashes
  char letter;              // the short letter, or 0
  std::string_view value;   // the value's name in --help ("FILE"), empty for a flag
  Value kind;
  // The help text; a LF starts a further line under it.
  std::string_view help;
};

// Every option, in the order --help lists them.
std::span<const OptionSpec> Options();

// Reads `args` (the program name first). Options come before the operands:
// long ones ("--markers", "--cue-sheet FILE" or "--cue-sheet=FILE"), short
// ones that may be bundled ("-mq", "-c FILE" or "-cFILE"), and "--" ends
// them; "-" alone is an operand. The first of --help, --version or a wrong
// option decides. Otherwise, without -o, exactly two operands make a join of
// a playlist; with -o, one wave operand or more (none of them "-" or named
// like a playlist: see NamedLikeAPlaylist). An operand after the first that
// spells an option (no "--" before it) is a wrong command line that names
// it. Throws nothing.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The line a wrong command line prints on standard output, LF included.
extern const char* const kUsageLine;
// The line that follows it on standard error, LF included.
extern const char* const kTryHelpLine;
// What is said of operands that do not fit, without "tandrel: " and LF.
extern const char* const kOperandsHint;
// What --help prints, LF included.
std::string HelpText();
// What --version prints, LF included.
std::string VersionText();

}  // namespace tandrel
