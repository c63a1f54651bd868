// One run of Tandrel: the command line, the playlist, the joins, the save.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tandrel {

inline constexpr int kExitSaved = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailed = 2;

// Runs Tandrel with `args` (the program name first). Report lines go to
// `out`, or to `err` when the output is standard output itself; warnings and
// the message that ends a failed run go to `err`. Returns
// the exit status: kExitSaved once the output is saved, kExitUsage for a
// wrong argument count, kExitFailed when the run cannot produce the output.
// Throws nothing but what the streams throw.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tandrel
