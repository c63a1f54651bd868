// The files a run writes beside its output (the cue sheet): what they may
// never be.
#pragma once

#include <optional>
#include <string>

#include "os/file.h"

namespace tandrel {

// A file written beside the output once the output is saved. It is never
// the output, the playlist or an input of the run, compared by what the
// paths lead to, links followed (a link to a file not there yet leads to
// the name it would take). Its refusals are whole messages:
//   "Can't write FILE: it is the output"
//   "Can't write FILE: it is the playlist"
//   "Can't write FILE: it is an input (PATH)"
class SideFile {
 public:
  // Takes where `path` leads now.
  explicit SideFile(std::string path);

  const std::string& path() const { return path_; }

  // Why it may not be written, before the run reads anything: it leads
  // where `output` does, or to the playlist, open as `playlist` (if any).
  std::optional<std::string> Refusal(const std::string& output, const std::optional<os::FileIdentity>& playlist) const;

  // Notes an input of the run, loaded from `path` with `identity`.
  void NoteInput(const std::string& path, const os::FileIdentity& identity);

  // Why it may not be written now that the output is saved: it leads where
  // `output` does, or it was an input. Looks again where its path leads.
  std::optional<std::string> RefusalBeforeWriting(const std::string& output) const;

 private:
  std::string Refused(const std::string& why) const { return "Can't write " + path_ + ": " + why; }

  std::string path_;
  os::Place place_;
  // The first input that was this file.
  std::optional<std::string> input_;
};

}  // namespace tandrel
