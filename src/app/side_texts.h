// What the side files of a run say, gathered as its entries join: the cue
// sheet's tracks, the index's rows and the chapters, each entry under its
// title.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/chapters.h"
#include "app/command_line.h"
#include "app/cue_sheet.h"
#include "app/entries.h"
#include "app/entry_index.h"
#include "app/outputs.h"
#include "app/record_spool.h"
#include "wave/join_session.h"
#include "wave/wave_file.h"

namespace tandrel {

class SideTexts {
 public:
  // Gives a warning, LF included.
  using Warn = std::function<void(const std::string&)>;

  // Takes the side files of `outputs` that a run of `command` writes, before
  // anything is read. A cue sheet that cannot name the output is dropped from
  // `outputs` with a warning:
  //   "Warning: cue sheet FILE not written: OUTPUT is not a file it can name"
  //   "Warning: cue sheet FILE not written: it cannot quote the name of OUTPUT"
  // An index or a chapters file whose name says no format takes CSV or
  // ffmetadata where it is no file (a pipe, standard output); a file's name
  // must say which, else UsageFailure. Throws RunFailure.
  SideTexts(const CommandLine& command, Outputs& outputs, Warn warn);

  // Whether a side file tells where each wave begins.
  bool PlacesWaves() const { return reference_ || chapters_; }

  // Notes what became of `entry`, in a join of `sampleRate` frames a second.
  // Throws RunFailure.
  void Note(const Entry& entry, const EntryResult& result, std::uint32_t sampleRate);

  // Writes the text of the side file of `kind` through `sink`, for the
  // completed `joined` wave whose first sample byte stands at `dataStart` in
  // the file written. Passes on what the spools and `sink` throw.
  void Write(SideKind kind, const Outputs::Sink& sink, const WaveFile& joined, std::uint64_t dataStart);

  // Gives the cue sheet's warnings, once it is written: its tracks that start
  // inside a CD sector, and the tracks it could not hold.
  void WarnOfCueSheet(const WaveFile& joined) const;

 private:
  void WriteChapters(const Outputs::Sink& sink, std::uint32_t sampleRate);

  const CommandLine& command_;
  Warn warn_;
  std::optional<std::string> reference_;
  std::vector<CueTrack> tracks_;
  std::uint64_t trackCount_ = 0;
  std::optional<EntryIndex> index_;
  std::optional<ChapterFormat> chapterFormat_;
  std::optional<RecordSpool> chapters_;
};

}  // namespace tandrel
