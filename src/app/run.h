// One run of Tandrel: the command line, the playlist, the joins, the save.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "os/output.h"

namespace tandrel {

inline constexpr int kExitSaved = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitSkipped = 3;

// Runs Tandrel with `args` (the program name first). Report lines, --help and
// --version go to `out`, report lines to `err` instead when the output is
// standard output itself; warnings and the message that ends a failed run go
// to `err`. Returns the exit status: kExitSaved once the output is saved (or
// after --help or --version), kExitUsage for a wrong command line,
// kExitFailed when the run cannot produce the output or a side file.
// Throws nothing but what the streams throw.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// How long report lines written in blocks wait, at most, for more lines to
// join them (a line waits longer while no other comes).
inline constexpr std::chrono::milliseconds kReportLatency{100};

// What a run takes from where it runs.
struct RunContext {
  // Whether `err` reaches a terminal: a run that lasts longer than a second
  // then shows its progress on a line of `err`, which it erases before
  // anything else is printed and at the end.
  bool errIsTerminal = false;
  // The terminal's columns, 0 when it does not tell.
  std::size_t errColumns = 0;
  // How the output is opened: os::OpenOutput, or a test's double.
  os::OutputOpener openOutput = os::OpenOutput;
  // Whether report lines may be written to `out` in blocks rather than each
  // at once: when no one reads it as it comes (see os::StandardOutputIsLive).
  // They are then written when a line comes kReportLatency or more after
  // the last such write, before anything goes to `err`, before the run
  // waits for a piped playlist, and all of them before the run ends.
  bool reportInBlocks = false;
  // Whether standard output was closed when the process started (and is
  // now the null device): a wave sent there would be lost.
  bool standardOutputClosed = false;
};

// The same, in `context`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunContext& context);

}  // namespace tandrel
