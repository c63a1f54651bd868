// Every file a run writes: the wave and the side files beside it (the cue
// sheet, the index, the chapters), examined once before anything is read and put in place
// together at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/output.h"

namespace tandrel {

// A file a run may not write, or could not: what() is the whole message,
// "Can't write FILE: WHY".
class OutputRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a side file holds.
enum class SideKind { kCueSheet, kIndex, kChapters };

// The files of one run.
//
// At the start, before any entry is loaded, each path is examined once: what
// it names (a new or an existing file, standard output, a pipe, a terminal or
// another device) and where its links lead. A file is then opened as the
// temporary file it is written to, so that a missing or unwritable folder, or
// an empty name, ends the run before the join rather than after it. The
// wave is refused where it is the playlist (standard output too); a side file
// where it is the wave (standard output counted by what it is, whichever way
// it was named), the playlist or another side file. The refusals:
//   "Can't write FILE: it is the output"
//   "Can't write FILE: it is the playlist"
//   "Can't write FILE: it is the cue sheet" (or "the index", "the chapters file")
//   "Can't write FILE: it is an input (PATH)"  (found at the end)
//   "Can't write FILE: " and the system's reason
//
// At the end, a side file that turned out to be an input is refused before
// anything is put in place; then every side file that is a file is written
// in full to its temporary file, the wave is put in place, and the side files
// after it; a side file written where it is (a pipe, standard output) gets
// its text last, in order. A failure before the wave is in place leaves
// every file as it was.
class Outputs {
 public:
  struct Side {
    SideKind kind;
    std::string path;
  };

  // Examines `output` and `sides` as above, against the playlist open as
  // `playlist` (if any). `standardOutputClosed`: descriptor 1 was closed when
  // the process started, so the wave cannot go there. Files are opened
  // through `open`. Throws OutputRefused.
  Outputs(const std::string& output, const std::vector<Side>& sides, const std::optional<os::FileIdentity>& playlist,
          bool standardOutputClosed, os::OutputOpener open);
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs();

  // The wave's target, and how the join session opens it: the first time,
  // the file opened at the start.
  const os::OutputTarget& Wave() const { return wave_; }
  os::OutputOpener WaveOpener();

  // Whether a side file of `kind` is written, and where it goes.
  bool Has(SideKind kind) const { return Find(kind) != nullptr; }
  const os::OutputTarget& Target(SideKind kind) const;

  // Leaves the side file of `kind` unwritten, and whatever is there now as
  // it is.
  void Drop(SideKind kind);

  // Whether standard output takes a file of the run, so that report lines
  // must go elsewhere.
  bool TakesStandardOutput() const;

  // Notes an input of the run, loaded from `path` (as the playlist names it)
  // with `identity`.
  void NoteInput(const std::string& path, const os::FileIdentity& identity);

  // Where a side file's text goes, in order.
  using Sink = std::function<void(std::span<const std::byte>)>;

  // What Commit() could not do once the files were in place: per file, the
  // path and why its folder could not be synced.
  struct Committed {
    std::vector<std::pair<std::string, std::string>> foldersNotSynced;
  };

  // Puts the run's files in place, as above: `commitWave` puts the completed
  // wave in place (see JoinSession::Commit()), and `text` writes a side
  // file's text, for each side file asked for at the start; side files are
  // put in place with `durability` (see os::OutputFile::Commit()). Throws
  // OutputRefused.
  Committed Commit(const std::function<os::OutputFile::Committed()>& commitWave,
                   const std::function<void(SideKind, const Sink&)>& text, os::OutputFile::Durability durability);

 private:
  struct SideFile;

  const SideFile* Find(SideKind kind) const;
  std::string Refused(const std::string& path, const std::string& why) const;

  os::OutputOpener open_;
  os::OutputTarget wave_;
  std::unique_ptr<os::OutputFile> waveFile_;
  std::vector<std::unique_ptr<SideFile>> sides_;
};

// The name of a side file's kind in a refusal: "the cue sheet", "the index",
// "the chapters file".
const char* NameOf(SideKind kind);

}  // namespace tandrel
