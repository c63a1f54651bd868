// What a run checks of its entries beyond what the join session does: the
// entries it refuses before loading them, and whether the output holds all
// that the command listed, which --strict asks.
#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"
#include "os/file.h"
#include "os/output.h"
#include "wave/join_session.h"

namespace tandrel {

class EntryChecks {
 public:
  // For a run of `command` whose output is `target`, examined before the
  // run reads anything. Looks where the output's path leads now.
  EntryChecks(const CommandLine& command, const os::OutputTarget& target);

  // Why the entry written `path` and opened by `open` is refused before it
  // is loaded, as its report line words it; nothing when it is to be
  // loaded. `first` for the first wave.
  //   "it is the output"  an operand of -o, not the first, that is the
  //                       output file (found by identity, links followed):
  //                       a glob that catches the last run's output; the
  //                       first may be (tandrel -o all.wav all.wav new.wav
  //                       appends)
  //   "Can't load a URL; Tandrel reads files only"
  //                       a path written as a URL (WrittenAsAUrl) that
  //                       names no file
  std::optional<std::string> Refusal(const std::string& path, const std::string& open, bool first) const;

  // Notes what became of the entry written `path`; `first` for the first
  // wave. Returns the warning to give after its report line, LF included,
  // or nothing:
  //   "Warning: PATH: it is the output; what it held before this run is
  //    joined in"   an entry after the first wave that is the output file
  // PATH made Printable.
  std::string Note(const std::string& path, const EntryResult& result, bool first);

  // Notes that the playlist's line 1, read as its title, names a wave.
  void NoteTitleNamesAWave() { lost_ = true; }

  // Whether the output is not all that the command listed: an entry was
  // refused, line 1 named a wave but was read as the title, a time
  // reference was not followed, or an entry after the first was the output.
  bool Lost() const { return lost_; }

 private:
  bool operands_;
  // The file the output replaces, when it is a file that is there.
  std::optional<os::FileIdentity> output_;
  bool lost_ = false;
};

}  // namespace tandrel
