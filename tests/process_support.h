// Running the built tandrel as a process of its own: started in a folder,
// its standard output and standard error caught in files, its exit status
// taken as a shell takes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tandrel::testing {

// How a run ended, and what it wrote on its standard streams.
struct Outcome {
  int status;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

std::string TextOf(const Bytes& bytes);

// The folder where a run's standard streams go ("out", "err"): outside the
// run's own folder, so they never show in its listing.
const ScratchDir& Streams();

// What the run started last has written on standard output so far.
std::string StandardOutputSoFar();

#ifdef _WIN32
using Child = void*;  // the process's HANDLE

// Starts tandrel with `args` in `dir`, with standard input on NUL.
Child Start(const ScratchDir& dir, const std::vector<std::string>& args);
#else
using Child = pid_t;

// How a run is started, besides its folder and arguments.
struct Launch {
  std::vector<std::string> before;  // a command that starts tandrel: sh -c, setpriv, unshare
  int standardOutput = -1;          // given as standard output instead of the streams' file
  std::vector<int> closed;          // standard descriptors left closed
  std::string standardError;        // the file standard error goes to, when not the streams' file
};

// A command for Launch::before: sh runs `script`, then tandrel in its place.
std::vector<std::string> Shell(const std::string& script);

// Starts tandrel with `args` in `dir`, with standard input on /dev/null.
// TANDREL_WRAPPER, when set, is a command that runs it (valgrind, say),
// split at spaces.
Child Start(const ScratchDir& dir, const std::vector<std::string>& args, const Launch& launch = {});
#endif

// Waits for the run to end.
Outcome Finish(Child child);

// Starts a run and waits for its end.
Outcome Tandrel(const ScratchDir& dir, const std::vector<std::string>& args);

#ifndef _WIN32
// Finish(), for a run that might never end: one still running after a
// minute is killed and reported as status -1.
Outcome FinishWithin(Child pid);

// Waits up to a minute for `ready`.
void WaitFor(const std::function<bool()>& ready);

// Whether the run `pid` has started its output in `dir`: it holds a file
// there that has no name (an unnamed or removed file) or a hidden one.
bool OutputStarted(const ScratchDir& dir, pid_t pid);

// Everything `fd` gives until its end.
Bytes ReadAll(int fd);
#endif

}  // namespace tandrel::testing
