#include "app/run.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/command_line.h"
#include "app/cue_sheet.h"
#include "app/chapters.h"
#include "app/entry_checks.h"
#include "app/entry_index.h"
#include "app/playlist.h"
#include "app/progress.h"
#include "app/record_spool.h"
#include "app/outputs.h"
#include "os/file.h"
#include "os/output.h"
#include "os/read_ahead.h"
#include "wave/join_session.h"
#include "wave/message_text.h"
#include "wave/plain_layout.h"
#include "wave/wave_format.h"
#include "wave/wave_layout.h"

namespace tandrel {

namespace {

// A failure that ends the run; what() is the whole message.
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line found wrong once the run looks at the files it names:
// what() is the problem, as a wrong option's is worded.
class UsageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The problem with an index file whose name says no format.
std::string IndexFormatProblem(const std::string& name) {
  return "option '--index' takes a .csv or a .jsonl file, not '" + name + "'";
}

// The problem with a chapters file whose name says no format.
std::string ChaptersFormatProblem(const std::string& name) {
  return "option '--chapters' takes a .json, a .txt or an .ffmeta file, not '" + name + "'";
}

// What a wrong command line prints, with `problem` (if any) first; returns
// the status.
int Usage(const std::string& problem, std::ostream& out, std::ostream& err) {
  if (!problem.empty()) err << "tandrel: " << problem << "\n" << std::flush;
  out << kUsageLine << std::flush;
  err << kTryHelpLine << std::flush;
  return kExitUsage;
}

// Where a run's messages go. The progress line, when there is one, is erased
// before anything else is printed, since both may reach the same terminal.
class Messages {
 public:
  // With `quiet`, no ok. lines, and the lines of skipped entries go where
  // warnings go.
  Messages(std::ostream& out, std::ostream& err, Progress* progress, bool quiet)
      : report_(&out), err_(err), progress_(progress), quiet_(quiet) {}

  // A report line; `ok` when it says the entry joined.
  void Report(const std::string& text, bool ok) {
    if (quiet_) {
      if (!ok) Print(err_, text);
      return;
    }
    errno = 0;
    Print(*report_, text);
    // Standard output that takes no more (a full disk, a closed pipe): the
    // report is lost, and the run must not end as if it were not.
    if (!*report_ && report_ != &err_ && reportFailure_ == 0) reportFailure_ = errno != 0 ? errno : EIO;
  }
  // Why report lines could not be written, as the C library says; 0 when
  // they all were.
  int ReportFailure() const { return reportFailure_; }
  // Sends report lines to standard error, where they stay out of the wave
  // when the wave itself goes to standard output.
  void ReportToErrors() { report_ = &err_; }
  void Warn(const std::string& text) { Print(err_, text); }
  void Fail(const std::string& text) { Print(err_, text + "\n"); }
  // Shows the entry at hand on the progress line, quoted as a message
  // quotes it.
  void ShowProgress(std::uint64_t bytes, const std::string& path, std::optional<std::uint64_t> total) {
    if (progress_ != nullptr) progress_->Update(bytes, Printable(path), total);
  }

 private:
  void Print(std::ostream& stream, const std::string& text) {
    if (text.empty()) return;
    if (progress_ != nullptr) progress_->Erase();
    stream << text << std::flush;
  }

  std::ostream* report_;
  std::ostream& err_;
  Progress* progress_;
  bool quiet_;
  int reportFailure_ = 0;
};

// The warning for a file that was put in place but whose folder could not
// be synced after it.
std::string FolderNotSynced(const std::string& path, const std::string& why) {
  return "Warning: " + path + " was saved, but its folder could not be synced to the disk: " + why + "\n";
}

// The report and warning lines of an entry's result.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Whether `path` names a regular file that starts as a wave does. A file
// that cannot be opened or read is no wave here.
bool NamesAWave(const std::string& path) {
  // A title that names no file, the usual case, is settled without opening.
  if (!os::IdentityOf(path)) return false;
  try {
    os::File file = os::File::OpenRead(path);
    std::array<std::byte, kWaveHeadSize> head{};
    return StartsAsWave(std::span(head).first(file.ReadAt(0, head)));
  } catch (const std::exception&) {
    return false;  // not a file that can be read: no wave to warn of
  }
}

// One wave a run is given: its path as the playlist (or the command line)
// writes it, the path it is opened by, and the title its playlist gives it.
struct Entry {
  std::string path;
  std::string open;
  std::optional<std::string> title;
};

// An entry's title: its playlist's, else the wave's own, else its file name
// less the extension.
std::string TitleOf(const Entry& entry, const EntryResult& result) {
  if (entry.title) return *entry.title;
  if (result.title) return *result.title;
  return tandrel::TitleOf(entry.path);
}

// The waves of a run, in order: those a playlist names, or the operands.
class Entries {
  // Calls `read` on the playlist, whose failures end the run. (Defined
  // first: the members below deduce their types from it.)
  template <class Step>
  auto FromPlaylist(Step read) {
    try {
      return read();
    } catch (const std::exception& e) {
      throw RunFailure("Can't read playlist " + *command_.playlist + ": " + e.what());
    }
  }

 public:
  // Opens the playlist, if there is one. Throws RunFailure.
  explicit Entries(const CommandLine& command) : command_(command) {
    if (!command.playlist) return;
    const std::string& name = *command.playlist;
    try {
      playlistFile_ = name == "-" ? os::File::StandardInput() : os::File::OpenSequential(name);
    } catch (const std::exception& e) {
      throw RunFailure("Can't open playlist " + name + ": " + e.what());
    }
    playlist_.emplace([this](std::span<std::byte> into) { return playlistFile_.Read(into); }, name);
  }

  // The playlist's identity, when there is one.
  std::optional<os::FileIdentity> PlaylistIdentity() const {
    if (!command_.playlist) return std::nullopt;
    return playlistFile_.Identity();
  }

  // The first wave. Throws RunFailure.
  Entry First(Messages& messages) {
    if (!playlist_) return Made(command_.waves.front());
    std::string first = FromPlaylist([&] { return playlist_->FirstWavePath(); });
    if (playlist_->NamesNoWave()) throw RunFailure("Playlist " + *command_.playlist + " names no wave");
    // Line 1 is a title: a list of waves made by `ls` loses its first.
    if (const auto& title = playlist_->TitleAsPath(); title && !title->empty() && NamesAWave(*title)) {
      titleNamesAWave_ = true;
      messages.Warn("Warning: " + *command_.playlist + ": line 1 names a wave (" + Printable(*title) +
                    ") but is read as the title and skipped; put a title line first, or use -o OUTPUT WAVE...\n");
    }
    return Made(std::move(first));
  }

  // Whether the playlist's line 1, read as the title, names a wave. Known
  // once First() returned.
  bool TitleNamesAWave() const { return titleNamesAWave_; }

  // Reads the coming entries ahead of their turn, so that the disk serves
  // several at once: only while the output is a file written as the join
  // grows (one copied at the end reopens every input then), and the
  // playlist a file whose lines are all there (a pipe's next line may wait
  // for its writer, and the entry at hand must not).
  void ReadAhead() {
    if (!playlist_ || playlistFile_.IsRegularFile()) ahead_.emplace();
  }

  // The next entry; nothing at the end. Throws RunFailure.
  std::optional<Entry> Next() {
    if (queue_.empty()) {
      // A failure met while reading ahead ends the run where it would have.
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      if (!Fetch()) return std::nullopt;
    }
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (ahead_) {
      ahead_->Reached(entry.open);
      while (!ended_ && !failure_ && ahead_->Wanted()) {
        try {
          if (!Fetch()) break;
        } catch (...) {
          failure_ = std::current_exception();
        }
        if (!queue_.empty() && (failure_ == nullptr)) ahead_->Offer(queue_.back().open);
      }
    }
    return entry;
  }

  // About how many bytes the join comes to, where that is known before it
  // starts: the sizes of the waves given as operands.
  std::optional<std::uint64_t> Total() const {
    if (playlist_) return std::nullopt;
    std::uint64_t total = 0;
    for (const std::string& wave : command_.waves) {
      if (const auto identity = os::IdentityOf(wave)) total += identity->size;
    }
    return total;
  }

 private:
  Entry Made(std::string path) const {
    Entry entry{path, path, std::nullopt};
    if (playlist_) {
      entry.open = playlist_->PathToOpen(path);
      if (playlist_->IsM3u()) entry.title = playlist_->EntryTitle();
    }
    return entry;
  }

  // Reads one more entry into the queue; false at the end.
  bool Fetch() {
    if (ended_) return false;
    std::optional<Entry> entry;
    if (!playlist_) {
      if (++next_ < command_.waves.size()) entry = Made(command_.waves[next_]);
    } else if (std::optional<std::string> path = FromPlaylist([&] { return playlist_->NextEntry(); })) {
      entry = Made(std::move(*path));
    }
    if (!entry) {
      ended_ = true;
      return false;
    }
    queue_.push_back(std::move(*entry));
    return true;
  }

  const CommandLine& command_;
  os::File playlistFile_;
  std::optional<Playlist> playlist_;
  std::size_t next_ = 0;
  bool titleNamesAWave_ = false;
  // Entries read, not yet handed out; the failure that ended the reading.
  std::deque<Entry> queue_;
  std::exception_ptr failure_;
  bool ended_ = false;
  std::optional<os::ReadAhead> ahead_;
};

// The side files' contents, gathered as entries join: the cue sheet's
// tracks (the first ones of the waves that joined, and how many joined with
// a known start), the index's rows and the chapters.
class SideTexts {
 public:
  // Takes the side files of `outputs` that a run of `command` writes. A cue
  // sheet that cannot name the output is dropped with a warning, before
  // anything is read. Throws RunFailure.
  SideTexts(const CommandLine& command, Outputs& outputs, Messages& messages)
      : command_(command), messages_(messages) {
    if (command.cueSheet) {
      const std::string notWritten = "Warning: cue sheet " + *command.cueSheet + " not written: ";
      const os::OutputTarget& wave = outputs.Wave();
      // A device, a pipe or standard output leaves no file for the sheet to name.
      if (!wave.IsFile()) {
        messages.Warn(notWritten + wave.path + " is not a file it can name\n");
      } else {
        try {
          // A sheet that is no file (a pipe, standard output) lands where
          // its reader puts it: it names the wave as from here.
          const bool file = outputs.Target(SideKind::kCueSheet).IsFile();
          reference_ = CueFileReference(wave.path, file ? *command.cueSheet : "here.cue");
        } catch (const std::exception& e) {
          throw RunFailure("Can't write " + *command.cueSheet + ": " + e.what());
        }
        if (!reference_) messages.Warn(notWritten + "it cannot quote the name of " + wave.path + "\n");
      }
      if (!reference_) outputs.Drop(SideKind::kCueSheet);
    }
    if (command.index) {
      // A name that says no format takes CSV where it is no file (a pipe,
      // standard output, a terminal); a file's name must say which.
      std::optional<EntryIndex::Format> format = EntryIndex::FormatOf(*command.index);
      if (!format && !outputs.Target(SideKind::kIndex).IsFile()) format = EntryIndex::Format::kCsv;
      if (!format) throw UsageFailure(IndexFormatProblem(*command.index));
      try {
        index_.emplace(*format);
      } catch (const std::exception& e) {
        throw RunFailure("Can't write " + *command.index + ": " + e.what());
      }
    }
    if (command.chapters) {
      // As for the index: what is no file takes ffmetadata, which ffmpeg
      // reads from a pipe.
      chapterFormat_ = ChapterFormatOf(*command.chapters);
      if (!chapterFormat_ && !outputs.Target(SideKind::kChapters).IsFile()) {
        chapterFormat_ = ChapterFormat::kFfmetadata;
      }
      if (!chapterFormat_) throw UsageFailure(ChaptersFormatProblem(*command.chapters));
      try {
        chapters_.emplace();
      } catch (const std::exception& e) {
        throw RunFailure("Can't write " + *command.chapters + ": " + e.what());
      }
    }
  }

  // Whether a side file tells where each wave begins.
  bool PlacesWaves() const { return reference_ || chapters_; }

  // Notes what became of `entry`, in a join of `sampleRate` frames a second.
  void Note(const Entry& entry, const EntryResult& result, std::uint32_t sampleRate) {
    const std::string title = TitleOf(entry, result);
    if (index_) {
      try {
        index_->Add(entry.path, title, result, sampleRate);
      } catch (const std::exception& e) {
        throw RunFailure("Can't write " + *command_.index + ": " + e.what());
      }
    }
    if (!result.joined || !result.startFrame) return;
    if (chapters_) {
      try {
        chapters_->Number(*result.startFrame);
        chapters_->Number(result.frames.value_or(0) + result.silenceAfter);
        chapters_->Text(title);
        chapters_->EndRecord();
      } catch (const std::exception& e) {
        throw RunFailure("Can't write " + *command_.chapters + ": " + e.what());
      }
    }
    if (!reference_) return;
    // A cue sheet needs no more tracks than it can hold.
    if (tracks_.size() < kMostCueTracks) tracks_.push_back({*result.startFrame, title});
    ++trackCount_;
  }

  // Writes the text of the side file of `kind` through `sink`, for the
  // completed `joined` wave whose first sample byte stands at `dataStart` in
  // the file written.
  void Write(SideKind kind, const Outputs::Sink& sink, const WaveFile& joined, std::uint64_t dataStart) {
    switch (kind) {
      case SideKind::kCueSheet: {
        const std::string text = CueSheetText(*reference_, tracks_, joined.nSamplesPerSec);
        sink(std::as_bytes(std::span(text)));
        break;
      }
      case SideKind::kIndex:
        index_->Write(dataStart, sink);
        break;
      case SideKind::kChapters:
        WriteChapters(sink, joined.nSamplesPerSec);
        break;
    }
  }

  // The cue sheet's warnings, once it is written.
  void WarnOfCueSheet(const WaveFile& joined) const {
    if (!reference_) return;
    const std::string& cuePath = *command_.cueSheet;
    for (const std::string& warning : CdSectorWarnings(cuePath, tracks_, joined)) messages_.Warn(warning + "\n");
    if (trackCount_ > kMostCueTracks) {
      messages_.Warn("Warning: cue sheet " + cuePath + " holds the first " + std::to_string(kMostCueTracks) + " of " +
                     std::to_string(trackCount_) + " tracks: a cue sheet holds at most " +
                     std::to_string(kMostCueTracks) + "\n");
    }
  }

 private:
  // Each chapter ends where the next begins; the last where its wave (and
  // the silence after it) ends.
  void WriteChapters(const Outputs::Sink& sink, std::uint32_t sampleRate) {
    auto put = [&](const std::string& text) { sink(std::as_bytes(std::span(text))); };
    put(ChaptersHead(*chapterFormat_));
    std::optional<Chapter> held;
    for (RecordSpool::Reader records = chapters_->Read(); records.More();) {
      Chapter chapter;
      chapter.start = records.Number();
      chapter.end = chapter.start + records.Number();
      chapter.title = records.Text();
      if (held) {
        held->end = chapter.start;
        put(ChapterText(*chapterFormat_, *held, sampleRate, first_));
        first_ = false;
      }
      held = std::move(chapter);
    }
    if (held) put(ChapterText(*chapterFormat_, *held, sampleRate, first_));
    put(ChaptersTail(*chapterFormat_));
  }

  const CommandLine& command_;
  Messages& messages_;
  std::optional<std::string> reference_;
  std::vector<CueTrack> tracks_;
  std::uint64_t trackCount_ = 0;
  std::optional<EntryIndex> index_;
  std::optional<ChapterFormat> chapterFormat_;
  std::optional<RecordSpool> chapters_;
  bool first_ = true;
};

// Examines every file the run writes, before any entry is read.
Outputs ExamineOutputs(const CommandLine& command, const Entries& entries, const RunContext& context) {
  std::vector<Outputs::Side> sides;
  if (command.cueSheet) sides.push_back({SideKind::kCueSheet, *command.cueSheet});
  if (command.index) sides.push_back({SideKind::kIndex, *command.index});
  if (command.chapters) sides.push_back({SideKind::kChapters, *command.chapters});
  try {
    return Outputs(command.output, sides, entries.PlaylistIdentity(), context.standardOutputClosed,
                   context.openOutput);
  } catch (const OutputRefused& e) {
    throw RunFailure(e.what());
  }
}

// Loads one entry through `step`; standard output that is the entry ends
// the run, as nothing may be written to it.
template <class Step>
EntryResult Load(const std::string& output, const std::string& path, Step step) {
  try {
    return step();
  } catch (const OutputIsInput&) {
    throw RunFailure("Can't write " + output + ": it is an input (" + Printable(path) + ")");
  }
}

// The warnings of a completed output.
void WarnOfOutput(const std::string& output, const JoinSession::Written& written, Messages& messages) {
  if (written.rf64) messages.Warn("Warning: " + output + " is larger than 4 GiB; written as RF64\n");
  for (const CuePoint& marker : written.markersLeftOut) {
    messages.Warn("Warning: " + Printable(*marker.label) + ": no marker: frame " + std::to_string(marker.frame) +
                  " is beyond what a cue point can hold\n");
  }
}

int Join(const CommandLine& command, const RunContext& context, Messages& messages) {
  Entries entries(command);
  Outputs outputs = ExamineOutputs(command, entries, context);
  // The wave or a side file goes to standard output: the report must not mix in.
  if (outputs.TakesStandardOutput()) messages.ReportToErrors();
  SideTexts sides(command, outputs, messages);
  JoinSession session(outputs.Wave(),
                      {.markers = command.markers,
                       .openOutput = outputs.WaveOpener(),
                       .keepMetadata = command.keepMetadata,
                       .fillGaps = command.fillGaps,
                       .readTitles = command.markers || command.cueSheet || command.index || command.chapters,
                       .cdSectors = command.cd});
  const bool placed = command.markers || sides.PlacesWaves();
  std::uint64_t tracks = 0;
  // What became of an entry, for the side files; where its place cannot be
  // told, the user learns why it is missing.
  auto note = [&](const Entry& entry, const EntryResult& result) {
    if (result.identity) outputs.NoteInput(Printable(entry.path), *result.identity);
    // A disc holds no more tracks: a run that would need more saves nothing.
    if (command.cd && result.joined && ++tracks > kMostCueTracks) {
      throw RunFailure("Can't write " + command.output + ": a CD holds at most " + std::to_string(kMostCueTracks) +
                       " tracks; " + Printable(entry.path) + " would be track " + std::to_string(tracks));
    }
    sides.Note(entry, result, session.SampleRate());
    if (result.joined && placed && !result.startFrame) {
      messages.Warn("Warning: " + Printable(entry.path) +
                    ": no marker or cue track: where its samples begin cannot be counted in sample frames\n");
    }
  };

  const Entry first = entries.First(messages);
  if (outputs.Wave().IsFile()) entries.ReadAhead();
  const std::optional<std::uint64_t> total = entries.Total();
  EntryChecks checks(command, outputs.Wave());
  if (entries.TitleNamesAWave()) checks.NoteTitleNamesAWave();
  messages.ShowProgress(0, first.path, total);
  if (const auto refusal = checks.Refusal(first.path, first.open, true)) {
    throw RunFailure("Can't load " + Printable(first.path) + ": " + *refusal);
  }
  const EntryResult firstResult =
      Load(command.output, first.path, [&] { return session.First(first.open, first.path, first.title); });
  if (!firstResult.joined) throw RunFailure("Can't load " + Printable(first.path) + ": " + firstResult.error);
  messages.Warn(Lines(firstResult.warnings) + checks.Note(first.path, firstResult, true));
  note(first, firstResult);

  while (const auto entry = entries.Next()) {
    messages.ShowProgress(session.BytesJoined(), entry->path, total);
    EntryResult result;
    if (const auto refusal = checks.Refusal(entry->path, entry->open, false)) {
      result.error = *refusal;
    } else {
      result = Load(command.output, entry->path,
                    [&] { return session.Add(entry->open, entry->path, entry->title); });
    }
    messages.Report(
        "Concatting file " + Printable(entry->path) + ": " + (result.joined ? "ok." : "error: " + result.error) + "\n",
        result.joined);
    messages.Warn(Lines(result.warnings) + checks.Note(entry->path, result, false));
    note(*entry, result);
  }

  JoinSession::Written written;
  try {
    written = session.Complete();
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + command.output + ": " + e.what());
  }
  WarnOfOutput(command.output, written, messages);
  const std::uint64_t dataStart = outputs.Wave().start + written.dataStart;
  Outputs::Committed committed;
  try {
    committed = outputs.Commit([&] { return session.Commit(); },
                               [&](SideKind kind, const Outputs::Sink& sink) {
                                 sides.Write(kind, sink, session.Joined(), dataStart);
                               });
  } catch (const OutputRefused& e) {
    throw RunFailure(e.what());
  }
  for (const auto& [path, why] : committed.foldersNotSynced) messages.Warn(FolderNotSynced(path, why));
  sides.WarnOfCueSheet(session.Joined());
  return command.strict && checks.Lost() ? kExitSkipped : kExitSaved;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, RunContext{});
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunContext& context) {
  const CommandLine command = ParseCommandLine(args);
  switch (command.action) {
    case CommandLine::Action::kUsage:
      // As getopt words it, then the usage as it always was.
      return Usage(command.problem, out, err);
    case CommandLine::Action::kHelp:
      out << HelpText() << std::flush;
      return kExitSaved;
    case CommandLine::Action::kVersion:
      out << VersionText() << std::flush;
      return kExitSaved;
    case CommandLine::Action::kJoin:
      break;
  }
  std::optional<Progress> progress;
  if (context.errIsTerminal) progress.emplace(err, Progress::Clock::now, context.errColumns);
  Messages messages(out, err, progress ? &*progress : nullptr, command.quiet);
  try {
    const int status = Join(command, context, messages);
    if (const int failure = messages.ReportFailure(); failure != 0) {
      // The output is saved, but whoever reads the report learns nothing of
      // the entries: the run must not look like a clean one.
      messages.Fail(std::string("Can't write the report to standard output: ") + std::strerror(failure));
      return kExitFailed;
    }
    return status;
  } catch (const RunFailure& e) {
    messages.Fail(e.what());
  } catch (const UsageFailure& e) {
    return Usage(e.what(), out, err);
  } catch (const std::exception& e) {
    messages.Fail("Can't join " + command.playlist.value_or(command.output) + ": " + e.what());
  }
  return kExitFailed;
}

}  // namespace tandrel
