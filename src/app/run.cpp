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
#include "app/entry_index.h"
#include "app/playlist.h"
#include "app/progress.h"
#include "app/side_file.h"
#include "os/file.h"
#include "os/output.h"
#include "os/read_ahead.h"
#include "wave/join_session.h"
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
  void ShowProgress(std::uint64_t bytes, const std::string& path, std::optional<std::uint64_t> total) {
    if (progress_ != nullptr) progress_->Update(bytes, path, total);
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

// The tracks of a cue sheet: the first ones of the waves that joined, and
// how many joined with a known start.
struct CueTracks {
  std::vector<CueTrack> tracks;
  std::uint64_t count = 0;

  void Note(const std::string& title, const EntryResult& result) {
    if (!result.startFrame) return;
    // A cue sheet needs no more tracks than it can hold.
    if (tracks.size() < kMostCueTracks) tracks.push_back({*result.startFrame, title});
    ++count;
  }
};

// Writes the cue sheet of a saved join, or warns why it cannot.
void WriteCueSheet(const SideFile& cue, const os::OutputTarget& output, const CueTracks& tracks,
                   const WaveFile& joined, Messages& messages) {
  const std::uint32_t sampleRate = joined.nSamplesPerSec;
  const std::string& cuePath = cue.path();
  const std::string notWritten = "Warning: cue sheet " + cuePath + " not written: ";
  // A device, a pipe or standard output leaves no file for the sheet to name.
  if (!output.IsFile()) {
    messages.Warn(notWritten + output.path + " is not a file it can name\n");
    return;
  }
  if (const auto refusal = cue.RefusalBeforeWriting(output.path)) throw RunFailure(*refusal);
  try {
    const std::optional<std::string> reference = CueFileReference(output.path, cuePath);
    if (!reference) {
      messages.Warn(notWritten + "it cannot quote the name of " + output.path + "\n");
      return;
    }
    const std::string text = CueSheetText(*reference, tracks.tracks, sampleRate);
    const std::unique_ptr<os::OutputFile> file = os::OpenOutput(os::ExamineOutput(cuePath));
    file->Write(std::as_bytes(std::span(text)));
    if (const auto committed = file->Commit(); committed.folderNotSynced) {
      messages.Warn(FolderNotSynced(cuePath, *committed.folderNotSynced));
    }
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + cuePath + ": " + e.what());
  }
  // A disc burned from the sheet starts each track on a sector: one that
  // starts inside one is heard as a tick.
  if (joined.nSamplesPerSec == 44100 && joined.wBitsPerSample == 16 && joined.nChannels == 2 &&
      joined.nBlockAlign == 4 && PlainFormatTag(joined) == format::kPcm) {
    for (std::size_t track = 0; track < tracks.tracks.size(); ++track) {
      if (const std::uint64_t frame = tracks.tracks[track].frame; frame % kCdSectorFrames != 0) {
        messages.Warn("Warning: cue sheet " + cuePath + ": track " + std::to_string(track + 1) +
                      " starts inside a CD sector (frame " + std::to_string(frame) +
                      "); a disc burned from it will tick there\n");
      }
    }
  }
  // What it can say is written, so that no older sheet is left to describe
  // another output.
  if (tracks.count > kMostCueTracks) {
    messages.Warn("Warning: cue sheet " + cuePath + " holds the first " + std::to_string(kMostCueTracks) + " of " +
                  std::to_string(tracks.count) + " tracks: a cue sheet holds at most " +
                  std::to_string(kMostCueTracks) + "\n");
  }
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
    std::array<std::byte, 12> head{};
    if (file.ReadAt(0, head) != head.size()) return false;
    const ChunkId outer = {static_cast<char>(head[0]), static_cast<char>(head[1]), static_cast<char>(head[2]),
                           static_cast<char>(head[3])};
    const ChunkId form = {static_cast<char>(head[8]), static_cast<char>(head[9]), static_cast<char>(head[10]),
                          static_cast<char>(head[11])};
    return (outer == format::kRiff || outer == format::kRf64 || outer == format::kBw64) && form == format::kWave;
  } catch (const std::exception&) {
    return false;  // not a file that can be read: no wave to warn of
  }
}

// One wave a run is given: its path as the playlist (or the command line)
// writes it, the path it is opened by, and its title.
struct Entry {
  std::string path;
  std::string open;
  std::string title;
};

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
    const bool m3u = name != "-" && (EndsWithIgnoringCase(name, ".m3u") || EndsWithIgnoringCase(name, ".m3u8"));
    playlist_.emplace([this](std::span<std::byte> into) { return playlistFile_.Read(into); }, m3u);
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
    // Line 1 is a title: a list of waves made by `ls` loses its first.
    if (const auto& title = playlist_->TitleAsPath(); title && !title->empty() && NamesAWave(*title)) {
      messages.Warn("Warning: " + *command_.playlist + ": line 1 names a wave (" + *title +
                    ") but is read as the title and skipped; put a title line first, or use -o OUTPUT WAVE...\n");
    }
    return Made(std::move(first));
  }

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
    Entry entry{path, path, TitleOf(path)};
    if (playlist_ && playlist_->IsM3u()) {
      if (const auto& title = playlist_->EntryTitle()) entry.title = *title;
      // A player's playlist names its waves from where it lies.
      if (*command_.playlist != "-" && !path.empty() && !os::IsAbsolutePath(path)) {
        entry.open = os::FolderOf(*command_.playlist) + path;
      }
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
  // Entries read, not yet handed out; the failure that ended the reading.
  std::deque<Entry> queue_;
  std::exception_ptr failure_;
  bool ended_ = false;
  std::optional<os::ReadAhead> ahead_;
};

int Join(const CommandLine& command, const RunContext& context, Messages& messages) {
  const std::string& outputPath = command.output;
  Entries entries(command);
  const std::optional<os::FileIdentity> playlist = entries.PlaylistIdentity();
  // Replacing the playlist would destroy the list while it is being read.
  if (const auto output = os::IdentityOf(outputPath); output && playlist && output->SameFileAs(*playlist)) {
    throw RunFailure("Can't write " + outputPath + ": it is the playlist");
  }
  // The files written beside the output: never the output, the playlist or
  // an input.
  std::optional<SideFile> cueSheet;
  if (command.cueSheet) {
    cueSheet.emplace(*command.cueSheet);
    if (const auto refusal = cueSheet->Refusal(outputPath, playlist)) throw RunFailure(*refusal);
  }
  os::OutputTarget target;
  try {
    target = outputPath == "-" ? os::StandardOutputTarget(outputPath) : os::ExamineOutput(outputPath);
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + outputPath + ": " + e.what());
  }
  // The wave itself goes to standard output: the report must not mix in.
  if (target.kind == os::OutputTarget::Kind::kStandardOutput) messages.ReportToErrors();

  // The index, beside the output like the cue sheet, collects its rows as
  // entries join.
  std::optional<SideFile> indexFile;
  std::optional<EntryIndex> index;
  if (command.index) {
    indexFile.emplace(*command.index);
    if (const auto refusal = indexFile->Refusal(outputPath, playlist)) throw RunFailure(*refusal);
    if (cueSheet && os::PlaceOf(*command.index).SameAs(os::PlaceOf(*command.cueSheet))) {
      throw RunFailure("Can't write " + *command.index + ": it is the cue sheet");
    }
    try {
      index.emplace(os::ExamineOutput(*command.index), *EntryIndex::FormatOf(*command.index));
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + *command.index + ": " + e.what());
    }
  }
  auto indexRow = [&](const Entry& entry, const EntryResult& result, std::uint32_t rate) {
    if (!index) return;
    try {
      index->Add(entry.path, entry.title, result, rate);
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + *command.index + ": " + e.what());
    }
  };

  const Entry firstEntry = entries.First(messages);
  if (target.IsFile()) entries.ReadAhead();
  const std::string& firstPath = firstEntry.path;
  const std::optional<std::uint64_t> total = entries.Total();

  JoinSession session(target, {.markers = command.markers,
                               .openOutput = context.openOutput,
                               .keepMetadata = command.keepMetadata,
                               .fillGaps = command.fillGaps,
                               .sync = command.sync});
  const bool placed = command.markers || command.cueSheet;
  CueTracks cueTracks;
  // The wave's place is told by the markers and the cue sheet; where it
  // cannot be, the user learns why it is missing.
  auto note = [&](const Entry& entry, const EntryResult& result) {
    for (std::optional<SideFile>* side : {&cueSheet, &indexFile}) {
      if (*side && result.identity) (*side)->NoteInput(entry.path, *result.identity);
    }
    indexRow(entry, result, session.SampleRate());
    if (!result.joined || !placed) return;
    if (!result.startFrame) {
      messages.Warn("Warning: " + entry.path + ": no marker or cue track: where its samples begin cannot be counted " +
                    "in sample frames\n");
    }
    if (command.cueSheet) cueTracks.Note(entry.title, result);
  };

  // Standard output that is an input: nothing is written to it.
  auto load = [&](const std::string& path, auto step) {
    try {
      return step();
    } catch (const OutputIsInput&) {
      throw RunFailure("Can't write " + outputPath + ": it is an input (" + path + ")");
    }
  };
  messages.ShowProgress(0, firstPath, total);
  const EntryResult first = load(firstPath, [&] { return session.First(firstEntry.open, firstEntry.path); });
  if (!first.joined) throw RunFailure("Can't load " + firstPath + ": " + first.error);
  messages.Warn(Lines(first.warnings));
  note(firstEntry, first);

  bool skipped = false;
  while (const auto entry = entries.Next()) {
    messages.ShowProgress(session.BytesJoined(), entry->path, total);
    const EntryResult result = load(entry->path, [&] { return session.Add(entry->open, entry->path); });
    messages.Report(
        "Concatting file " + entry->path + ": " + (result.joined ? "ok." : "error: " + result.error) + "\n",
        result.joined);
    messages.Warn(Lines(result.warnings));
    note(*entry, result);
    skipped = skipped || !result.joined;
  }

  JoinSession::Written written;
  try {
    written = session.Finish();
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + outputPath + ": " + e.what());
  }
  if (written.rf64) messages.Warn("Warning: " + outputPath + " is larger than 4 GiB; written as RF64\n");
  for (const Marker& marker : written.markersLeftOut) {
    messages.Warn("Warning: " + marker.label + ": no marker: frame " + std::to_string(marker.frame) +
                  " is beyond what a cue point can hold\n");
  }
  if (written.folderNotSynced) messages.Warn(FolderNotSynced(outputPath, *written.folderNotSynced));
  if (cueSheet) WriteCueSheet(*cueSheet, target, cueTracks, session.Joined(), messages);
  if (index) {
    if (const auto refusal = indexFile->RefusalBeforeWriting(outputPath)) throw RunFailure(*refusal);
    try {
      if (const auto committed = index->Write(written.dataStart); committed.folderNotSynced) {
        messages.Warn(FolderNotSynced(*command.index, *committed.folderNotSynced));
      }
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + *command.index + ": " + e.what());
    }
  }
  return command.strict && skipped ? kExitSkipped : kExitSaved;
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
      if (!command.problem.empty()) err << "tandrel: " << command.problem << "\n" << std::flush;
      out << kUsageLine << std::flush;
      err << kTryHelpLine << std::flush;
      return kExitUsage;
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
  } catch (const std::exception& e) {
    messages.Fail("Can't join " + command.playlist.value_or(command.output) + ": " + e.what());
  }
  return kExitFailed;
}

}  // namespace tandrel
